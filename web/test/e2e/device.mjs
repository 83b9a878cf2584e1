// The real program in a device root of its own, on 127.0.0.1, with the built
// browser application, and headless Chromium to look at its pages. Every
// wait is bounded. A missing program, application or browser is an error.
//
// QVA_PROGRAM names the built program, QVA_WEB_DIR the built browser
// application; pictures go to QVA_SCREENSHOT_DIR, else to "screenshots"
// beside QVA_SCREENSHOT.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const WAIT = 30000;
export const checkout = join(dirname(fileURLToPath(import.meta.url)), '../../..');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function screenshotDir() {
  const dir = process.env.QVA_SCREENSHOT_DIR ?? (process.env.QVA_SCREENSHOT ? join(dirname(process.env.QVA_SCREENSHOT), 'screenshots') : join(checkout, 'build/screenshots'));
  mkdirSync(dir, { recursive: true });
  return dir;
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The stub image of a PRU firmware: the simulated board runs the stand-in
// that its header names.
function stubFirmware(name) {
  const header = Buffer.alloc(4 + 28);
  header.write('FSIM', 0, 'latin1');
  header.write(name.slice(0, 27), 4, 'latin1');
  return header;
}

export class Device {
  // config: the configuration text, with PORT where the web server's port
  // goes; machine: the simulated board's settings; firmware: image names;
  // prepare: called with the device root before the program starts, to
  // write files of the test's own.
  constructor({ config, machine, firmware = [], prepare }) {
    Object.assign(this, { config, machine, firmware, prepare, output: '' });
  }

  async start() {
    const program = process.env.QVA_PROGRAM;
    const webDir = process.env.QVA_WEB_DIR;
    const browserPath = process.env.QVA_CHROMIUM ?? '/usr/bin/chromium';
    assert.ok(program && existsSync(program), 'QVA_PROGRAM names the built program');
    assert.ok(webDir && existsSync(webDir), 'QVA_WEB_DIR names the built browser application');
    assert.ok(existsSync(browserPath), `${browserPath} is installed`);
    this.root = mkdtempSync(join(tmpdir(), 'qva_web_tables_'));
    for (const dir of ['root/config', 'root/reports/session', 'root/web', 'root/bin', 'tmp', 'etc', 'sim']) mkdirSync(join(this.root, dir), { recursive: true });
    cpSync(webDir, join(this.root, 'root/web'), { recursive: true });
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    writeFileSync(join(this.root, 'root/config/system.xml'), this.config.replace('PORT', String(port)));
    if (this.machine) writeFileSync(join(this.root, 'sim/machine.json'), this.machine);
    for (const name of this.firmware) {
      writeFileSync(join(this.root, `root/bin/${name}_app.bin`), stubFirmware(name));
      writeFileSync(join(this.root, `root/bin/${name}_data.bin`), Buffer.alloc(4));
    }
    this.prepare?.(this.root);
    this.process = spawn(program, ['--dir', join(this.root, 'root/config'), 'system.xml'], { cwd: this.root, env: { ...process.env, QVA_ROOT: this.root }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.on('data', (d) => (this.output = (this.output + d).slice(-200000)));
    this.process.stderr.on('data', (d) => (this.output = (this.output + d).slice(-200000)));
    await this.waitFor('the web server', async () => (await this.fetch('/io/index.html')).ok, 90000);
    this.browser = await chromium.launch({
      executablePath: browserPath,
      headless: true,
      timeout: 60000,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  }

  async stop() {
    await this.browser?.close();
    if (this.process && this.process.exitCode === null) {
      const ended = new Promise((r) => this.process.once('exit', () => r(true)));
      this.process.kill('SIGINT');
      if (!(await Promise.race([ended, sleep(20000).then(() => false)]))) this.process.kill('SIGKILL');
    }
    if (this.root) rmSync(this.root, { recursive: true, force: true });
  }

  // Polls until the function answers something truthy, at most `ms`.
  async waitFor(what, fn, ms = WAIT) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
      try {
        last = await fn();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})\n--- program output ---\n${this.output.slice(-4000)}`);
      await sleep(100);
    }
  }

  fetch(path, options = {}) {
    return fetch(this.base + path, { ...options, signal: AbortSignal.timeout(20000) });
  }

  async read(io) {
    const response = await this.fetch(`/io${io}/value.json`);
    if (!response.ok) throw new Error(`${io}: ${response.status}`);
    return response.json();
  }

  async write(io, value) {
    const response = await this.fetch(`/io${io}/value.json`, { method: 'PUT', body: JSON.stringify(value) });
    assert.equal(response.status, 200, `PUT of ${io}`);
  }

  // A page with everything that went wrong on it recorded; with
  // `failedRequests`, also the requests that got no answer at all.
  async open(path, viewport = { width: 1400, height: 900 }, { failedRequests = false } = {}) {
    const page = await this.browser.newPage({ viewport, acceptDownloads: true });
    const problems = [];
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    if (failedRequests) page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('response', (r) => r.status() >= 400 && problems.push(`status ${r.status()}: ${r.url()}`));
    page.setDefaultTimeout(WAIT);
    await page.goto(this.base + path, { timeout: WAIT });
    return { page, problems };
  }
}

export function shipped(file) {
  return readFileSync(join(checkout, file), 'utf8');
}

// The texts of an "x-table" row's cells in view, by column name; null while
// the row is not drawn.
export async function rowTexts(page, row) {
  return page.evaluate((row) => {
    const table = document.querySelector('x-table');
    const element = table.querySelector(`.x-table-row[data-row="${row}"]:not([hidden])`);
    if (!element) return null;
    const names = [...table.querySelectorAll('.x-table-head .x-table-name')].map((n) => n.textContent);
    const cells = [...element.children].slice(2).map((c) => c.textContent);
    return Object.fromEntries(names.map((n, i) => [n, cells[i]]));
  }, row);
}

// Whether an "x-table" row is drawn inside the grid's visible area.
export async function rowInView(page, row) {
  return page.evaluate((row) => {
    const table = document.querySelector('x-table');
    const element = table.querySelector(`.x-table-row[data-row="${row}"]:not([hidden])`);
    if (!element) return false;
    const box = element.getBoundingClientRect();
    const view = table.querySelector('.x-table-scroll').getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
  }, row);
}
