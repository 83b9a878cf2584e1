// The helium chamber demo's dashboard in headless Chromium, for
// tests/products/ja52_browser_test.cpp, which starts the program:
//   node ja52_browser.mjs <base URL> dashboard
// After the automatic start the chamber purges: the oxygen input of the
// "JA52 Controller" section shows a falling percentage, the oxygen figure
// plots it, and the command state shows "purge" and later "maintain".
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every
// step held; every wait is bounded.

import { run, screenshot, sleep, waitFor, waitShown } from './browser_support.mjs';

const product = '/ja52';
const oxygen = `${product}/remote_sensor/luminox/oxygen_percent`;

function tagText(page, path) {
  return page.evaluate(
    (p) => document.querySelector(`x-state-tag[path="${p}"]`)?.textContent.trim() ?? null,
    path,
  );
}

async function dashboard(session) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await waitFor('the two figures of the dashboard', async () =>
    page.evaluate(() => [...document.querySelectorAll('figure')].filter((f) => {
      const r = f.getBoundingClientRect();
      return r.width > 100 && r.height > 50;
    }).length >= 2),
  );
  await waitFor('the purge in the page', async () => (await tagText(page, `${product}/command_state`)) === 'purge');
  const first = await waitShown(page, oxygen, 'a reading', (n) => n > 0);
  await waitShown(page, oxygen, `less than ${first.text}`, (n) => n < first.number);
  await waitFor('the oxygen figure drawing its line', async () =>
    page.evaluate((path) => {
      const source = document.querySelector(`figure x-data-source[path="${path}"]`);
      const figure = source?.closest('figure');
      return figure && figure.querySelector('canvas, svg path') !== null;
    }, oxygen),
  );
  await sleep(1500);
  await screenshot(page, 'ja52-dashboard-purge.png');
  await waitFor('"maintain" in the page', async () => (await tagText(page, `${product}/command_state`)) === 'maintain');
  await waitFor('"ready" in the page', async () => (await tagText(page, `${product}/state`)) === 'ready');
  await sleep(1500);
  await screenshot(page, 'ja52-dashboard-ready.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ dashboard });
