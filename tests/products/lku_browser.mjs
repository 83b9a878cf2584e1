// The LKU demo's RZ6 device client in headless Chromium, for
// tests/products/lku_browser_test.cpp, which starts the program:
//   node lku_browser.mjs <base URL> client <client path> <file to upload>
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, waitFor } from './browser_support.mjs';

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

await run({ client, manager });
