// The GY730 demo's pixelated workspace and a Vigilo run in headless
// Chromium, for tests/products/gy730_browser_test.cpp, which starts the
// program:
//   node gy730_browser.mjs <base URL> run <screenshot folder>
// Exits 0 when every step held; every wait is bounded.

import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { run, sleep, waitFor } from './browser_support.mjs';

const PRODUCT = '/gy730';
const GUARD = `${PRODUCT}/vigilo_controller`;
// The input line of relay A's simulated contact: high while it is closed.
const RELAY_A = `${PRODUCT}/gpio_3/21/readback`;

async function press(where, path) {
  const css = `x-button[path="${path}"] button`;
  await waitFor(`${path} enabled`, () =>
    where.evaluate((selector) => {
      const button = document.querySelector(selector);
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }, css),
  );
}

// What the heatmap figure of the frame holds: its values and marked pixels.
async function heatmap(frame) {
  return frame.evaluate(() => {
    const figure = document.querySelector('figure[visualization-mode="heatmap"]');
    const plot = figure?.plot;
    if (!plot) return null;
    const canvas = figure.querySelector('canvas');
    return {
      values: plot.values,
      highlighted: [...plot.highlighted],
      drawn: Boolean(canvas && canvas.width > 50 && canvas.height > 50),
      legend: figure.querySelector('.x-heatmap-legend')?.textContent ?? '',
      crosshair: Boolean(figure.querySelector('.x-heatmap-crosshair')),
    };
  });
}

async function runScenario(session, folder) {
  mkdirSync(folder, { recursive: true });
  const shot = async (page, file) => page.screenshot({ path: join(folder, file) });

  const { page, problems } = await session.openPage('/io/workspace.html#pixelated_workspace');
  const frames = await waitFor('the four windows', async () => {
    const urls = await page.evaluate(() => [...document.querySelectorAll('iframe.x-frame')].map((f) => f.getAttribute('src')));
    return urls.length === 4 ? urls : null;
  });
  for (const name of ['heatmap_chart_window', 'line_chart_window', 'high_current_chart_window', 'configuration_window'])
    if (!frames.some((url) => url.includes(`${PRODUCT}/workspace/${name}`))) throw new Error(`no window ${name} in ${frames.join(', ')}`);
  const frameOf = (name) => page.frames().find((f) => f.url().includes(`${PRODUCT}/workspace/${name}`));

  // The spot on the heatmap: one bright region among 256 pixels.
  const first = await waitFor('the spot drawn', async () => {
    const map = await heatmap(frameOf('heatmap_chart_window'));
    if (!map || !map.drawn || map.values.length !== 256) return null;
    const peak = Math.max(...map.values);
    return peak > 1 ? map : null;
  });
  if (!first.crosshair || !first.legend) throw new Error(`crosshair ${first.crosshair}, legend '${first.legend}'`);

  // The spot moves to the right: two reads of "Position X" a second apart.
  const moved = await waitFor('position X moving right', async () => {
    const a = await session.readValue(`${PRODUCT}/position_x`);
    await sleep(1500);
    const b = await session.readValue(`${PRODUCT}/position_x`);
    // A ramp that starts over in between moves it left once: read again.
    return b > a + 0.2 && b - a < 3 ? [a, b] : null;
  }, 60000);
  console.log(`position X ${moved[0]} then ${moved[1]}`);
  await sleep(500);
  await shot(page, 'gy730-pixelated-workspace.png');

  // A Vigilo run from the controller's page.
  const guard = await session.openPage(`/io${GUARD}.html`);
  await waitFor('the guard ready', async () => (await session.readValue(`${GUARD}/state`)) === 'ready');
  await press(guard.page, `${GUARD}/start_button`);
  await waitFor('the run active', async () => (await session.readValue(`${GUARD}/arm_state`)) === 1);
  await waitFor('relay A closed', async () => (await session.readValue(RELAY_A)) === true);
  await waitFor('ft1 high', async () => (await session.readValue(`${PRODUCT}/ft1`)) === true);
  await shot(guard.page, 'gy730-vigilo-active.png');

  // It stops by itself once a pixel under the spot reaches its target.
  await waitFor('the run stopped by itself', async () => (await session.readValue(`${GUARD}/state`)) === 'stopped', 90000);
  const listed = await session.readValue(`${GUARD}/highlight_pixels`);
  if (!Array.isArray(listed) || listed.length === 0) throw new Error(`highlight_pixels ${JSON.stringify(listed)}`);
  await waitFor('relay A open', async () => (await session.readValue(RELAY_A)) === false);
  await waitFor('ft1 low', async () => (await session.readValue(`${PRODUCT}/ft1`)) === false);
  const marked = await waitFor('the listed pixels marked on the heatmap', async () => {
    const map = await heatmap(frameOf('heatmap_chart_window'));
    return map && listed.every((k) => map.highlighted.includes(k)) ? map.highlighted : null;
  });
  console.log(`stopped; pixels ${listed.join(',')} marked ${marked.join(',')}`);
  await sleep(500);
  await shot(page, 'gy730-pixelated-workspace-stopped.png');

  await press(guard.page, `${GUARD}/reset_button`);
  await waitFor('the guard ready again', async () => (await session.readValue(`${GUARD}/state`)) === 'ready');
  await shot(guard.page, 'gy730-vigilo-ready.png');
  if (problems.length || guard.problems.length) throw new Error([...problems, ...guard.problems].join('\n'));
  await guard.page.close();
  await page.close();
}

await run({ run: runScenario });
