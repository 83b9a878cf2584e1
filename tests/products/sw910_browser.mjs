// The pages of the ten-loop controller demo's slaves in headless Chromium,
// for tests/products/sw910_browser_test.cpp, which starts the program.
//   node sw910_browser.mjs <base URL> <scenario>
// Exits 0 when every step of the scenario held; every wait is bounded.

import { run, shown, sleep, waitFor } from './browser_support.mjs';

let session;
const readValue = (io) => session.readValue(io);
const openPage = (path) => session.openPage(path);

// On its loop's page, the slave's state tag reads "running" on the kit's
// green (the colour the page gives "green").
async function waitRunning(page, slave) {
  const tag = `x-state-tag[path="${slave}/state"] .x-state-tag`;
  await page.waitForFunction(
    (selector) => {
      const element = document.querySelector(selector);
      if (!element || element.textContent.trim() !== 'running') return false;
      const green = document.createElement('span');
      green.style.background = '#238551';
      return element.style.background === green.style.background;
    },
    tag,
    { timeout: 60000 },
  );
}

async function changesInPage(page, io) {
  const first = await waitFor(`${io} in the page`, async () => {
    const text = await shown(page, io);
    return text && text !== '' ? text : null;
  });
  await waitFor(`a change of ${io} after ${first}`, async () => {
    const text = await shown(page, io);
    return text && text !== first;
  });
}

async function slaves() {
  const vl70 = '/sw910/loop_1/vl70';
  {
    const { page, problems } = await openPage('/io/sw910/loop_1.html');
    await waitRunning(page, vl70);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
  {
    const { page, problems } = await openPage(`/io${vl70}.html`);
    await changesInPage(page, `${vl70}/analog_in_1`);
    const out3 = page.locator(`x-input[path="${vl70}/analog_out_3"] input`);
    await page.waitForFunction((p) => document.querySelector(`x-input[path="${p}"] input`)?.readOnly === false, `${vl70}/analog_out_3`);
    await out3.fill('2.5');
    await out3.press('Enter');
    await waitFor('analog_out_3 on the device', async () => (await readValue(`${vl70}/analog_out_3`)) === 2.5);
    // The instrument's output 3 is cabled to its input 8.
    await waitFor('the instrument output 3 at 2.5 V, read on analog_in_8', async () => Math.abs((await readValue(`${vl70}/analog_in_8`)) - 2.5) < 1e-3);
    await page.waitForFunction((p) => document.querySelector(`x-input[path="${p}"] input`)?.value === '+2.500', `${vl70}/analog_in_8`);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
  const vl30 = '/sw910/loop_2/vl30';
  const ev9100 = '/sw910/loop_2/ev9100';
  {
    const { page, problems } = await openPage('/io/sw910/loop_2.html');
    await waitRunning(page, vl30);
    await waitRunning(page, ev9100);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
  {
    const { page, problems } = await openPage(`/io${ev9100}.html`);
    await changesInPage(page, `${ev9100}/data_in_1`);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
  {
    const { page, problems } = await openPage(`/io${vl30}.html`);
    if (Math.abs(await readValue(`${vl30}/analog_in_2`)) > 0.01) throw new Error('digital output 4 on before the press');
    const out4 = page.locator(`x-digital[path="${vl30}/digital_out_4"] input`);
    await page.waitForFunction((p) => document.querySelector(`x-digital[path="${p}"] input`)?.disabled === false, `${vl30}/digital_out_4`);
    await out4.click({ force: true });
    await waitFor('digital_out_4 on the device', async () => (await readValue(`${vl30}/digital_out_4`)) === true);
    // The instrument's digital output 4 (5 V when on) is cabled to its input 2.
    await waitFor('the instrument output 4 on, read on analog_in_2', async () => Math.abs((await readValue(`${vl30}/analog_in_2`)) - 5.0) < 0.01);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
}

async function overrange() {
  const ev9100 = '/sw910/loop_2/ev9100';
  {
    const { page } = await openPage('/io/sw910/loop_2.html');
    await waitRunning(page, ev9100);
    await page.close();
  }
  await waitFor('every data input at -10000', async () => {
    for (let k = 1; k <= 32; ++k) if ((await readValue(`${ev9100}/data_in_${k}`)) !== -10000) return false;
    return true;
  });
  const { page } = await openPage(`/io${ev9100}.html`);
  await page.waitForFunction(
    (p) => [...Array(32).keys()].every((k) => /^-10000(\.0*)?/.test(document.querySelector(`x-input[path="${p}_${k + 1}"] input`)?.value ?? '')),
    `${ev9100}/data_in`,
  );
  await page.close();
}

// Clicks an x-button of a page once it is enabled.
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

// Clicks the hard relay's command in its page: the one laid out, as the page
// also holds a copy of it in a closed overlay.
async function commandClose(page, relay) {
  const command = `${relay}/permit/user_command`;
  await waitFor(`${command} shown`, () =>
    page.evaluate((selector) => {
      const input = [...document.querySelectorAll(selector)].find((element) => element.getClientRects().length > 0);
      if (!input) return false;
      input.click();
      return true;
    }, `x-digital[path="${command}"] input`),
  );
}

// The safety-relay watchdog starts latched: "Hard Relay" stays open until
// "Reset Watchdog" unlatches it, then closes and reads "closed".
async function watchdog(screenshot) {
  const status = '/sw910/i2c2/relay_status_bits/2';
  const relay = '/sw910/hard_relay';
  const line = '/sw910/gpio_2/31/command';
  await waitFor('the watchdog status read low', async () => (await readValue(status)) === false);
  const { page, problems } = await openPage('/io/sw910/hard_relay.html');
  await waitFor('the hard relay locked', async () => (await readValue(`${relay}/state`)) === 'locked');
  await commandClose(page, relay);
  // Given time to close, it has not: the line still drives the coil off.
  await sleep(1500);
  if ((await readValue(`${relay}/state`)) === 'closed') throw new Error('the hard relay closed while latched');
  if ((await readValue(line)) !== true) throw new Error('the hard relay line driven while latched');

  const button = await openPage('/io/sw910/reset_watchdog_button.html');
  await press(button.page, '/sw910/reset_watchdog_button');
  await waitFor('the watchdog status high', async () => (await readValue(status)) === true);
  if (button.problems.length) throw new Error(button.problems.join('\n'));
  await button.page.close();

  await waitFor('the hard relay permitted', async () => (await readValue(`${relay}/state`)) !== 'locked');
  await commandClose(page, relay);
  await waitFor('the hard relay closed', async () => (await readValue(`${relay}/state`)) === 'closed');
  if ((await readValue(line)) !== false) throw new Error('the closed hard relay line not low');
  // The relay's page holds no state tag; the state's own page shows it.
  const state = await openPage(`/io${relay}/state.html`);
  await state.page.waitForFunction(
    (path) =>
      [...document.querySelectorAll(`x-state-tag[path="${path}"]`)].some(
        (tag) => tag.getClientRects().length > 0 && tag.textContent.trim() === 'closed',
      ),
    `${relay}/state`,
  );
  if (screenshot) await state.page.screenshot({ path: screenshot, fullPage: true });
  if (state.problems.length) throw new Error(state.problems.join('\n'));
  await state.page.close();
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({
  watchdog: async (browserSession, screenshot) => {
    session = browserSession;
    await watchdog(screenshot);
  },
  slaves: async (browserSession) => {
    session = browserSession;
    await slaves();
  },
  overrange: async (browserSession) => {
    session = browserSession;
    await overrange();
  },
});
