// The RZ6 demo's process-control workspace and a live ADC channel in
// headless Chromium, for tests/products/rz6_browser_test.cpp, which starts
// the program:
//   node rz6_browser.mjs <base URL> workspace <product path>
//   node rz6_browser.mjs <base URL> live <product path> <channel>
//   node rz6_browser.mjs <base URL> controller <product path>
//   node rz6_browser.mjs <base URL> fields <product path>
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor, waitShown } from './browser_support.mjs';

// The "Process Control" workspace from the top bar: the line chart over the
// table on the left, the motion controller's window on the right, each
// window drawn in its frame under its title.
async function workspace(session, product) {
  const { page, problems } = await session.openPage('/io/workspace.html');
  await page.locator('.x-workspace-tab', { hasText: 'Process Control' }).click();
  const windows = await waitFor('the three windows', async () => {
    const found = await page.evaluate(() =>
      [...document.querySelectorAll('iframe.x-frame')].map((f) => {
        const r = f.getBoundingClientRect();
        return { src: f.getAttribute('src'), title: f.getAttribute('title'), x: r.x, y: r.y, width: r.width, height: r.height };
      }),
    );
    return found.length === 3 && found.every((w) => w.width > 0) ? found : null;
  });
  console.log(`windows: ${JSON.stringify(windows)}`);
  const byName = (name) => windows.find((w) => w.src.endsWith(`${product}/${name}`));
  const chart = byName('table_line_chart_window');
  const table = byName('table_window');
  const controller = byName('motion_controller/window');
  if (!chart || !table || !controller) throw new Error(`the windows are ${JSON.stringify(windows)}`);
  if (controller.title !== 'Motion Controller') throw new Error(`the controller's window is titled "${controller.title}"`);
  // The row at 75: the column on the left, three quarters wide; the column
  // at 50: the chart above the table, of about equal heights.
  if (!(chart.x < controller.x && table.x < controller.x)) throw new Error('the controller is not to the right of the column');
  if (!(chart.y < table.y && Math.abs(chart.x - table.x) < 2)) throw new Error('the chart is not above the table');
  const ratio = chart.width / (chart.width + controller.width);
  if (ratio < 0.65 || ratio > 0.85) throw new Error(`the column takes ${ratio} of the row`);
  if (Math.abs(chart.height - table.height) > 0.2 * chart.height) throw new Error('the column is not split in halves');

  const frameOf = (name) => page.frames().find((f) => f.url().includes(`${product}/${name}`));
  const grid = await waitFor('the table grid', async () => {
    const frame = frameOf('table_window');
    return frame && (await frame.evaluate(() => document.querySelector('x-table .x-table-toolbar') !== null)) ? frame : null;
  });
  const gridPath = await grid.evaluate(() => document.querySelector('x-table')?.path ?? null);
  const plotted = await waitFor('the line chart following the grid', async () => {
    const frame = frameOf('table_line_chart_window');
    if (!frame) return null;
    return frame.evaluate(() => document.querySelector('x-table-figure')?.figure?.path ?? null);
  });
  if (plotted !== gridPath) throw new Error(`the line chart plots ${plotted}, the grid shows ${gridPath}`);
  await waitFor("the controller's buttons", async () => {
    const frame = frameOf('motion_controller/window');
    if (!frame) return null;
    const text = await frame.evaluate(() => document.body?.textContent ?? '');
    return ['Start', 'Stop', 'Reset'].every((word) => text.includes(word)) ? text : null;
  });
  await sleep(2000);
  await screenshot(page, 'rz6-process-control-workspace.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// Clicks an x-button of the page once it is enabled.
async function press(page, path) {
  await waitFor(`${path} enabled`, () =>
    page.evaluate((selector) => {
      const button = document.querySelector(selector);
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }, `x-button[path="${path}"] button`),
  );
}

// The motion controller's own page, driven as a person would: ready with
// its block attached, "Start" plays the shipped points to "completed", "Reset" makes it ready
// again. The two motion groups are open and carry their values.
async function controller(session, product) {
  const path = `${product}/motion_controller`;
  const { page, problems } = await session.openPage(`/io${path}.html`);
  const state = () => session.readValue(`${path}/state`);
  await waitFor('the controller ready', async () => ((await state()) === 'ready' ? true : null));
  const groups = await waitFor('the motion groups', () =>
    page.evaluate(() => {
      const text = document.body?.textContent ?? '';
      return ['Motion Control', 'Motion Flags', 'Point Time Minimum', 'Field X Readback', 'Completed Sent'].every((w) =>
        text.includes(w),
      );
    }),
  );
  if (!groups) throw new Error('the motion groups are missing');
  await waitShown(page, `${path}/point_time_minimum`, 'the demo\'s 1000 ms', (v) => v === 1000);
  await press(page, `${path}/start_button`);
  await waitFor('the session completed', async () => {
    const text = await state();
    if (text === 'completed') return true;
    throw new Error(`state ${text}, command ${await session.readValue(`${path}/pru_command_state`)}`);
  });
  await waitFor('the completed flag', async () => (await session.readValue(`${path}/completed_sent`)) === true);
  await waitFor('the page showing the state', () =>
    page.evaluate(() => (document.body?.textContent ?? '').includes('completed')),
  );
  await sleep(1000);
  await screenshot(page, 'rz6-motion-controller.png');
  // The flags below the values, set by the finished session.
  await page.evaluate(() => {
    const summary = [...document.querySelectorAll('summary, h1, h2, h3, h4, h5, h6, span, div')].find(
      (e) => e.childElementCount <= 2 && e.textContent.trim() === 'Motion Flags',
    );
    summary?.scrollIntoView({ block: 'start' });
  });
  await sleep(500);
  await screenshot(page, 'rz6-motion-flags.png');
  await press(page, `${path}/reset_button`);
  await waitFor('the controller ready again', async () => ((await state()) === 'ready' ? true : null));
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The samples of the panel's figures: for each figure, its series' values.
function seriesValues(page, panel) {
  return page.evaluate((selector) => {
    const shown = document.querySelector(selector);
    if (!shown || shown.hidden) return null;
    return [...shown.querySelectorAll('figure')].map((figure) => (figure.plot?.series ?? []).map((s) => [...s.v]));
  }, panel);
}

async function put(session, io, body) {
  const response = await fetch(`${session.base}/io${io}/value.json`, { method: 'PUT', body });
  if (!response.ok) throw new Error(`${io}: ${response.status}`);
}

// The "Field Probe Plot" tab while the shipped points play: with probe A's
// connector selected, both probes follow the scanning magnet, so the two
// field series step through the points' fields (X from 2000 G to -1500 G,
// Y from 1000 G to -1500 G). The controller is made ready again afterwards.
async function fields(session, product) {
  await put(session, `${product}/i2c2/i2c_switch/active_port`, '"1"');
  await waitFor("probe A's record", async () => (await session.readValue(`${product}/probe_a/serial`)) === 'HP-20417');
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await page.locator('.bp5-tab', { hasText: 'Field Probe Plot' }).click();
  const panel = `[path="${product}/fields"]`;
  await waitFor('the field figure with samples', async () => {
    const figures = await seriesValues(page, panel);
    return figures?.length === 1 && figures[0].length === 2 && figures[0][0].length > 0;
  });
  const motion = `${product}/motion_controller`;
  await waitFor('the controller ready', async () => ((await session.readValue(`${motion}/state`)) === 'ready' ? true : null));
  await put(session, `${motion}/start_button`, 'true');
  // The figure keeps only its window of samples, and on a loaded machine the
  // points can take longer than that window: what each series reached is
  // gathered over the polls.
  const reached = [
    { high: 2000, low: -1500, min: Infinity, max: -Infinity, sawHigh: false, sawLow: false },
    { high: 1000, low: -1500, min: Infinity, max: -Infinity, sawHigh: false, sawLow: false },
  ];
  await waitFor('both fields stepping through the points', async () => {
    const figures = await seriesValues(page, panel);
    (figures?.[0] ?? []).slice(0, 2).forEach((values, i) => {
      const r = reached[i];
      for (const x of values) {
        r.min = Math.min(r.min, x);
        r.max = Math.max(r.max, x);
        r.sawHigh ||= Math.abs(x - r.high) < 5;
        r.sawLow ||= Math.abs(x - r.low) < 5;
      }
    });
    return reached.every((r) => r.sawHigh && r.sawLow) ? true : null;
  });
  const series = reached.map((r) => [r.min, r.max]);
  console.log(`field A from ${Math.min(...series[0])} to ${Math.max(...series[0])} G, field B from ${Math.min(...series[1])} to ${Math.max(...series[1])} G`);
  await waitFor('the session completed', async () => ((await session.readValue(`${motion}/state`)) === 'completed' ? true : null));
  await sleep(1500);
  await screenshot(page, 'rz6-field-probe-plot.png');
  await put(session, `${motion}/reset_button`, 'true');
  await waitFor('the controller ready again', async () => ((await session.readValue(`${motion}/state`)) === 'ready' ? true : null));
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The ADC's page: the channel's shown value, kept by the page's live-data
// subscription, differs between two reads.
async function live(session, product, channel) {
  const { page, problems } = await session.openPage(`/io${product}/adc.html`);
  const io = `${product}/adc/${channel}`;
  const first = await waitShown(page, io, 'a value', () => true);
  const second = await waitShown(page, io, `a value other than ${first.text}`, (v) => v !== first.number);
  console.log(`${io}: ${first.text} then ${second.text}`);
  await screenshot(page, 'rz6-adc.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ workspace, live, controller, fields });
