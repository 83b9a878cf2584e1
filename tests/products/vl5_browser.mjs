// The VL5 demo's pages in headless Chromium, for
// tests/products/vl5_browser_test.cpp, which starts the program.
//   node vl5_browser.mjs <base URL> ramp
//   node vl5_browser.mjs <base URL> pins <screenshot file>
// The demo's simulated loop master runs the VL5 over its fiber loop and
// commands its analog output 1 from a ramp of 0.1 V/s (-2 V to +2 V, 40 s);
// the board settings put a 1 Hz square wave on the line of "Din_1".

import { run, shown, sleep, waitFor, waitShown } from './browser_support.mjs';

const fiber = '/vl5/loop/vl5_fiber';
const out1 = `${fiber}/analog_out_1`;
const dac1 = '/vl5/dac/channel_1';

// The ramp's rise over a few seconds of wall time (the demo runs in real
// time); a wrap of the ramp in between is measured again.
async function rampSlope(session) {
  for (let attempt = 0; attempt < 3; ++attempt) {
    const t0 = Date.now();
    const v0 = await session.readValue(out1);
    await sleep(3000);
    const v1 = await session.readValue(out1);
    const slope = (v1 - v0) / ((Date.now() - t0) / 1000);
    if (v1 >= v0) return slope;
  }
  throw new Error('analog_out_1 never rose over three seconds');
}

async function ramp(session) {
  {
    const { page, problems } = await session.openPage(`/io${fiber}.html`);
    // The master commands the output from its ramp: the page sees it move.
    const first = await waitShown(page, out1, 'a value', () => true);
    await waitShown(page, out1, `a change from ${first.text}`, (v) => Math.abs(v - first.number) >= 0.1);
    const slope = await rampSlope(session);
    // 0.1 V/s; the master samples it every 100 ms, the page is live.
    if (slope < 0.05 || slope > 0.15) throw new Error(`analog_out_1 rises at ${slope} V/s`);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
  {
    // The product's DAC channel 1 goes with it, in the DAC's page.
    const { page, problems } = await session.openPage('/io/vl5/dac.html');
    for (let k = 0; k < 3; ++k) {
      // The ramp goes on while the page is read: each look compares with the
      // output's value of that moment.
      let commanded = await session.readValue(out1);
      await waitFor(`${dac1} in the page near analog_out_1`, async () => {
        commanded = await session.readValue(out1);
        const number = Number.parseFloat((await shown(page, dac1)) ?? '');
        return Number.isFinite(number) && Math.abs(number - commanded) < 0.2;
      });
      await waitFor(`DAC channel 1 at analog_out_1 (${commanded} V)`, async () => {
        const [out, dac] = [await session.readValue(out1), await session.readValue(dac1)];
        return Math.abs(out - dac) < 0.02;
      });
      await sleep(1000);
    }
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
}

// The state an x-digital of the page shows, null while it has none.
function digitalShown(page, io) {
  return page.evaluate((path) => {
    const input = document.querySelector(`x-digital[path="${path}"] input`);
    return input ? input.checked : null;
  }, io);
}

// Clicks the x-digital of the IO once it is shown enabled and not yet in
// `state`, then waits for the program to hold `state`.
async function setDigital(session, page, io, state) {
  await waitFor(`${io} shown ${!state} and writable in the page`, () =>
    page.evaluate(
      ([path, shownState]) => {
        const input = document.querySelector(`x-digital[path="${path}"] input`);
        if (input === null) throw new Error(`no x-digital at ${path} in the page`);
        if (input.disabled) throw new Error(`the x-digital at ${path} is disabled`);
        return input.checked === shownState;
      },
      [io, !state],
    ),
  );
  await page.locator(`x-digital[path="${io}"] input`).first().click({ force: true });
  await waitFor(`${io} ${state} in the program`, async () => (await session.readValue(io)) === state);
}

// The configuration tab: "Din_1" follows its square wave, "Dout_2" set in
// the page drives gpio_0 line 3 and "Reset DAC" gpio_1 line 0, as the
// simulated banks read them back ("Dout_1" is the loop master's, which
// toggles it).
async function pins(session, screenshot) {
  const { page, problems } = await session.openPage('/io/vl5.html');
  await page.locator('.bp5-tab', { hasText: 'Configuration' }).first().click();
  const configuration = '[path="/vl5"][label="Configuration"]';
  await waitFor('the section "Digital Inputs and Outputs"', () =>
    page.evaluate((selector) => {
      const details = [...(document.querySelector(selector)?.querySelectorAll('details') ?? [])].find((d) =>
        d.querySelector(':scope > summary')?.textContent.includes('Digital Inputs and Outputs'),
      );
      if (!details) return false;
      details.open = true;
      return true;
    }, configuration),
  );
  for (const label of ['Din_1', 'Din_8', 'Dout_1', 'Dout_8', 'FT', 'FR', 'Reset DAC'])
    await page.getByText(label, { exact: true }).first().waitFor({ state: 'attached' });

  const din1 = '/vl5/din1';
  for (const state of [true, false, true])
    await waitFor(`Din_1 shown ${state} in the page`, async () => (await digitalShown(page, din1)) === state);

  const dout2 = '/vl5/dout2';
  const line3 = '/vl5/gpio_0/3/readback';
  await waitFor('gpio_0 line 3 low', async () => (await session.readValue(line3)) === false);
  await setDigital(session, page, dout2, true);
  await waitFor('gpio_0 line 3 high', async () => (await session.readValue(line3)) === true);

  // The reset line sits in the converter's own section, which starts closed.
  await page.evaluate((selector) => {
    const section = [...document.querySelector(selector).querySelectorAll('details')].find((d) =>
      d.querySelector(':scope > summary')?.textContent.includes('Digital to Analog Converter'),
    );
    if (section) section.open = true;
  }, configuration);
  const reset = '/vl5/dac/reset';
  const line0 = '/vl5/gpio_1/0/readback';
  await waitFor('gpio_1 line 0 low', async () => (await session.readValue(line0)) === false);
  await setDigital(session, page, reset, true);
  await waitFor('gpio_1 line 0 high', async () => (await session.readValue(line0)) === true);

  await page.evaluate((selector) => {
    [...document.querySelector(selector).querySelectorAll('details')]
      .find((d) => d.querySelector(':scope > summary')?.textContent.includes('Digital Inputs and Outputs'))
      ?.scrollIntoView({ block: 'start' });
  }, configuration);
  await sleep(1000);
  await page.screenshot({ path: screenshot, fullPage: true });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ ramp, pins });
