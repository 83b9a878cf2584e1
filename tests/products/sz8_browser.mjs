// The calibration page of the four-channel integrator demo in headless
// Chromium, for tests/products/sz8_browser_test.cpp, which starts the program.
//   node sz8_browser.mjs <base URL> calibrate
// Exits 0 when every step held; every wait is bounded.

import { run, waitFor, WAIT } from './browser_support.mjs';

const RUN = 180000;

const sz8 = '/sz8';
const calibration = `${sz8}/calibration`;
const keithley = `${calibration}/keithley`;
const channel = `${sz8}/sz8_adc/channel_1`;
const ranges = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => `${channel}/frontend/range_${k}`);

// Clicks the element in the page, shown or folded away in a closed panel.
async function click(page, what, selector, text = null) {
  await waitFor(what, () =>
    page.evaluate(
      ([css, label]) => {
        const element = [...document.querySelectorAll(css)].find((e) => label === null || e.textContent.trim() === label);
        if (!element || element.disabled) return false;
        element.click();
        return true;
      },
      [selector, text],
    ),
  );
}

// Presses the option of a select shown as a button group.
async function choose(page, select, label) {
  await click(page, `the option ${label} of ${select}`, `x-select[path="${select}"] button`, label);
}

// The number an IO's input shows in the page.
async function shownNumber(page, io) {
  const text = await page.evaluate((path) => document.querySelector(`x-input[path="${path}"] input`)?.value ?? null, io);
  return text === null || text === '' ? NaN : Number.parseFloat(text);
}

async function calibrate(session) {
  const readValue = (io) => session.readValue(io);
  const { page, problems } = await session.openPage(`/io${calibration}.html`);

  // The meter: enabled, then its current source and its output on.
  await click(page, 'the meter switch', `[path="${keithley}/enabled"] input[type="checkbox"]`);
  await waitFor('the meter connected', async () => (await readValue(`${keithley}/socket/connected`)) === true);
  // The client resets the meter when its greeting comes, some time after the
  // connection, and then reads the meter's settings back: a choice made
  // before that would be undone.
  await waitFor('the meter settings read', async () => Boolean(await readValue(`${keithley}/source_mode`)));
  // On a loaded machine the reset can still come after the choice: the
  // choice is made again, every two seconds, until the meter reads it back.
  let chosen = 0;
  await waitFor('the meter sourcing current', async () => {
    if ((await readValue(`${keithley}/source_mode`)) === 'source_current') return true;
    if (Date.now() - chosen > 2000) {
      await choose(page, `${keithley}/source_mode`, 'Current');
      await choose(page, `${keithley}/output`, 'On');
      chosen = Date.now();
    }
    return false;
  });

  // Channel 1's gain run, confirmed in the dialog.
  await click(page, 'the start of the gain run', `x-button[path="${channel}/calibrate_input_sequence/start_button"] button`);
  await page.locator('.x-confirm').click();
  await waitFor('the run started', async () => (await readValue(`${channel}/calibrate_input_sequence/state`)) !== 'ready');
  const state = await waitFor(
    'the end of the run',
    async () => {
      const now = await readValue(`${channel}/calibrate_input_sequence/state`);
      return now === 'running' ? null : now;
    },
    RUN,
  );
  if (state !== 'complete') throw new Error(`the run ended ${state}`);

  // Every front end fitted to the converter's +2 %: 1 / 1.02.
  await waitFor('the eight gains near 0.98 in the page', async () => {
    const shown = [];
    for (const range of ranges) shown.push(await shownNumber(page, `${range}/gain`));
    if (shown.every((gain) => Math.abs(gain - 1 / 1.02) < 0.003)) return true;
    const stored = [];
    for (const range of ranges) stored.push(await readValue(`${range}/gain`));
    throw new Error(`shown ${shown.join(' ')}, stored ${stored.join(' ')}`);
  });

  // The calibrated channel reads what the meter sources.
  await page.evaluate((path) => {
    const input = document.querySelector(`x-input[path="${path}"] input`);
    input.value = '1e-6';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new Event('change'));
  }, `${keithley}/source_value`);
  await waitFor(
    'channel 1 at the meter current',
    async () => {
      const readback = (await readValue(`${keithley}/measure_readback`)) * 1e9;
      const value = await readValue(channel);
      return Math.abs(readback - 1000) < 5 && Math.abs(value - readback) < 0.005 * readback;
    },
    WAIT,
  );
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}


await run({ calibrate });
