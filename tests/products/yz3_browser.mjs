// The interlock tester demo's "Time Series Plot" page in headless Chromium,
// for tests/products/yz3_browser_test.cpp, which starts the program:
//   node yz3_browser.mjs <base URL> plot
// "Start Test", clicked, runs the interrupt test: the status tag shows
// "progress", then "passed". QVA_SCREENSHOTS names the folder for the
// pictures. Exits 0 when every step held; every wait is bounded.

import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { run, sleep, waitFor } from './browser_support.mjs';

const product = '/yz3';

async function screenshot(page, file) {
  const dir = process.env.QVA_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, file) });
}

// The text of a state tag in the page, null while there is none.
function tagText(page, path) {
  return page.evaluate(
    (p) => document.querySelector(`x-state-tag[path="${p}"]`)?.textContent.trim() ?? null,
    path,
  );
}

async function plot(session) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await page.locator('.bp5-tab', { hasText: 'Time Series Plot' }).first().click();
  const panel = `[path="${product}/plot"]`;
  await waitFor('the status, the eight interlocks and the test', async () =>
    page.evaluate((selector) => {
      const shown = document.querySelector(selector);
      return shown && !shown.hidden && shown.querySelectorAll('fieldset').length === 4 &&
        shown.querySelectorAll('x-state-tag').length >= 11;
    }, panel),
  );
  await waitFor('the status "Null" before any test', async () => (await tagText(page, `${product}/test_status`)) === 'Null');
  await waitFor('the loops closed', async () => (await session.readValue(`${product}/measured_status`)) === true);
  await screenshot(page, 'yz3-plot-before.png');
  await page.locator(`x-button[path="${product}/test_button"] button`).click();
  await waitFor('the test in progress in the page', async () => (await tagText(page, `${product}/test_status`)) === 'progress');
  await waitFor('the test passed in the program', async () => (await session.readValue(`${product}/test_status`)) === 'passed');
  await waitFor('"passed" in the page', async () => (await tagText(page, `${product}/test_status`)) === 'passed');
  await sleep(1000);
  await screenshot(page, 'yz3-plot.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ plot });
