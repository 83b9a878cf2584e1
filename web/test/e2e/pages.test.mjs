// The browser application end to end: the real program on 127.0.0.1 with a
// device root of its own and a small configuration, its pages in headless
// Chromium. Every wait is bounded.
//
// QVA_PROGRAM names the built program, QVA_WEB_DIR the built browser
// application; QVA_SCREENSHOT, when set, receives a picture of a node page.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Device, WAIT, sleep } from './device.mjs';

const device = new Device({
  config: `<root name="root" label="Page Test">
  <am335x name="board"/>
  <web_server>
    <port value="PORT"/>
  </web_server>
  <component name="bench" label="Bench">
    <analog_io name="dose" label="Dose" units="mGy" format=".3f" value="1"/>
    <analog_io name="fixed" label="Fixed" value="5" readonly="true"/>
    <test name="selftest" label="Self Test"/>
  </component>
</root>
`,
  prepare: (root) => writeWorkspaces(root),
});
const fetchBounded = (path, options) => device.fetch(path, options);
const readValue = (io) => device.read(io);
const writeValue = (io, value) => device.write(io, value);
const waitFor = (what, fn, ms) => device.waitFor(what, fn, ms);
const openPage = (path) => device.open(path, undefined, { failedRequests: true });

// The files of one workspace in the form the program writes them: a row
// split at 75 over two column splits at 50, each of two windows.
function writeWorkspaces(dir) {
  const folder = join(dir, 'root/config/workspaces');
  mkdirSync(folder, { recursive: true });
  const win = (url, title, icon) => ({ hidden: false, icon, title, url });
  const column = (first, second) => ({ direction: 'column', first, hidden: false, scale: 50.0, second });
  const layout = {
    nodes: {
      direction: 'row',
      first: column(win('/io/bench/dose', 'Dose', 'modal'), win('/io/bench', 'Bench', 'modal')),
      hidden: false,
      scale: 75.0,
      second: column(win('/io/log/window', 'Log', 'citation'), win('/io/notifications/window', 'Notifications', 'notifications')),
    },
  };
  writeFileSync(join(folder, 'bench_workspace.json'), JSON.stringify(layout));
  const common = {
    windows: [{ id: 'window', ...win('/io/log/window', 'Log', 'citation') }],
    workspaces: [
      { icon: 'control', id: 'bench_workspace', owner: 'qva', title: 'Bench', url: '/root/config/workspaces/bench_workspace.json' },
      { icon: 'cog', id: 'other_workspace', owner: 'qva', title: 'Other', url: '/root/config/workspaces/other.json' },
    ],
  };
  writeFileSync(join(folder, 'workspace_common.json'), JSON.stringify(common));
}

before(() => device.start());
after(() => device.stop());

test('the bundles are served compressed and a node page loads with no error and no failed request', async () => {
  const main = await fetchBounded('/root/web/main.js.gz');
  assert.equal(main.status, 200);
  assert.equal(main.headers.get('content-type'), 'text/javascript');
  assert.equal(main.headers.get('content-encoding'), 'gzip');
  assert.match(await main.text(), /customElements/);
  const index = await fetchBounded('/root/web');
  assert.equal(index.status, 200);
  assert.match(await index.text(), /url=\/io/);

  const { page, problems } = await openPage('/io/bench.html');
  await page.locator('x-input[path="/bench/dose"] input').waitFor();
  // The stylesheet is in (the kit's dark theme), the icon font came.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(37, 42, 49)');
  await page.waitForFunction(() => document.fonts.check('16px "blueprint-icons-16"'));
  await sleep(1000);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a value changed on the device shows in the page in its format', async () => {
  const { page } = await openPage('/io/bench.html');
  const input = page.locator('x-input[path="/bench/dose"] input');
  await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.value === '1.000');
  await writeValue('/bench/dose', 2.5);
  await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.value === '2.500');
  assert.equal(await input.inputValue(), '2.500');
  await page.close();
});

test('a value typed into a writable input reaches the device; a read-only one cannot be edited', async () => {
  const { page } = await openPage('/io/bench.html');
  const input = page.locator('x-input[path="/bench/dose"] input');
  await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.readOnly === false);
  await input.fill('7.25');
  await input.press('Enter');
  await waitFor('the typed value on the device', async () => (await readValue('/bench/dose')) === 7.25);
  await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.value === '7.250');

  const fixed = page.locator('x-input[path="/bench/fixed"] input');
  await fixed.waitFor();
  assert.equal(await fixed.isEditable(), false);
  await fixed.press('Backspace').catch(() => {});
  await fixed.press('9').catch(() => {});
  await fixed.press('Enter').catch(() => {});
  await sleep(1000);
  assert.equal(await readValue('/bench/fixed'), 5);
  await page.close();
});

test('a press of a button reaches the device and its handler runs', async () => {
  // The test's start button, on its own page: its press runs the test.
  const { page } = await openPage('/io/bench/selftest/start_button.html');
  assert.equal(await readValue('/bench/selftest/state'), 'untested');
  const start = page.locator('x-button[path="/bench/selftest/start_button"] button');
  await page.waitForFunction(() => document.querySelector('x-button[path="/bench/selftest/start_button"] button')?.disabled === false);
  await start.click();
  await waitFor('the test run that the press started', async () => (await readValue('/bench/selftest/state')) === 'pass');
  await page.close();
});

test('the page speaks the live-data protocol over one WebSocket with the subprotocol "json"', async () => {
  const page = await device.browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const requests = [];
  const responses = [];
  cdp.on('Network.webSocketWillSendHandshakeRequest', (e) => requests.push(e.request.headers));
  cdp.on('Network.webSocketHandshakeResponseReceived', (e) => responses.push(e.response));
  const frames = [];
  page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(String(f.payload))));
  await page.goto(`${device.base}/io/bench.html`, { timeout: WAIT });
  await waitFor('an update on the page connection', () => frames.some((f) => f.startsWith('{"event": "update"')));
  const header = (headers, name) => Object.entries(headers).find(([k]) => k.toLowerCase() === name)?.[1];
  assert.equal(requests.length, 1);
  assert.equal(header(requests[0], 'sec-websocket-protocol'), 'json');
  assert.equal(responses[0].status, 101);
  assert.equal(header(responses[0].headers, 'sec-websocket-protocol'), 'json');
  await page.close();
});

test('with the "mpack" protocol, a typed value goes as MessagePack over a second connection', async () => {
  const select = '/web_server/js_file_manager/data_protocol';
  await writeValue(`${select}/data_protocol_mpack`, true);
  await waitFor('the protocol switch', async () => (await readValue(select)) === 'data_protocol_mpack');
  try {
    const page = await device.browser.newPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    const answered = [];
    cdp.on('Network.webSocketHandshakeResponseReceived', (e) => answered.push(Object.entries(e.response.headers).find(([k]) => k.toLowerCase() === 'sec-websocket-protocol')?.[1]));
    const binary = [];
    page.on('websocket', (ws) => ws.on('framesent', (f) => typeof f.payload !== 'string' && binary.push(f.payload)));
    await page.goto(`${device.base}/io/bench.html`, { timeout: WAIT });
    assert.equal(await page.evaluate(() => window.dataProtocol), 'mpack');
    await waitFor('both connections', () => answered.length === 2);
    assert.deepEqual([...answered].sort(), ['json', 'mpack']);

    const input = page.locator('x-input[path="/bench/dose"] input');
    await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.readOnly === false);
    await input.fill('4.5');
    await input.press('Enter');
    await waitFor('the value written over MessagePack', async () => (await readValue('/bench/dose')) === 4.5);
    assert.ok(binary.some((b) => b.includes('set')), 'the set went as a binary frame');
    // Updates still come over the JSON connection.
    await writeValue('/bench/dose', 6);
    await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.value === '6.000');
    await page.close();
  } finally {
    await writeValue(`${select}/data_protocol_json`, true);
  }
});

test('a node page as a person sees it', async () => {
  const { page, problems } = await openPage('/io/bench/dose.html');
  await page.locator('figure .u-wrap').waitFor();
  await writeValue('/bench/dose', 3.5);
  await page.waitForFunction(() => document.querySelector('x-input[path="/bench/dose"] input')?.value === '3.500');
  if (process.env.QVA_SCREENSHOT) await page.screenshot({ path: process.env.QVA_SCREENSHOT });
  assert.deepEqual(problems, []);
  await page.close();
});

test('states show their text, not raw numbers: an interlock in fault, permits granted', async () => {
  const { page, problems } = await openPage('/io/bench.html');
  await page.locator('x-drawer-button[path="/interlocks"] > button').click();
  // Every section of the drawer opened, so that every state tag in it shows.
  await page.evaluate(() => {
    for (const details of document.querySelectorAll('x-drawer-button[path="/interlocks"] details')) details.open = true;
  });
  const reset = 'x-drawer-button[path="/interlocks"] x-state-tag[path="/admin/reset_interlock"] .bp5-tag';
  // The restart interlock is in fault after every start.
  await page.waitForFunction((s) => document.querySelector(s)?.title === 'Reset Detected: Fault', reset);
  const tags = await page.evaluate(() =>
    [...document.querySelectorAll('x-drawer-button[path="/interlocks"] x-state-tag')].map((t) => ({
      path: t.getAttribute('path'),
      title: t.querySelector('.bp5-tag')?.title ?? '',
      text: t.textContent.trim(),
      shown: t.getBoundingClientRect().width > 0,
    })),
  );
  assert.ok(tags.filter((t) => t.shown).length >= 2, JSON.stringify(tags));
  for (const tag of tags) {
    assert.doesNotMatch(tag.title, /: -?\d+$/, `${tag.path} shows a raw number`);
    assert.doesNotMatch(tag.text, /^-?\d+$/, `${tag.path} shows a raw number`);
  }
  const permits = tags.filter((t) => t.path.endsWith('/write_permit') && t.text);
  assert.ok(permits.length > 0, JSON.stringify(tags));
  for (const permit of permits) assert.equal(permit.text, 'Granted', permit.path);
  if (process.env.QVA_SCREENSHOT) await page.screenshot({ path: process.env.QVA_SCREENSHOT.replace(/\.png$/, '') + '-interlocks.png' });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the workspace view shows the top bar and the layout of a workspace', async () => {
  const { page, problems } = await openPage('/io/workspace');
  await page.locator('workspace .x-workspace-tab').first().waitFor();
  const tabs = await page.locator('workspace .x-workspace-tab').allTextContents();
  assert.deepEqual(tabs.map((t) => t.trim()), ['Bench', 'Other']);
  // Two splits of two windows each inside the row split, each window a frame of its page.
  await page.waitForFunction(() => document.querySelectorAll('workspace iframe.x-frame').length === 4);
  const frames = await page.locator('workspace iframe.x-frame').evaluateAll((list) => list.map((f) => f.getAttribute('src')));
  assert.deepEqual(frames, ['/io/bench/dose', '/io/bench', '/io/log/window', '/io/notifications/window']);
  assert.equal(await page.locator('workspace .x-split').count(), 3);
  await page.frameLocator('iframe[src="/io/bench/dose"]').locator('x-input[path="/bench/dose"] input').waitFor();
  if (process.env.QVA_SCREENSHOT) await page.screenshot({ path: process.env.QVA_SCREENSHOT.replace(/\.png$/, '') + '-workspace.png' });
  assert.deepEqual(problems, []);
  await page.close();
});
