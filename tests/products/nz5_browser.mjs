// The NZ5 demo's histograms and acquisition workspace in headless Chromium,
// for tests/products/nz5_demo_test.cpp, which starts the program:
//   node nz5_browser.mjs <base URL> histograms <product path>
//   node nz5_browser.mjs <base URL> workspace <product path>
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

// The "Double Histogram" tab of the product's page: two bar figures of 128
// channels each, drawn.
async function histograms(session, product) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  const tab = page.locator('.bp5-tab', { hasText: 'Double Histogram' });
  await tab.click();
  const panel = `[path="${product}/plot"]`;
  const figures = await waitFor('the two histograms drawn', () =>
    page.evaluate((selector) => {
      const shown = document.querySelector(selector);
      if (!shown || shown.hidden) return null;
      const bars = [...shown.querySelectorAll('figure')]
        .map((f) => ({ sources: f.querySelectorAll(':scope > x-data-source').length, drawn: f.plot?.drawn?.length ?? 0, width: f.getBoundingClientRect().width }))
        .filter((f) => f.sources === 128);
      return bars.length === 2 && bars.every((f) => f.drawn === 128 && f.width > 100) ? bars : null;
    }, panel),
  );
  console.log(`double histogram: ${JSON.stringify(figures)}`);
  await sleep(1000);
  await screenshot(page, 'nz5-double-histogram.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The acquisition workspace: the line chart, the table and the
// configuration in their frames; the line chart plots the table the grid
// shows.
async function workspace(session, product) {
  const { page, problems } = await session.openPage('/io/workspace.html#acquisition_workspace');
  const frames = await waitFor('the three windows', async () => {
    const urls = await page.evaluate(() => [...document.querySelectorAll('iframe.x-frame')].map((f) => f.getAttribute('src')));
    return urls.length === 3 ? urls : null;
  });
  for (const name of ['table_line_chart_window', 'table_window', 'configuration_window'])
    if (!frames.some((url) => url.includes(`${product}/${name}`))) throw new Error(`no window ${name} in ${frames.join(', ')}`);
  const frameOf = (name) => page.frames().find((f) => f.url().includes(`${product}/${name}`));
  const grid = await waitFor('the table grid', async () => {
    const frame = frameOf('table_window');
    return frame && (await frame.evaluate(() => document.querySelector('x-table .x-table-toolbar') !== null)) ? frame : null;
  });
  const shown = await grid.evaluate(() => document.querySelector('x-table')?.path ?? null);
  const plotted = await waitFor('the line chart following the grid', async () => {
    const frame = frameOf('table_line_chart_window');
    if (!frame) return null;
    return frame.evaluate(() => {
      const figure = document.querySelector('x-table-figure');
      return figure?.figure ? figure.figure.path : null;
    });
  });
  if (plotted !== shown) throw new Error(`the line chart plots ${plotted}, the grid shows ${shown}`);
  // An acquisition collected from the configuration window: its rows reach
  // the grid and the line chart draws them.
  const collect = `x-button[path="${product}/adc/data_acquisition/collect_button"] button`;
  await waitFor('the collect button', () => frameOf('configuration_window').evaluate((css) => {
    const button = document.querySelector(css);
    if (!button || button.disabled) return false;
    button.click();
    return true;
  }, collect));
  const drawn = await waitFor('the collected rows drawn', () =>
    frameOf('table_line_chart_window').evaluate(() => {
      const chart = document.querySelector('x-table-figure')?.figure?.chart;
      const rows = chart?.data?.[0]?.length ?? 0;
      return rows > 0 && chart.series.length > 1 ? { rows, series: chart.series.length - 1 } : null;
    }),
  );
  console.log(`line chart: ${JSON.stringify(drawn)}`);
  await sleep(2000);
  await screenshot(page, 'nz5-acquisition-workspace.png');
  const configuration = frameOf('configuration_window');
  const text = await configuration.evaluate(() => document.body.textContent);
  for (const part of ['256 Input Array', 'Digital Inputs and Outputs'])
    if (!text.includes(part)) throw new Error(`the configuration window lacks "${part}": ${text.slice(0, 300)}`);
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ histograms, workspace });
