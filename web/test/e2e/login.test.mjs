// The login form in the browser against the real program on 127.0.0.1, on a
// device whose users file holds one user: a wrong password shows the form's
// error, a good login shows the user and leaves the token as a cookie, with
// which a setting that needs a login can be written. Every wait is bounded.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { generateKeyPairSync, pbkdf2Sync, randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Device, WAIT } from './device.mjs';

// The stored form of a password as the device keeps it.
function storedForm(password, iterations = 1000) {
  const salt = randomBytes(16);
  const hash = pbkdf2Sync(password, salt, iterations, 32, 'sha256');
  return `pbkdf2-sha256$${iterations}$${salt.toString('base64')}$${hash.toString('base64')}`;
}

// The device's signing key and its one user.
function writeUsers(root) {
  mkdirSync(join(root, 'root/.ssh'), { recursive: true });
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  writeFileSync(join(root, 'root/.ssh/id_rsa'), privateKey.export({ type: 'pkcs8', format: 'pem' }));
  writeFileSync(join(root, 'root/config/users_auth.json'), JSON.stringify({ users: [{ user_name: 'ann', id: 7, password: storedForm('annpass') }] }));
}

const device = new Device({
  config: `<root name="root" label="Login Test">\n  <am335x name="board"/>\n  <web_server>\n    <port value="PORT"/>\n  </web_server>\n</root>\n`,
  prepare: writeUsers,
});
const fetchBounded = (path, options) => device.fetch(path, options);

before(() => device.start());
after(() => device.stop());

const readValue = (io) => device.read(io);

test('a wrong password shows the form error; a good login shows the user and its token opens guarded settings', async () => {
  const context = await device.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.setDefaultTimeout(WAIT);
  await page.goto(`${device.base}/io/admin/authorization.html`, { timeout: WAIT });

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
    if (process.env.QVA_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.QVA_SCREENSHOT_DIR, 'login-error.png') });

  // Without a login the operation mode stays.
  const put = (cookie) =>
    fetchBounded('/io/admin/mode.json', { method: 'PUT', body: JSON.stringify({ value: 'product' }), headers: cookie ? { cookie } : {} });
  assert.equal((await put()).status, 403);
  assert.equal(await readValue('/admin/mode'), 'develop');

  await password.fill('annpass');
  await password.press('Enter');
  await login.click();
  const user = page.locator('.x-login-user');
  await user.waitFor({ state: 'visible' });
  assert.match(await user.textContent(), /Logged in as ann/);
  assert.equal(await error.isVisible(), false);
  if (process.env.QVA_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.QVA_SCREENSHOT_DIR, 'login-user.png') });

  const cookie = (await context.cookies(device.base)).find((c) => c.name === 'qva_token');
  assert.ok(cookie, 'the token is kept as a cookie');
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal((await put(`qva_token=${cookie.value}`)).status, 200);
  assert.equal(await readValue('/admin/mode'), 'product');
  assert.equal(device.output.includes(cookie.value), false, 'the token is in no log line');

  // A page loaded later shows the user from the cookie.
  const later = await context.newPage();
  await later.goto(`${device.base}/io/admin/authorization.html`, { timeout: WAIT });
  await later.locator('.x-login-user').waitFor({ state: 'visible' });
  assert.deepEqual(problems, []);
  await context.close();
});
