// The login form in the browser against the real program on 127.0.0.1, on a
// device whose users file holds one user: a wrong password shows the form's
// error, a good login shows the user and leaves the token as a cookie, with
// which a setting that needs a login can be written. Every wait is bounded.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { generateKeyPairSync, pbkdf2Sync, randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const program = process.env.QVA_PROGRAM;
const webDir = process.env.QVA_WEB_DIR;
const browserPath = process.env.QVA_CHROMIUM ?? '/usr/bin/chromium';
// A missing program or browser fails the run.
const missing = !program || !webDir ? 'QVA_PROGRAM and QVA_WEB_DIR are not set' : !existsSync(browserPath) ? `chromium is not installed at ${browserPath}` : null;

const WAIT = 20000;
let root;
let qva;
let output = '';
let base;
let browser;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

async function waitFor(what, fn, ms = WAIT) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})\n--- program output ---\n${output.slice(-4000)}`);
    await sleep(100);
  }
}

const fetchBounded = (path, options = {}) => fetch(base + path, { ...options, signal: AbortSignal.timeout(10000) });

// The stored form of a password as the device keeps it.
function storedForm(password, iterations = 1000) {
  const salt = randomBytes(16);
  const hash = pbkdf2Sync(password, salt, iterations, 32, 'sha256');
  return `pbkdf2-sha256$${iterations}$${salt.toString('base64')}$${hash.toString('base64')}`;
}

before(async () => {
  if (missing) throw new Error(missing);
  root = mkdtempSync(join(tmpdir(), 'qva_login_e2e_'));
  for (const dir of ['root/config', 'root/.ssh', 'root/web', 'tmp', 'etc']) mkdirSync(join(root, dir), { recursive: true });
  cpSync(webDir, join(root, 'root/web'), { recursive: true });
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  writeFileSync(join(root, 'root/.ssh/id_rsa'), privateKey.export({ type: 'pkcs8', format: 'pem' }));
  writeFileSync(join(root, 'root/config/users_auth.json'), JSON.stringify({ users: [{ user_name: 'ann', id: 7, password: storedForm('annpass') }] }));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const config = join(root, 'root/config/login.xml');
  writeFileSync(config, `<root name="root" label="Login Test">\n  <am335x name="board"/>\n  <web_server>\n    <port value="${port}"/>\n  </web_server>\n</root>\n`);
  qva = spawn(program, ['--dir', root, config], { env: { ...process.env, QVA_ROOT: root }, stdio: ['ignore', 'pipe', 'pipe'] });
  qva.stdout.on('data', (d) => (output += d));
  qva.stderr.on('data', (d) => (output += d));
  await waitFor('the web server', async () => (await fetchBounded('/io/admin/authorization.html')).ok, 60000);
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    timeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  if (qva && qva.exitCode === null) {
    qva.kill('SIGINT');
    const ended = await Promise.race([new Promise((r) => qva.once('exit', () => r(true))), sleep(20000).then(() => false)]);
    if (!ended) qva.kill('SIGKILL');
  }
  if (root) rmSync(root, { recursive: true, force: true });
});

async function readValue(io, headers = {}) {
  const response = await fetchBounded(`/io${io}/value.json`, { headers });
  if (!response.ok) throw new Error(`${io}: ${response.status}`);
  return response.json();
}

test('a wrong password shows the form error; a good login shows the user and its token opens guarded settings', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.setDefaultTimeout(WAIT);
  await page.goto(`${base}/io/admin/authorization.html`, { timeout: WAIT });

  const name = page.locator('x-input[path="/admin/authorization/user_name"] input');
  const password = page.locator('x-input[path="/admin/authorization/password"] input');
  const login = page.locator('x-button[path="/admin/authorization/user_authorization_login"] button');
  await page.waitForFunction(() => document.querySelector('x-button[path="/admin/authorization/user_authorization_login"] button')?.disabled === false);
  await name.fill('ann');
  await name.press('Enter');
  await password.fill('wrong');
  await password.press('Enter');
  await login.click();
  const error = page.locator('.x-login-error');
  await error.waitFor({ state: 'visible' });
  assert.equal(await error.textContent(), 'Password is invalid');
  await page.screenshot({ path: join(root, 'login-error.png') });
  if (process.env.QVA_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.QVA_SCREENSHOT_DIR, 'login-error.png') });

  // Without a login the operation mode stays.
  const put = (cookie) =>
    fetchBounded('/io/admin/mode.json', { method: 'PUT', body: JSON.stringify({ value: 'product' }), headers: cookie ? { cookie } : {} });
  assert.equal((await put()).status, 500);
  assert.equal(await readValue('/admin/mode'), 'develop');

  await password.fill('annpass');
  await password.press('Enter');
  await login.click();
  const user = page.locator('.x-login-user');
  await user.waitFor({ state: 'visible' });
  assert.match(await user.textContent(), /Logged in as ann/);
  assert.equal(await error.isVisible(), false);
  if (process.env.QVA_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.QVA_SCREENSHOT_DIR, 'login-user.png') });

  const cookie = (await context.cookies(base)).find((c) => c.name === 'qva_token');
  assert.ok(cookie, 'the token is kept as a cookie');
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal((await put(`qva_token=${cookie.value}`)).status, 200);
  assert.equal(await readValue('/admin/mode'), 'product');
  assert.equal(output.includes(cookie.value), false, 'the token is in no log line');

  // A page loaded later shows the user from the cookie.
  const later = await context.newPage();
  await later.goto(`${base}/io/admin/authorization.html`, { timeout: WAIT });
  await later.locator('.x-login-user').waitFor({ state: 'visible' });
  assert.deepEqual(problems, []);
  await context.close();
});
