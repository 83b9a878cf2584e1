// The LKU demo in headless Chromium, for tests/products/lku_browser_test.cpp,
// which starts the program:
//   node lku_browser.mjs <base URL> client <client path> <file to upload>
//   node lku_browser.mjs <base URL> manager <manager path> <controller path>
//   node lku_browser.mjs <base URL> room <device root>
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { run, screenshot, sleep, waitFor, waitShown } from './browser_support.mjs';

// The client's page: its settings and the mirrors of the simulated device
// read, the link connected; a configuration file chosen in the page reaches
// the device, whose load state and hash come back through the link.
async function client(session, path, file) {
  await waitFor('the link to the device', async () => (await session.readValue(`${path}/websocket_client/connected`)) === true);
  const { page, problems } = await session.openPage(`/io${path}.html`);
  const text = await waitFor('the mirrors and settings', async () => {
    const body = await page.evaluate(() => document.body?.innerText ?? '');
    const wanted = ['Enabled', 'Configuration Upload', 'Config OK', 'Points OK', 'Start Permit', 'Stop Permit', 'State', 'Error'];
    return wanted.every((word) => body.includes(word)) ? body : null;
  });
  console.log(`the page reads: ${text.replace(/\s+/g, ' ').slice(0, 400)}`);
  await waitFor('the device state shown', () =>
    page.evaluate((p) => document.querySelector(`[path="${p}/state"]`)?.textContent?.includes('ready') || document.querySelector(`x-input[path="${p}/state"] input`)?.value === 'ready', path),
  );
  await screenshot(page, 'lku-device-client-before.png');

  // A configuration file for the device, chosen in the page.
  const upload = page.locator(`x-upload[path="${path}/configuration_upload"] input[type=file]`);
  await upload.waitFor({ state: 'attached' });
  await page.waitForFunction((p) => document.querySelector(`x-upload[path="${p}/configuration_upload"] input[type=file]`)?.disabled === false, path);
  await upload.setInputFiles(file);
  await waitFor('the device loaded the configuration', async () => (await session.readValue(`${path}/configuration_upload_state`)) === 2);
  const local = await waitFor('the upload hashed', async () => (await session.readValue(`${path}/configuration_upload/file_hash`)) || null);
  const remote = await waitFor('the device hash mirrored', async () => (await session.readValue(`${path}/configuration_upload_hash`)) || null);
  if (remote !== local) throw new Error(`the device holds ${remote}, the client sent ${local}`);
  if ((await session.readValue(`${path}/uploading`)) !== false) throw new Error('the client is still uploading');
  await screenshot(page, 'lku-device-client-uploaded.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The map manager's page: the controller's start, stop and reset (no
// pause), the open "Control Points" section with the combined flags, the
// device clients under their own summary and the signal test.
async function manager(session, path, controller) {
  const { page, problems } = await session.openPage(`/io${path}.html`);
  const text = await waitFor('the manager page', async () => {
    // A closed section's content is not in the shown text.
    const body = await page.evaluate(() => document.body?.textContent ?? '');
    const wanted = ['Control Points', 'Forward Command', 'Start Permit', 'Timeslice Committed', 'Device Clients', 'RZ6 Device', 'Signal Test'];
    return wanted.every((word) => body.includes(word)) ? body : null;
  });
  console.log(`the page reads: ${text.replace(/\s+/g, ' ').slice(0, 400)}`);
  const layout = await page.evaluate(({ path, controller }) => {
    const summaries = [...document.querySelectorAll('summary')];
    const section = summaries.find((s) => s.textContent.includes('Control Points'))?.closest('details');
    const clients = summaries.find((s) => s.textContent.includes('Device Clients'));
    return {
      open: section?.open === true,
      active: !!clients?.querySelector(`[path="${path}/combined_active"]`),
      start: !!document.querySelector(`[path="${controller}/start_button"]`),
      stop: !!document.querySelector(`[path="${controller}/stop_button"]`),
      reset: !!document.querySelector(`[path="${controller}/reset_button"]`),
      pause: !!document.querySelector(`[path="${controller}/pause_button"]`),
    };
  }, { path, controller });
  console.log(`the layout: ${JSON.stringify(layout)}`);
  if (!layout.open || !layout.active || !layout.start || !layout.stop || !layout.reset || layout.pause)
    throw new Error(`unexpected layout ${JSON.stringify(layout)}`);
  await screenshot(page, 'lku-map-manager.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

const LKU = '/lku';
const MANAGER = `${LKU}/map_manager`;
const CONTROLLER = `${LKU}/lku_controller`;
const VL70 = `${LKU}/loop/tku_vl70`;
const CLIENTS = ['device_torva_1_x_client', 'device_torva_1_y_client', 'device_torva_2_x_client', 'device_torva_2_y_client',
  'device_ey730_1_client', 'device_ey730_2_client', 'device_nz8_client', 'device_rz6_client'];

// Clicks the button of an IO once it can be pressed.
async function press(page, path) {
  const css = `x-button[path="${path}"] button`;
  await waitFor(`${path} enabled`, () =>
    page.evaluate((selector) => {
      const button = document.querySelector(selector);
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }, css),
  );
}

// A change to the simulated board, written whole as the board reads it.
function control(deviceRoot, json) {
  const file = join(deviceRoot, 'sim', 'control.json');
  writeFileSync(`${file}.new`, JSON.stringify(json));
  renameSync(`${file}.new`, file);
}

const near = (value, target, tolerance) => typeof value === 'number' && Math.abs(value - target) <= tolerance;

// The whole room: the eight clients linked and the room granting the start,
// the accelerator's VL70 running on the loop; the signal test passing while
// the controller is idle; "Start" starting the room's devices and the
// controller, the beam current command following the gate and the readback
// following the command; a device revoking its permit stopping the room.
async function room(session, deviceRoot) {
  for (const client of CLIENTS)
    await waitFor(`${client} linked`, async () => (await session.readValue(`${MANAGER}/${client}/websocket_client/connected`)) === true);
  await waitFor('the combined start permit', async () => (await session.readValue(`${MANAGER}/combined_start_permit`)) === true);
  await waitFor('the VL70 running', async () => (await session.readValue(`${VL70}/state`)) === 'running');
  // The shipped control points loaded into the table (its "Points Upload"
  // pressed), ready for the controller.
  const put = (io, body) => fetch(`${session.base}/io${io}/value.json`, { method: 'PUT', body, signal: AbortSignal.timeout(10000) });
  // The upload is closed until the controller is ready, which a loaded
  // machine can reach late: it is pressed again until the points are in.
  await waitFor('the control points loaded', async () => {
    if ((await session.readValue(`${CONTROLLER}/control_point_count`)) === 60) return true;
    await put(`${LKU}/control_point_table/points_upload`, 'true');
    await sleep(1000);
    return (await session.readValue(`${CONTROLLER}/control_point_count`)) === 60;
  });
  await put(`${CONTROLLER}/reset_button`, 'true');
  await waitFor('the controller ready with its points', async () =>
    (await session.readValue(`${CONTROLLER}/state`)) === 'ready' && (await session.readValue(`${CONTROLLER}/points_valid`)) === true);

  // The product's page: the status panel's lines and the loop's control.
  const lku = await session.openPage(`/io${LKU}.html`);
  const panel = await waitFor('the status panel', () =>
    lku.page.evaluate(() => {
      const labels = [...document.querySelectorAll('label')].map((l) => l.textContent.trim());
      const wanted = ['Move', 'Trigger', 'Run', 'Gate', 'NZ8', 'RZ6A', 'RZ6B', 'EY730A', 'EY730B', 'YZ3', 'LKU', 'OUT'];
      return wanted.every((w) => labels.includes(w)) ? labels : null;
    }),
  );
  console.log(`the status panel: ${panel.slice(0, 12).join(' ')}`);
  await sleep(500);
  await screenshot(lku.page, 'lku-page.png');

  // The signal test from the manager's page, the controller idle.
  if ((await session.readValue(`${CONTROLLER}/state`)) !== 'ready') throw new Error(`the controller is ${await session.readValue(`${CONTROLLER}/state`)}`);
  const manager = await session.openPage(`/io${MANAGER}.html`);
  await press(manager.page, `${MANAGER}/signal_test/start_button`);
  const outcome = await waitFor('the signal test ended', async () => {
    const state = await session.readValue(`${MANAGER}/signal_test/state`);
    return ['pass', 'fail'].includes(state) ? state : null;
  }, 180000);
  if (outcome !== 'pass') throw new Error(`the signal test: ${outcome}, ${await session.readValue(`${MANAGER}/signal_test/message`)}`);
  console.log('the signal test passed');

  // Start: the devices dose, and so does the controller.
  await press(manager.page, `${CONTROLLER}/start_button`);
  for (const client of CLIENTS)
    await waitFor(`${client} dosing`, async () => (await session.readValue(`${MANAGER}/${client}/state`)) === 'dosing');
  await waitFor('the controller dosing', async () => (await session.readValue(`${CONTROLLER}/state`)) === 'dosing');
  await sleep(500);
  await screenshot(manager.page, 'lku-map-manager-dosing.png', { fullPage: true });

  // The beam current command in the VL70's page: the mean of the limits
  // while the gate is on, 0 V once it drops; the readback follows.
  const vl70 = await session.openPage(`/io${VL70}.html`);
  await waitFor('the gate on', async () => (await session.readValue(`${CONTROLLER}/in_gate/digital`)) === true);
  await waitShown(vl70.page, `${VL70}/analog_out_1`, 'the command at 2.5005 V', (v) => Math.abs(v - 2.5005) < 1e-3);
  await waitFor('the readback following', async () => near(await session.readValue(`${VL70}/analog_in_1`), 2.5005, 0.05));
  await screenshot(vl70.page, 'lku-vl70-gate-on.png', { fullPage: true });
  await waitFor('the gate off', async () => (await session.readValue(`${CONTROLLER}/in_gate/digital`)) === false);
  await waitShown(vl70.page, `${VL70}/analog_out_1`, 'the command at 0 V', (v) => v === 0);
  await waitFor('the readback falling', async () => near(await session.readValue(`${VL70}/analog_in_1`), 0, 0.05));
  if ((await session.readValue(`${CONTROLLER}/state`)) !== 'dosing') throw new Error('the controller stopped dosing with the gate');

  // The RZ6 revokes its stopping permit: the room stops.
  control(deviceRoot, { 'room devices': { rz6: { 'stopping permit': false } } });
  await waitFor('the combined stop permit withdrawn', async () => (await session.readValue(`${MANAGER}/combined_stop_permit`)) === false);
  await waitFor('the controller stopped', async () => (await session.readValue(`${CONTROLLER}/state`)) === 'stopped');
  console.log('the controller stopped on the revoked permit');

  // The "Process Control" workspace.
  const workspace = await session.openPage('/io/workspace.html#process_control_workspace');
  await sleep(3000);
  await screenshot(workspace.page, 'lku-process-control-workspace.png');

  for (const { page, problems } of [lku, manager, vl70, workspace]) {
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
}

await run({ client, manager, room });
