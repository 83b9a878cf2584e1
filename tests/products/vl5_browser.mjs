// The VL5 demo's pages in headless Chromium, for
// tests/products/vl5_browser_test.cpp, which starts the program.
//   node vl5_browser.mjs <base URL> ramp
// The demo's simulated loop master runs the VL5 over its fiber loop and
// commands its analog output 1 from a ramp of 0.1 V/s (-2 V to +2 V, 40 s).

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

await run({ ramp });
