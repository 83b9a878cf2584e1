// The treatment monitor console demo in headless Chromium, for
// tests/products/hl340_browser_test.cpp, which starts the program with its
// simulated treatment control system and operator script:
//   node hl340_browser.mjs <base URL> treatment <device root>
//     "READY", then after START (pressed on the simulated panel through the
//     board's "sim/control.json") "IRRADIATING" with the delivered
//     dose rising between two reads, then "COMPLETE", each with its prompt
//     in the page;
//   node hl340_browser.mjs <base URL> silent
//     the control system's heartbeat silent: "ERROR" and its text as the
//     page's prompt.
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { run, screenshot, shown, waitFor, waitShown } from './browser_support.mjs';

const product = '/HL340';

// Waits until the console is in the state and its page shows the state's
// prompt (the page shows the operator's prompt, the state itself is read
// from the program).
async function waitState(session, page, state, prompt) {
  let last = null;
  await waitFor(`the state ${state} with the prompt "${prompt}" in the page`, async () => {
    last = [await session.readValue(`${product}/state`), await shown(page, `${product}/state_message`)];
    return last[0] === state && last[1] === prompt;
  }).catch((error) => {
    throw new Error(`${error.message}; state and page: ${JSON.stringify(last)}`);
  });
}

// A change to the simulated board, written whole as the board reads it.
function control(deviceRoot, json) {
  const file = join(deviceRoot, 'sim', 'control.json');
  writeFileSync(`${file}.new`, JSON.stringify(json));
  renameSync(`${file}.new`, file);
}

async function treatment(session, deviceRoot) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await waitState(session, page, 'READY', 'Press START when ready');
  await screenshot(page, 'hl340-ready.png');
  // The operator presses START and lets go once the console has taken it.
  control(deviceRoot, { 'hl340 panel': { press: 'start' } });
  await waitFor('START taken', async () => (await session.readValue(`${product}/state`)) !== 'READY');
  control(deviceRoot, { 'hl340 panel': { release: 'start' } });
  await waitState(session, page, 'IRRADIATING', 'Treatment in Progress');
  const dose = `${product}/dose/delivered_dose`;
  const first = await waitShown(page, dose, 'a dose', (n) => n >= 0);
  const second = await waitShown(page, dose, `more than ${first.text}`, (n) => n > first.number);
  console.log(`delivered dose ${first.text}, then ${second.text}`);
  await screenshot(page, 'hl340-irradiating.png');
  await waitState(session, page, 'COMPLETE', 'Treatment is complete');
  await screenshot(page, 'hl340-complete.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

async function silent(session) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await waitState(session, page, 'ERROR', 'TCS communication failure');
  await screenshot(page, 'hl340-silent-heartbeat.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ treatment, silent });
