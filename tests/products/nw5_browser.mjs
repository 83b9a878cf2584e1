// The NW5 demo's pages in headless Chromium, for
// tests/products/nw5_browser_test.cpp, which starts the program and changes
// the simulated board between the runs.
//   node nw5_browser.mjs <base URL> board <UART address> [screenshot file]
//   node nw5_browser.mjs <base URL> loopback <pass|fail> [screenshot file]
// Exits 0 when every step held; every wait is bounded.

import { run, sleep, waitFor, waitShown } from './browser_support.mjs';

const NW5 = '/nw5';
const LOOPBACK = `${NW5}/loop/loopback_test`;

// What the IO's input, or else its state tag, shows in the page.
async function shownText(page, io) {
  return page.evaluate((path) => {
    const input = document.querySelector(`x-input[path="${path}"] input`);
    if (input) return input.value.trim();
    return document.querySelector(`x-state-tag[path="${path}"]`)?.textContent.trim() ?? null;
  }, io);
}

// "UART Address" on its page shows the address; the board's page shows
// "Primary Dose" at the source meter's 3 uA as 3000 nA.
async function board(session, address, screenshot) {
  const uart = await session.openPage(`/io${NW5}/uart_address.html`);
  const io = `${NW5}/uart_address`;
  await waitFor(`"UART Address" showing ${address}`, async () => (await shownText(uart.page, io)) === address).catch(async (error) => {
    throw new Error(`${error.message}; the page shows ${JSON.stringify(await shownText(uart.page, io))}`);
  });
  if (!(await uart.page.evaluate(() => document.body.innerText)).includes('UART Address')) throw new Error('no "UART Address" in its page');
  if (screenshot) {
    await sleep(1000);
    await uart.page.screenshot({ path: screenshot.replace(/\.png$/, '-uart-address.png'), fullPage: true });
  }
  const { page, problems } = await session.openPage(`/io${NW5}.html`);
  if (!(await page.evaluate(() => document.body.innerText)).includes('Primary Dose')) throw new Error('no "Primary Dose" in the page');
  await waitShown(page, `${NW5}/adc/channels1`, '3000 nA', (dose) => Math.abs(dose - 3000) < 5);
  if (screenshot) {
    await sleep(1000);
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  if (problems.length || uart.problems.length) throw new Error([...problems, ...uart.problems].join('\n'));
  await uart.page.close();
  await page.close();
}

// "Fiber Loop: Fiber Loopback" of the board's page (its start, which the
// loop's own page links to the test's page without) ends in the result,
// which the page's state tag then shows.
async function loopback(session, result, screenshot) {
  const { page, problems } = await session.openPage(`/io${NW5}.html`);
  const before = await session.readValue(`${LOOPBACK}/state`);
  if (before === result) throw new Error(`the test reads ${result} before it ran`);
  await waitFor('the start of "Fiber Loopback"', () =>
    page.evaluate((path) => {
      const button = document.querySelector(`x-button[path="${path}/start_button"] button`);
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }, LOOPBACK),
  );
  // The click reaches the program over the live-data link, so the first
  // reads can still give the end of the run before: only an end that
  // follows a change of state is this run's.
  let changed = false;
  const state = await waitFor('the end of "Fiber Loopback"', async () => {
    const now = await session.readValue(`${LOOPBACK}/state`);
    changed ||= now !== before;
    return changed && (now === 'pass' || now === 'fail') ? now : null;
  });
  const message = await session.readValue(`${LOOPBACK}/message`);
  if (state !== result) throw new Error(`"Fiber Loopback" ended ${state} (${message})`);
  await waitFor(`the page showing ${result}`, async () => (await shownText(page, `${LOOPBACK}/state`)) === result).catch(async (error) => {
    throw new Error(`${error.message}; the page shows ${JSON.stringify(await shownText(page, `${LOOPBACK}/state`))}`);
  });
  if (!(await page.evaluate(() => document.body.innerText)).includes('Fiber Loopback'))
    throw new Error('no "Fiber Loopback" in the page');
  console.log(`Fiber Loopback: ${state} (${message})`);
  if (screenshot) {
    await sleep(1000);
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ board, loopback });
