// The EY730 demo's dose session and high-voltage transient test in headless
// Chromium, for tests/products/ey730_browser_test.cpp, which starts the
// program:
//   node ey730_browser.mjs <base URL> session <screenshot folder>
// Exits 0 when every step held; every wait is bounded.

import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { run, sleep, waitFor } from './browser_support.mjs';

const PRODUCT = '/ey730';
const CONTROLLER = `${PRODUCT}/dose_controller`;
const TABLE = `${PRODUCT}/control_point_table/table`;

async function put(session, io, value) {
  const response = await fetch(`${session.base}/io${io}/value.json`, {
    method: 'PUT',
    body: JSON.stringify(value),
    signal: AbortSignal.timeout(10000),
  });
  if (!response.ok) throw new Error(`PUT ${io}: ${response.status}`);
}

// The interlocks of the controller's permits that hold a fault, with what
// they read: the reason a session stopped or paused.
async function faults(session) {
  const found = [];
  for (const permit of ['stopping_permit', 'pausing_permit', 'ready_permit']) {
    const response = await fetch(`${session.base}/io${CONTROLLER}/${permit}.json`, { signal: AbortSignal.timeout(10000) });
    const tree = await response.json();
    for (const [name, child] of Object.entries(tree))
      if (child && typeof child === 'object' && /Interlock/.test(child.type ?? '') && child.value) found.push(`${permit}/${name} ${child.value}`);
  }
  for (const flag of ['pru_synchronized', 'pru_buffer_overrun', 'pru_state', 'arm_state'])
    found.push(`${flag} ${await session.readValue(`${CONTROLLER}/${flag}`)}`);
  return found.join(', ');
}

// Clicks an x-button of a page or frame once it is enabled.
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

// The spot table in the workspace's table window: its grid switched to the
// control points, and their rows as the page holds them.
async function spotRows(frame) {
  return frame.evaluate((path) => {
    const grid = [...document.querySelectorAll('x-table')].find((t) => t.sources?.length);
    if (!grid) return null;
    const source = grid.sources.find((s) => s.getAttribute('path') === path);
    if (!source) return null;
    if (grid.current !== source) grid.show(source);
    const model = grid.model;
    if (!model?.config) return null;
    const names = model.config.colNames ?? [];
    const rows = [];
    for (let r = 0; r < model.rowCount; r++) rows.push(names.map((_, c) => model.cell(r, c)));
    return { names, rows };
  }, TABLE);
}

async function session(session, folder) {
  mkdirSync(folder, { recursive: true });
  const shot = async (page, file) => page.screenshot({ path: join(folder, file) });

  // The shipped points are loaded at start.
  await waitFor('the shipped points valid', async () => (await session.readValue(`${CONTROLLER}/points_valid`)) === true);
  const spots = await session.readValue(`${CONTROLLER}/control_point_count`);
  if (spots < 24) throw new Error(`only ${spots} spots loaded`);

  const { page, problems } = await session.openPage('/io/workspace.html#process_control_workspace');
  const frames = await waitFor('the two windows', async () => {
    const urls = await page.evaluate(() => [...document.querySelectorAll('iframe.x-frame')].map((f) => f.getAttribute('src')));
    return urls.length === 2 ? urls : null;
  });
  for (const name of ['table_window', 'configuration_window'])
    if (!frames.some((url) => url.includes(`${PRODUCT}/${name}`))) throw new Error(`no window ${name} in ${frames.join(', ')}`);
  const frameOf = (name) => page.frames().find((f) => f.url().includes(`${PRODUCT}/${name}`));
  const before = await waitFor('the spot table in the table window', async () => {
    const table = await spotRows(frameOf('table_window'));
    return table && table.rows.length === spots ? table : null;
  });
  const column = (name) => {
    const index = before.names.findIndex((n) => n === name || n.endsWith(`_${name}`));
    if (index < 0) throw new Error(`no column ${name} in ${before.names.join(',')}`);
    return index;
  };
  await shot(page, 'ey730-process-control-before.png');

  // "Reset" of the dose controller on its page: the high voltage stopped it
  // at start, and its protected settings are written only while it is
  // reset. The reset loads the spots again.
  const controller = await session.openPage(`/io${CONTROLLER}.html`);
  await press(controller.page, `${CONTROLLER}/reset_button`);
  await waitFor('the controller reset', async () => (await session.readValue(`${CONTROLLER}/pru_command_state`)) === 3);
  await waitFor('the spots loaded again', async () => (await session.readValue(`${CONTROLLER}/points_valid`)) === true);
  // The high voltage on, then "Start".
  await put(session, `${PRODUCT}/high_voltage/command_voltage`, 100);
  await put(session, `${PRODUCT}/high_voltage/permit/user_command`, true);
  await waitFor('the high voltage enabled', async () => (await session.readValue(`${PRODUCT}/high_voltage/state`)) === 'enabled');
  // "enabled" is the output switched on, not the output settled: while it
  // ramps, the detector's capacitance drives C x dV/dt into the dose inputs,
  // and on a loaded machine a late conversion carries that charge at once,
  // past the range, which the overrange interlock stops the session for.
  await waitFor('the high voltage settled', async () =>
    Math.abs((await session.readValue(`${PRODUCT}/high_voltage/monitor_voltage_internal`)) - 100) < 1);
  await waitFor('the session ready', async () => (await session.readValue(`${CONTROLLER}/state`)) === 'ready');
  await press(controller.page, `${CONTROLLER}/start_button`);
  await waitFor('the session dosing', async () => {
    const text = await session.readValue(`${CONTROLLER}/state`);
    if (text === 'dosing') return true;
    const command = await session.readValue(`${CONTROLLER}/pru_command_state`);
    const index = await session.readValue(`${CONTROLLER}/control_point_index`);
    // Kept as the last answer, which a timeout reports.
    throw new Error(`state ${text}, command ${command}, control point index ${index}; faults: ${await faults(session)}`);
  }, 60000);
  // A few spots into the session.
  await waitFor('a few spots done', async () => {
    const index = await session.readValue(`${CONTROLLER}/control_point_index`);
    if (index >= 4) return true;
    const text = await session.readValue(`${CONTROLLER}/state`);
    const charge = await session.readValue(`${CONTROLLER}/charge_accumulation`);
    // Kept as the last answer, which a timeout reports.
    const now = `state ${text}, control point index ${index}, charge ${charge} nC`;
    throw new Error(text === 'dosing' ? now : `${now}; faults: ${await faults(session)}`);
  });
  await shot(page, 'ey730-process-control-dosing.png');
  await shot(controller.page, 'ey730-dose-controller-dosing.png');
  const state = await waitFor('the session completed', async () => {
    const text = await session.readValue(`${CONTROLLER}/state`);
    if (['stopped', 'error', 'fault'].includes(text)) {
      const index = await session.readValue(`${CONTROLLER}/control_point_index`);
      throw new Error(`the session ended ${text} at control point ${index}; faults: ${await faults(session)}`);
    }
    return text === 'completed' ? text : null;
  });
  console.log(`state: ${state}`);

  // Every spot's row holds its results.
  const target = await waitFor('every row with its results', async () => {
    const table = await spotRows(frameOf('table_window'));
    if (!table || table.rows.length !== spots) return null;
    return table.rows.every((row) => Number(row[column('dose_measured')]) > 0) ? table : null;
  });
  const middle = (row, low, high) => (Number(row[column(low)]) + Number(row[column(high)])) / 2;
  let total = 0;
  target.rows.forEach((row, i) => {
    const dose = Number(row[column('dose_measured')]);
    const wanted = Number(row[column('dose_target')]) * 1e9;
    if (!(Math.abs(dose - wanted) < 0.05 * wanted)) throw new Error(`spot ${i}: dose ${dose} nC, target ${wanted} nC`);
    total += dose;
    for (const axis of ['x', 'y']) {
      const fitted = Number(row[column(`position_measured_${axis}`)]);
      const aimed = middle(row, `position_${axis}_min`, `position_${axis}_max`);
      if (!(Math.abs(fitted - aimed) <= 1)) throw new Error(`spot ${i}: position ${axis} ${fitted}, aimed at ${aimed}`);
      const strip = Number(row[column(`strip_${axis}_dose_measured`)]);
      if (!(strip > 0)) throw new Error(`spot ${i}: strip ${axis} dose ${strip}`);
    }
  });
  console.log(`spots: ${target.rows.length}, total ${total} nC; first row ${JSON.stringify(target.rows[0])}`);
  const accumulation = await waitFor('the charge accumulation at the session total', async () => {
    const value = await session.readValue(`${CONTROLLER}/charge_accumulation`);
    return Math.abs(value - total) < 0.02 * total ? value : null;
  });
  const last = await session.readValue(`${CONTROLLER}/control_point_index`);
  if (last < spots - 1) throw new Error(`control_point_index ${last} of ${spots} spots`);
  console.log(`charge accumulation ${accumulation} nC, control point index ${last}`);
  await sleep(1000);
  await shot(page, 'ey730-process-control-completed.png');
  if (problems.length || controller.problems.length) throw new Error([...problems, ...controller.problems].join('\n'));
  await controller.page.close();
  await page.close();

  // The high-voltage transient test from its section of the product's page,
  // whose summary holds its "Start"; its own page shows the results.
  const board = await session.openPage(`/io${PRODUCT}.html`);
  await press(board.page, `${PRODUCT}/hv_transient_test/start_button`);
  const outcome = await waitFor('the transient test ended', async () => {
    const text = await session.readValue(`${PRODUCT}/hv_transient_test/state`);
    return ['pass', 'fail'].includes(text) ? text : null;
  });
  const capacitances = await session.readValue(`${PRODUCT}/hv_transient_test/hv_transient_256_channels_test/measured_capacitances`);
  const primary = await session.readValue(`${PRODUCT}/hv_transient_test/hv_transient_primary_channel_test/measured_capacitance`);
  console.log(`transient test: ${outcome}; primary ${primary} pF; 256 from ${Math.min(...capacitances)} to ${Math.max(...capacitances)} pF`);
  const test = await session.openPage(`/io${PRODUCT}/hv_transient_test.html`);
  await sleep(1000);
  await shot(test.page, 'ey730-hv-transient-test.png');
  if (outcome !== 'pass') {
    const message = await session.readValue(`${PRODUCT}/hv_transient_test/message`);
    throw new Error(`the transient test ended ${outcome}: ${message}`);
  }
  if (!(Math.abs(primary - 1000) < 100)) throw new Error(`the primary channel: ${primary} pF`);
  if (capacitances.length !== 256) throw new Error(`${capacitances.length} capacitances`);
  capacitances.forEach((c, i) => {
    if (!(Math.abs(c - 1000) < 100)) throw new Error(`channel ${i}: ${c} pF`);
  });
  if (test.problems.length || board.problems.length) throw new Error([...test.problems, ...board.problems].join('\n'));
  await test.page.close();
  await board.page.close();
}

await run({ session });
