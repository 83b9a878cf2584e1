// The TKU demo's page in headless Chromium, for
// tests/products/tku_browser_test.cpp, which starts the program:
//   node tku_browser.mjs <base URL> tku <screenshot file>
// The room button "2" switches the room, which the accelerator reads back;
// the "Room Control" tab shows room 0's beam stop travelling open. Exits 0
// when every step held; every wait is bounded.

import { run, sleep, waitFor, waitShown } from './browser_support.mjs';

const product = '/tku';

// The text of a state tag in the page.
function stateShown(page, path) {
  return page.evaluate((p) => document.querySelector(`x-state-tag[path="${p}"]`)?.textContent.trim() ?? null, path);
}

async function tku(session, screenshot) {
  const { page, problems } = await session.openPage(`/io${product}.html`);

  // The room select's option "2".
  const select = `x-select[path="${product}/room_internal_select"]`;
  await page.waitForSelector(select);
  await page.locator(`${select} button`, { hasText: '2' }).first().click();
  await waitFor('room 2 commanded in the program', async () => (await session.readValue(`${product}/room_internal_command`)) === 2);
  await waitFor('the room select lines driven', async () =>
    (await session.readValue(`${product}/gpio_2/24/command`)) === true && (await session.readValue(`${product}/gpio_2/22/command`)) === false);
  await waitShown(page, `${product}/room_select_readback`, 'room 2 read back', (n) => n === 2);

  // Room 0's beam stop opens on its slow command: "opening", then "open".
  await page.locator('.bp5-tab', { hasText: 'Room Control' }).first().click();
  const panel = `[path="${product}/rooms"]`;
  await waitFor('the four treatment rooms', async () =>
    page.evaluate((selector) => {
      const shown = document.querySelector(selector);
      return shown && !shown.hidden && shown.querySelectorAll('fieldset').length === 4;
    }, panel),
  );
  const stop = `${product}/beam_stop_room_0/state`;
  await waitFor('beam stop 0 opening in the page', async () => (await stateShown(page, stop)) === 'opening');
  await waitFor('beam stop 0 open in the page', async () => (await stateShown(page, stop)) === 'open');

  // The demo's faults are healthy: no interlock in fault.
  for (const interlock of ['power_relay_24v_interlock', 'power_beam_stop_24v_interlock', 'signal_connection_interlock',
    'beam_stop_relay_state_interlock', 'hard_interlock_interlock', 'soft_interlock_interlock']) {
    const value = await session.readValue(`${product}/${interlock}`);
    if (value !== 0) throw new Error(`${interlock} is ${value}`);
  }
  await sleep(500);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ tku });
