// Helpers of the demo browser scripts under tests/products (run by
// tests/products/BrowserScript.h): headless Chromium through playwright-core
// of the browser application, every wait bounded.
//
//   import { run } from './browser_support.mjs';
//   await run({ scenario: async (b) => { const { page } = await b.openPage('/io/x.html'); ... } });

import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

// Every wait ends as soon as what it waits for is there; the bound is for a
// page that never gets there, and a loaded machine may take long to get there.
export const WAIT = 120000;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Saves a picture of the page in the folder QVA_SCREENSHOTS names, if any.
export async function screenshot(page, file, options = {}) {
  const dir = process.env.QVA_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ ...options, path: join(dir, file) });
}

// Each window of the workspace page takes its part of the page: none is
// left smaller than 200 × 150 pixels.
export async function expectSized(page) {
  const sizes = await page.evaluate(() =>
    [...document.querySelectorAll('iframe.x-frame')].map((f) => {
      const r = f.getBoundingClientRect();
      return { src: f.getAttribute('src'), width: Math.round(r.width), height: Math.round(r.height) };
    }),
  );
  console.log(`windows: ${JSON.stringify(sizes)}`);
  if (sizes.some((s) => s.width < 200 || s.height < 150)) throw new Error(`a window is too small: ${JSON.stringify(sizes)}`);
}

// Polls `fn` until it returns a truthy value, which it returns.
export async function waitFor(what, fn, ms = WAIT) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

export class BrowserSession {
  constructor(base, browser) {
    this.base = base;
    this.browser = browser;
  }

  // An IO's value as the program gives it over HTTP.
  async readValue(io) {
    return this.readField(`${io}/value`);
  }

  // A field of an IO ("/x/button/readonly") as the program gives it.
  async readField(path) {
    const response = await fetch(`${this.base}/io${path}.json`, { signal: AbortSignal.timeout(10000) });
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    return response.json();
  }

  // A page of the program; `problems` collects its script errors.
  async openPage(path) {
    const page = await this.browser.newPage({ viewport: { width: 1400, height: 1000 } });
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.setDefaultTimeout(WAIT);
    await page.goto(this.base + path, { timeout: WAIT });
    return { page, problems };
  }
}

// The text an IO's input shows in the page, null while it has none.
export async function shown(page, io) {
  return page.evaluate((path) => document.querySelector(`x-input[path="${path}"] input`)?.value ?? null, io);
}

// Waits until the IO's input shows a number that `test` accepts; returns it.
export async function waitShown(page, io, what, test) {
  let text = null;
  return waitFor(`${io} in the page showing ${what}`, async () => {
    text = await shown(page, io);
    const number = text === null || text === '' ? NaN : Number.parseFloat(text);
    return Number.isFinite(number) && test(number) ? { text, number } : null;
  }).catch((error) => {
    throw new Error(`${error.message}; the page shows ${JSON.stringify(text)}`);
  });
}

// Types a value into an IO's input in the page and sends it with Enter.
export async function enter(page, io, text) {
  await page.waitForFunction((p) => document.querySelector(`x-input[path="${p}"] input`)?.readOnly === false, io);
  const input = page.locator(`x-input[path="${io}"] input`);
  await input.fill(text);
  await input.press('Enter');
}

// Clicks an IO's button in a page or frame once it is enabled, and confirms
// when the button asks first.
export async function press(where, path) {
  await waitFor(`${path} enabled`, () => where.evaluate((p) => document.querySelector(`x-button[path="${p}"] button`)?.disabled === false, path));
  await where.locator(`x-button[path="${path}"] button`).click();
  if (await where.evaluate((p) => document.querySelector(`x-button[path="${p}"]`)?.getAttribute('confirm') === 'true', path))
    await where.locator('.x-confirm').click();
}

// Runs the scenario named on the command line (node <script> <base URL>
// <scenario> [arguments...]) and exits 0 when every step held.
export async function run(scenarios) {
  const [base, scenario, ...rest] = process.argv.slice(2);
  let browser;
  try {
    if (!scenarios[scenario]) throw new Error(`unknown scenario ${scenario}`);
    browser = await chromium.launch({
      executablePath: process.env.QVA_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      // A loaded machine has been seen to take over a minute to start it.
      timeout: WAIT,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    await scenarios[scenario](new BrowserSession(base, browser), ...rest);
    console.log(`${scenario}: passed`);
    await browser.close();
    process.exit(0);
  } catch (error) {
    console.error(`${scenario}: ${error.stack ?? error}`);
    await browser?.close().catch(() => {});
    process.exit(1);
  }
}
