// The VL90 demo's DAC and ADC pages in headless Chromium, for
// tests/products/vl90_browser_test.cpp, which starts the program.
//   node vl90_browser.mjs <base URL> dac
// DAC output 1 is wired back to ADC input 1 in the demo's machine file.

import { enter, run, shown, waitFor, waitShown } from './browser_support.mjs';

const code = 8191; // 2.5 V at 3276.7 codes per volt, cut toward zero
const volts = code / 3276.7; // 2.49977 V

// The live value of a chart's data source in the page.
async function plotted(page, io) {
  return page.evaluate((path) => document.querySelector(`x-data-source[path="${path}"]`)?.current ?? null, io);
}

async function dac(session) {
  const output = '/vl90/dac/1';
  const readback = '/vl90/dac/readback_1';
  {
    const { page, problems } = await session.openPage('/io/vl90/dac.html');
    // The demo starts output 1 at 1.5 V.
    await waitShown(page, readback, 'the start value 1.5 V', (v) => Math.abs(v - 1.5) < 1e-3);
    await enter(page, output, '2.5');
    await waitFor('output 1 at 2.5 V in the program', async () => (await session.readValue(output)) === 2.5);
    await waitFor(`readback_1 at ${volts} V in the program`, async () => Math.abs((await session.readValue(readback)) - volts) < 5e-6);
    // Five significant digits, the read-back's format.
    await waitFor('readback_1 showing 2.4998', async () => (await shown(page, readback)) === '2.4998');
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
  {
    // Looped back: the ADC's input 1 reads the output's voltage, plotted
    // raw, and shown as the demo's flow (x*2 l/min).
    const { page, problems } = await session.openPage('/io/vl90/adc.html');
    const raw = '/vl90/adc/1/raw';
    await waitFor('ADC input 1 at the output voltage', async () => Math.abs((await session.readValue(raw)) - volts) < 1e-5);
    await waitFor('ADC input 1 plotted at about 2.5 V', async () => {
      const value = await plotted(page, raw);
      return typeof value === 'number' && Math.abs(value - 2.5) < 0.01;
    });
    await waitShown(page, '/vl90/adc/1', 'about 5 l/min', (v) => Math.abs(v - 5) < 0.01);
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
}

await run({ dac });
