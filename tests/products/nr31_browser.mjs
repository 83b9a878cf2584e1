// The NR31 demo's device page in headless Chromium, for
// tests/products/nr31_browser_test.cpp, which starts the program:
//   node nr31_browser.mjs <base URL> open <product path>
// The demo's simulated beam stop drive (sim/machine.json) moves the stop
// open in 1.5 s on a rising edge of "Trigger Open Command" while "Motor
// Drive Enable" is on, with its velocity monitor on ADC channel 1.
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every
// step held; every wait is bounded.

import { run, screenshot, shown, sleep, waitFor } from './browser_support.mjs';

// Whether the page's switch of a digital IO is on; null while it has none.
function checked(page, io) {
  return page.evaluate((p) => document.querySelector(`x-digital[path="${p}"] input`)?.checked ?? null, io);
}

// Clicks the page's switch of a digital IO once it can be used, and waits
// until the program holds the new value.
async function toggle(session, page, io, value) {
  await page.waitForFunction((p) => document.querySelector(`x-digital[path="${p}"] input`)?.disabled === false, io);
  await page.locator(`x-digital[path="${io}"] input`).first().click({ force: true });
  await waitFor(`${io} ${value}`, async () => (await session.readValue(io)) === value);
}

async function open(session, product) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  const velocity = `${product}/adc/channel_1`;
  // The value area: the motor's velocity and no other channel.
  const area = await waitFor('the motor velocity in the value area', () =>
    page.evaluate(
      ([velocity, product]) => {
        const shown = document.querySelector(`x-input[path="${velocity}"]`);
        if (!shown) return null;
        const others = [2, 3, 4, 5, 6, 7, 8].filter((n) => document.querySelector(`x-input[path="${product}/adc/channel_${n}"]`));
        return { label: shown.getAttribute('label'), others };
      },
      [velocity, product],
    ),
  );
  if (area.label !== 'Motor Velocity' || area.others.length) throw new Error(`the value area shows ${JSON.stringify(area)}`);

  await page.locator('.bp5-tab', { hasText: 'Configuration' }).first().click();
  const configuration = `[path="${product}"][label="Configuration"]`;
  const text = await waitFor('the configuration tab', () =>
    page.evaluate((selector) => {
      const panel = document.querySelector(selector);
      return panel && !panel.hidden && panel.textContent.includes('Digital Inputs and Outputs') ? panel.textContent : null;
    }, configuration),
  );
  const names = ['Homed Status', 'Motion Complete', 'Motor Enabled', 'Opened Position', 'Closed Position',
    'Motor Drive Enable', 'Trigger Open Command', 'Trigger Home Command', 'Trigger Close Command'];
  for (const name of names) if (!text.includes(name)) throw new Error(`the configuration tab lacks "${name}"`);
  if (/Digital (Input|Output) \d/.test(text)) throw new Error('a line keeps the VZ5\'s name');
  // Open the section and bring the lines into view.
  await page.evaluate((selector) => {
    const panel = document.querySelector(selector);
    const details = [...panel.querySelectorAll('details')].find((d) =>
      d.querySelector(':scope > summary')?.textContent.includes('Digital Inputs and Outputs'),
    );
    if (details) details.open = true;
  }, configuration);

  const enable = `${product}/gpio_1/30/command`;
  const trigger = `${product}/gpio_0/11/command`;
  const enabled = `${product}/gpio_2/12/readback`;
  const opened = `${product}/gpio_2/13/readback`;
  const closed = `${product}/gpio_2/5/readback`;
  await waitFor('the stop closed', async () => (await checked(page, closed)) === true);
  if ((await checked(page, opened)) !== false) throw new Error('the stop shows open before any command');

  await toggle(session, page, enable, true);
  await waitFor('"Motor Enabled" on', async () => (await checked(page, enabled)) === true);

  // The velocity the page shows, sampled while the stop travels.
  const velocities = [];
  let travelling = true;
  const sampler = (async () => {
    while (travelling) {
      const text = await shown(page, velocity).catch(() => null);
      const number = text === null || text === '' ? NaN : Number.parseFloat(text);
      if (Number.isFinite(number)) velocities.push(number);
      await sleep(50);
    }
  })();
  await toggle(session, page, trigger, true);
  await waitFor('"Closed Position" off', async () => (await checked(page, closed)) === false);
  await page.evaluate((p) => document.querySelector(`x-digital[path="${p}"]`)?.scrollIntoView({ block: 'center' }), opened);
  await screenshot(page, 'nr31-device-page-travelling.png');
  await waitFor('"Opened Position" on', async () => (await checked(page, opened)) === true);
  travelling = false;
  await sampler;
  const fastest = Math.max(...velocities.map(Math.abs));
  console.log(`velocity shown during the travel: ${velocities.length} samples, up to ${fastest} V`);
  // 90° in 1.5 s is 60°/s, 0.06 V.
  if (!(fastest > 0.03)) throw new Error(`the motor velocity stayed at ${JSON.stringify(velocities)}`);
  await waitFor('the velocity back at 0 V', async () => {
    const text = await shown(page, velocity);
    return text !== null && Math.abs(Number.parseFloat(text)) < 0.01;
  });
  await sleep(1000);
  await screenshot(page, 'nr31-device-page-opened.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ open });
