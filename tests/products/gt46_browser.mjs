// The power distribution demo's "Control" page in headless Chromium, for
// tests/products/gt46_browser_test.cpp, which starts the program:
//   node gt46_browser.mjs <base URL> control
// Port 3's switch, clicked, powers the port and turns green.
// QVA_SCREENSHOTS names the folder for the picture. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

const product = '/gt46';
const port = `${product}/port_node_3`;

// The colour the switch shows: its button's intent.
function switchColor(page) {
  return page.evaluate((path) => {
    const button = document.querySelector(`x-button[path="${path}"] button`);
    if (!button) return null;
    if (button.classList.contains('bp5-intent-success')) return 'green';
    if (button.classList.contains('bp5-intent-danger')) return 'red';
    return [...button.classList].join(' ');
  }, `${port}/switch_port`);
}

async function control(session) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await page.locator('.bp5-tab', { hasText: 'Control' }).first().click();
  const panel = `[path="${product}/Control"]`;
  await waitFor('the twelve switches', async () =>
    page.evaluate((selector) => {
      const shown = document.querySelector(selector);
      return shown && !shown.hidden && shown.querySelectorAll('x-button').length === 12;
    }, panel),
  );
  await waitFor('port 3 red while off', async () => (await switchColor(page)) === 'red');
  await page.locator(`x-button[path="${port}/switch_port"] button`).click();
  await waitFor('port 3 on in the program', async () => (await session.readValue('/gt46/gpio_1/14/readback')) === true);
  await waitFor('port 3 green in the page', async () => (await switchColor(page)) === 'green');
  await sleep(1000);
  await screenshot(page, 'gt46-control.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ control });
