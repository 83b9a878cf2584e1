// The test current source demo's page in headless Chromium, for
// tests/products/ev370_test_browser_test.cpp, which starts the program:
//   node ev370_test_browser.mjs <base URL> select <screenshot file>
// The address expander and bank 0 are the simulated board's.

import { enter, run, waitFor, waitShown } from './browser_support.mjs';

const board = '/ev370_test';

async function addressPins(session) {
  const pins = [];
  for (let pin = 1; pin <= 7; ++pin) pins.push(await session.readValue(`${board}/i2c2/address_select/${pin}`));
  return pins;
}

async function select(session, screenshot) {
  const { page, problems } = await session.openPage('/io/ev370_test.html');
  await page.getByText('Address Select (1-128)').waitFor();
  await page.getByText('Current Select').waitFor();
  // Without a stored channel the board starts on channel 1.
  await waitShown(page, `${board}/selected_channel`, 'channel 1', (v) => v === 1);

  await enter(page, `${board}/selected_channel`, '5');
  await waitFor('channel 5 in the program', async () => (await session.readValue(`${board}/selected_channel`)) === 5);
  // Address 4: only pin 3 driven.
  await waitFor('only pin 3 of the address driven', async () => {
    const pins = await addressPins(session);
    return pins.every((value, i) => value === (i === 2));
  });
  await waitFor('the expander answering', async () => (await session.readValue(`${board}/i2c2/address_select/connected`)) === true);

  // "Keithley" switches on with a low line.
  const line = `${board}/gpio_0/9/readback`;
  await waitFor('the Keithley line high while off', async () => (await session.readValue(line)) === true);
  await page.locator(`x-digital[path="${board}/command_gpio2"] input`).click({ force: true });
  await waitFor('Keithley on in the program', async () => (await session.readValue(`${board}/command_gpio2`)) === true);
  await waitFor('the Keithley line low', async () => (await session.readValue(line)) === false);

  await page.screenshot({ path: screenshot, fullPage: true });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ select });
