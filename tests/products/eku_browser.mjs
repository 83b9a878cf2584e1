// The EKU demo's page in headless Chromium, for
// tests/products/eku_browser_test.cpp, which starts the program.
//   node eku_browser.mjs <base URL> eku <screenshot file>
// Exits 0 when every step held; every wait is bounded.

import { run, shown, waitFor } from './browser_support.mjs';

// The text of a pair's state tag in the page.
async function stateShown(page, pair) {
  return page.evaluate(
    (path) => document.querySelector(`x-state-tag[path="${path}"]`)?.textContent.trim() ?? null,
    `/eku/${pair}/state`,
  );
}

async function eku(session, screenshot) {
  const { page, problems } = await session.openPage('/io/eku.html');
  await page.waitForSelector('text=Hard Interlocks');
  await page.waitForSelector('text=Soft Interlocks');

  // "Room Selected" steps through its values between reads.
  const rooms = new Set();
  await waitFor('every room 0 to 3 in the page', async () => {
    const text = await shown(page, '/eku/room_selected');
    if (text !== null && text !== '') rooms.add(Number.parseFloat(text));
    return rooms.size === 4;
  });

  // A pair follows its relay: hard 0 shows both "open" and "closed", and its
  // contact A's input changes with it.
  const states = new Set();
  await waitFor('hard 0 open and closed in the page', async () => {
    const text = await stateShown(page, 'hard_0');
    if (text) states.add(text);
    return states.has('open') && states.has('closed');
  });
  const contact = (pair, sense) =>
    page.evaluate((path) => document.querySelector(`x-digital[path="${path}"] input`)?.checked ?? null, `/eku/${pair}/${sense}`);
  await waitFor('contact A of hard 0 matching its state', async () => {
    const state = await stateShown(page, 'hard_0');
    const a = await contact('hard_0', 'sense_a');
    return (state === 'closed' && a === true) || (state === 'open' && a === false);
  });

  // Hard interlock 2 has its B contact welded open: "fault" while closed.
  await waitFor('hard 2 in fault in the page', async () => (await stateShown(page, 'hard_2')) === 'fault');
  await waitFor('the weld-detect interlock of hard 2 in fault', async () => (await session.readValue('/eku/hard_2/weld_detect_interlock')) === 1);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();

  // The pair's own page shows its interlock. It is not latched: it clears
  // while the relay is open (5 s of every 25), so the page may come up
  // showing 0 and must follow it live to 1 (the tag's attribute stays as
  // the page was made).
  const pair = await session.openPage('/io/eku/hard_2.html');
  await waitFor('the weld-detect interlock of hard 2 live in its page', () =>
    pair.page.evaluate(() => document.querySelector('x-state-tag[path="/eku/hard_2/weld_detect_interlock"]')?.field('value') === 1),
  );
  if (pair.problems.length) throw new Error(pair.problems.join('\n'));
  await pair.page.close();
}

await run({ eku });
