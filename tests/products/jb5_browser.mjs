// The precision high-voltage supply demo in headless Chromium, for
// tests/products/jb5_browser_test.cpp, which starts the program and sets
// the command voltage:
//   node jb5_browser.mjs <base URL> plot
// The supply is enabled while the "Time Series Plot" tab shows: the voltage
// figure draws the rise. QVA_SCREENSHOTS names the folder for the picture.
// Exits 0 when every step held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

const product = '/jb5';
const hv = `${product}/high_voltage`;

// The samples of the panel's figures: for each figure, its series' values.
function seriesValues(page, panel) {
  return page.evaluate((selector) => {
    const shown = document.querySelector(selector);
    if (!shown || shown.hidden) return null;
    return [...shown.querySelectorAll('figure')].map((figure) => (figure.plot?.series ?? []).map((s) => [...s.v]));
  }, panel);
}

async function plot(session) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await page.locator('.bp5-tab', { hasText: 'Time Series Plot' }).click();
  const panel = `[path="${product}/plot"]`;
  await waitFor('both figures of the plot', async () => {
    const labels = await page.evaluate(
      (selector) => [...(document.querySelector(selector)?.querySelectorAll('figure') ?? [])].map((f) => f.getAttribute('right-axis-label-text')),
      panel,
    );
    return labels.length === 2 && labels[0] === 'Voltage Monitor (V)' && labels[1] === 'Current Monitor (µA)';
  });
  await waitFor('samples of the voltage at rest', async () => {
    const figures = await seriesValues(page, panel);
    return figures?.[0]?.[0]?.length > 0 && figures[0][0].every((v) => v < 50);
  });

  const response = await fetch(`${session.base}/io${hv}/permit/user_command/value.json`, { method: 'PUT', body: 'true' });
  if (!response.ok) throw new Error(`enabling the supply: ${response.status}`);
  await waitFor('the supply enabled', async () => (await session.readValue(`${product}/i2c1/hv_das/channel_6/gpo_command`)) === true);

  // The figure holds the low samples before the enable and the high ones after.
  const values = await waitFor('the rise in the voltage figure', async () => {
    const figures = await seriesValues(page, panel);
    const v = figures?.[0]?.[0];
    if (!v?.length) return null;
    return v.some((x) => x < 50) && v.some((x) => x > 450) ? v : null;
  });
  console.log(`voltage samples from ${Math.min(...values)} to ${Math.max(...values)}`);
  await waitFor('the current figure drawing the load current', async () => {
    const figures = await seriesValues(page, panel);
    return figures?.[1]?.[0]?.some((x) => x > 45) ?? false;
  });
  await sleep(1500);
  await screenshot(page, 'jb5-time-series-plot.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ plot });
