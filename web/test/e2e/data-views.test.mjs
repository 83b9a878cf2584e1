// Tables, lists and files in the browser, against the real program running
// the shipped EV370 demo (its 128-channel acquisition table) on 127.0.0.1,
// with a bench of a vector IO and a file upload added to it.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Device, rowInView, rowTexts, screenshotDir, shipped } from './device.mjs';

const ACQUISITION = '/ev370/adc/data_acquisition';
let device;
let pictures;

before(async () => {
  const config = shipped('config/ev370_micro.xml');
  assert.ok(config.includes('<port value="8080"/>'), 'the demo serves on 8080');
  const bench = `  <component name="bench" label="Bench">
    <analog_vector_io name="gains" label="Gains" value="1.5,2"/>
    <upload_io name="points_upload" label="Control Points">
      <target value="/root/config/points.csv"/>
      <accept value=".csv"/>
    </upload_io>
  </component>
</root>`;
  device = new Device({ config: config.replace('<port value="8080"/>', '<port value="PORT"/>').replace('</root>', bench), machine: shipped('config/ev370_micro.machine.json'), firmware: ['ev370_micro_pru0'] });
  await device.start();
  pictures = screenshotDir();
  // Acquisitions start at the press of Collect, not at a trigger.
  await device.write(`${ACQUISITION}/start_trigger/enabled`, false);
});

after(async () => {
  await device?.stop();
});

// Collects `count` rows and waits until the table holds them.
async function collect(count) {
  await device.write(`${ACQUISITION}/buffer_size`, count);
  await device.write(`${ACQUISITION}/collect_button`, true);
  await device.waitFor(`${count} samples`, async () => (await device.read(`${ACQUISITION}/sample_count`)) === count && (await device.read(`${ACQUISITION}/active`)) === false, 120000);
}

test('the Data Acquisition page of the EV370 demo collects and shows its rows with channel columns', async () => {
  const { page, problems } = await device.open(`/io${ACQUISITION}`);
  await page.locator('x-table .x-table-head .x-table-name').first().waitFor();
  await collect(200);
  await page.waitForFunction(() => document.querySelector('x-table .x-table-count')?.textContent.startsWith('200 rows'));
  const names = await page.locator('x-table .x-table-head .x-table-name').allTextContents();
  assert.deepEqual(names.slice(0, 4), ['time', 'channel_sum', 'channel_1', 'channel_2']);
  const units = await page.locator('x-table .x-table-head .x-table-unit').allTextContents();
  assert.deepEqual(units.slice(0, 3), ['s', 'nA', 'nA']);
  // 129 channels and the time: the columns in view are a part of them.
  assert.match(await page.locator('x-table .x-table-count').textContent(), /^200 rows · 130 columns$/);
  await page.waitForFunction(() => document.querySelector('x-table .x-table-row[data-row="0"]')?.children[2].textContent === '0');
  const first = await rowTexts(page, 0);
  // The demo's beam: 100 nA over 12 inputs, about 3008 nA in all.
  assert.ok(Math.abs(Number(first.channel_sum) - 3008) < 150, `channel_sum ${first.channel_sum}`);
  const second = await rowTexts(page, 1);
  assert.equal(Number(second.time), await device.read(`${ACQUISITION}/sample_period`));
  await page.screenshot({ path: join(pictures, 'data-acquisition.png') });

  // The table's channels, each against the time column, from the same rows.
  await page.getByRole('button', { name: 'Plot' }).click();
  await page.locator('x-table x-table-figure .u-wrap canvas').waitFor();
  await page.waitForFunction(() => document.querySelector('x-table-figure')?.figure?.chart?.data[0].length === 200);
  const plot = await page.evaluate(() => {
    const { chart } = document.querySelector('x-table-figure').figure;
    return { series: chart.series.length, first: chart.series[1].label, bottom: chart.axes[0].label, sum: chart.data[1][0] };
  });
  assert.deepEqual({ ...plot, sum: undefined }, { series: 130, first: 'channel_sum', bottom: 'time (s)', sum: undefined });
  assert.ok(Math.abs(plot.sum - Number(first.channel_sum)) < 0.01);
  await page.screenshot({ path: join(pictures, 'data-acquisition-plot.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a 10,000-row table scrolls to its last row; a chunk is repainted in the first frame after it arrives', async (t) => {
  const { page, problems } = await device.open(`/io${ACQUISITION}`);
  await page.locator('x-table .x-table-head .x-table-name').first().waitFor();
  // Frames are counted from here; each arrival and each paint notes the frame.
  await page.evaluate(() => {
    window.frameCount = 0;
    const tick = () => {
      window.frameCount++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.arrivals = [];
    window.paints = [];
    const table = document.querySelector('x-table');
    table.addEventListener('x-table-rows', (e) => window.arrivals.push({ frame: window.frameCount, ...e.detail }));
    table.addEventListener('x-table-paint', (e) => window.paints.push({ frame: window.frameCount, ...e.detail }));
  });
  await collect(10000);
  await page.waitForFunction(() => {
    const table = document.querySelector('x-table');
    return table.model.rowCount === 10000 && table.model.rows.filter(Boolean).length === 10000;
  }, null, { timeout: 120000 });

  const { arrivals, paints } = await page.evaluate(() => ({ arrivals: window.arrivals, paints: window.paints }));
  const chunkPaints = paints.filter((p) => p.arrived !== null && p.ranges.length);
  assert.ok(chunkPaints.length > 0, 'chunks arrived while the page was open');
  assert.ok(chunkPaints.some((p) => p.painted.length + p.fresh.length > 0), 'rows in view were painted from a chunk');
  const times = [];
  const paintTimes = [];
  for (const paint of chunkPaints) {
    const arrival = arrivals.find((a) => a.arrived === paint.arrived);
    assert.ok(arrival, 'each painted chunk was seen arriving');
    assert.ok(paint.frame - arrival.frame <= 1, `a chunk painted ${paint.frame - arrival.frame} frames after it arrived`);
    // Only rows of the chunks that came are written again.
    for (const row of paint.painted) assert.ok(paint.ranges.some(([first, last]) => row >= first && row <= last), `row ${row} is in no chunk that came`);
    times.push(paint.end - paint.arrived);
    paintTimes.push(paint.end - paint.start);
  }
  const summary = (list) => {
    list.sort((a, b) => a - b);
    return `median ${list[Math.floor(list.length / 2)].toFixed(2)} ms, longest ${list[list.length - 1].toFixed(2)} ms`;
  };
  t.diagnostic(`${times.length} chunks: arrival to painted rows ${summary(times)}; the paint itself ${summary(paintTimes)}`);

  // Through the table in 40 steps, a frame for each, to the last row: each
  // step paints the rows that came into view.
  const steps = await page.evaluate(async () => {
    const table = document.querySelector('x-table');
    const scroller = table.querySelector('.x-table-scroll');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const times = [];
    for (let step = 1; step <= 40; step++) {
      scroller.scrollTop = (scroller.scrollHeight * step) / 40;
      await frame();
      const paint = table.paints[table.paints.length - 1];
      if (paint.fresh.length) times.push(paint.end - paint.start);
    }
    return times;
  });
  assert.ok(steps.length >= 30, `${steps.length} scroll steps painted rows`);
  t.diagnostic(`scrolling a 10,000 x 130 table in 40 steps: ${steps.length} paints of the rows that came into view, ${summary(steps)}`);
  // The sample time in single precision: 9999 periods of 1 ms.
  await page.waitForFunction(() => Math.abs(Number(document.querySelector('x-table .x-table-row[data-row="9999"]:not([hidden])')?.children[2].textContent) - 9.999) < 1e-5);
  assert.ok(await rowInView(page, 9999));
  const last = await rowTexts(page, 9999);
  assert.ok(Math.abs(Number(last.channel_sum) - 3008) < 150, `channel_sum ${last.channel_sum}`);
  const rowsInDocument = await page.locator('x-table .x-table-row:not([hidden])').count();
  assert.ok(rowsInDocument < 100, `${rowsInDocument} rows in the document`);
  await page.screenshot({ path: join(pictures, 'table-10000-rows-end.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the table follows "focus_row" and marks the highlighted rows', async () => {
  const { page, problems } = await device.open(`/io${ACQUISITION}`);
  await page.waitForFunction(() => document.querySelector('x-table .x-table-count')?.textContent.startsWith('10,000 rows'));
  await device.write(`${ACQUISITION}/config/focus_row`, 5000);
  await page.waitForFunction(() => document.querySelector('x-table .x-table-row.x-focus:not([hidden])')?.dataset.row === '5000');
  await device.waitFor('row 5000 in view', () => rowInView(page, 5000));
  await device.write(`${ACQUISITION}/config/highlight_row_begin`, 4995);
  await device.write(`${ACQUISITION}/config/highlight_row_end`, 5003);
  await device.write(`${ACQUISITION}/config/highlight_enabled`, true);
  await page.waitForFunction(() => document.querySelectorAll('x-table .x-table-row.x-highlight:not([hidden])').length === 8);
  const marked = await page.locator('x-table .x-table-row.x-highlight:not([hidden])').evaluateAll((rows) => rows.map((r) => Number(r.dataset.row)).sort((a, b) => a - b));
  assert.deepEqual(marked, [4995, 4996, 4997, 4998, 4999, 5000, 5001, 5002]);
  // Another focus row scrolls again.
  await device.write(`${ACQUISITION}/config/focus_row`, 120);
  await device.waitFor('row 120 in view', () => rowInView(page, 120));
  await device.write(`${ACQUISITION}/config/focus_row`, 5000);
  await device.waitFor('row 5000 in view again', () => rowInView(page, 5000));
  await page.screenshot({ path: join(pictures, 'table-focus-row.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the inbox lists a posted notification, and marking it read works', async () => {
  await device.write('/notifications/test_message_button', true);
  await device.waitFor('the test notifications', async () => (await device.read('/notifications/unread_count')) >= 6);
  const { page, problems } = await device.open('/io/notifications');
  const rows = page.locator('x-vector-table tbody tr');
  await page.waitForFunction(() => [...document.querySelectorAll('x-vector-table tbody tr')].some((tr) => tr.textContent.includes('Notification System Test Fault')));
  const header = await page.locator('x-vector-table thead th').allTextContents();
  assert.deepEqual(header.slice(0, 4), ['Timestamp', 'Message', 'Category', 'Read']);
  // Newest first: the last of the six test messages leads.
  const first = await rows.first().locator('td').allTextContents();
  assert.deepEqual(first.slice(1, 4), ['Notification System Test Important', 'important', 'false']);
  const fault = await rows.filter({ hasText: 'Notification System Test Fault' }).locator('td').allTextContents();
  assert.match(fault[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);
  assert.deepEqual(fault.slice(2, 4), ['fault', 'false']);
  // The Markdown of a message is shown as such.
  assert.equal(await rows.filter({ hasText: 'very long running text' }).locator('td strong').textContent(), 'notification');

  // The page's own Read button (the drawer holds another, hidden).
  await page.waitForFunction(() => Number(document.querySelector('x-drawer-button[path="/notifications"] .x-count')?.textContent) >= 6);
  await page.getByRole('button', { name: 'Read', exact: true }).click();
  await device.waitFor('every notification read', async () => (await device.read('/notifications/unread_count')) === 0);
  await page.waitForFunction(() => [...document.querySelectorAll('x-vector-table tbody tr')].every((tr) => tr.children[3].textContent === 'true'));
  assert.ok((await rows.count()) >= 6);
  // The count of unread notifications on the drawer button is gone.
  await page.waitForFunction(() => document.querySelector('x-drawer-button[path="/notifications"] .x-count')?.hidden === true);
  await page.screenshot({ path: join(pictures, 'inbox.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the list of a vector IO shows its entries; "New Entry", a changed and a removed entry set the list', async () => {
  const { page, problems } = await device.open('/io/bench');
  const entries = page.locator('div.multi[data-path="/bench/gains"] input');
  await page.waitForFunction(() => document.querySelectorAll('div.multi[data-path="/bench/gains"] input').length === 2);
  assert.deepEqual(await entries.evaluateAll((list) => list.map((i) => i.value)), ['1.5', '2']);
  await page.locator('button[data-path="/bench/gains"]').click();
  await device.waitFor('the new entry', async () => JSON.stringify(await device.read('/bench/gains')) === '[1.5,2,0]');
  await page.waitForFunction(() => document.querySelectorAll('div.multi[data-path="/bench/gains"] input').length === 3);
  await entries.nth(2).fill('4.25');
  await entries.nth(2).press('Enter');
  await device.waitFor('the changed entry', async () => JSON.stringify(await device.read('/bench/gains')) === '[1.5,2,4.25]');
  // A removal is made from the list the page shows: it must show the change first.
  await page.waitForFunction(() => document.querySelector('div.multi[data-path="/bench/gains"]')?.dataset.list === '1.5,2,4.25');
  await page.locator('div.multi[data-path="/bench/gains"] .x-list-entry[data-index="0"] button').click();
  await device.waitFor('the list without its first entry', async () => JSON.stringify(await device.read('/bench/gains')) === '[2,4.25]');
  await page.waitForFunction(() => document.querySelector('div.multi[data-path="/bench/gains"]')?.dataset.list === '2,4.25');
  await page.screenshot({ path: join(pictures, 'vector-list.png') });
  // No script of the page calls a function the application lacks.
  assert.deepEqual(problems, []);
  await page.close();
});

test('the browser node lists a folder and downloads a file whose bytes match', async () => {
  const { page, problems } = await device.open('/io/browser');
  await page.locator('x-browser tr[data-folder="ev370"] button').click();
  await page.locator('x-browser tr[data-folder="adc"] button').click();
  await page.locator('x-browser tr[data-folder="data_acquisition"]').waitFor();
  const folders = await page.locator('x-browser tr[data-folder]').evaluateAll((rows) => rows.map((r) => r.dataset.folder));
  for (const name of ['channel_1', 'channel_128', 'channel_sum', 'data_acquisition']) assert.ok(folders.includes(name), `${name} listed`);
  const files = await page.locator('x-browser tr[data-file]').evaluateAll((rows) => rows.map((r) => r.dataset.file));
  assert.deepEqual(files.slice(0, 2), ['index.json', 'index.html']);
  assert.ok(files.includes('label.json'));
  assert.equal(await page.evaluate(() => location.hash), '#/ev370/adc');

  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('x-browser tr[data-file="label.json"] a[download]').click()]);
  assert.equal(download.suggestedFilename(), 'label.json');
  const got = readFileSync(await download.path());
  const served = Buffer.from(await (await device.fetch('/io/ev370/adc/label.json')).arrayBuffer());
  assert.ok(served.length > 2);
  assert.deepEqual(got, served);
  await page.screenshot({ path: join(pictures, 'browser.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the browser node uploads to a writable value and to a file upload, and deletes the upload', async () => {
  const { page, problems } = await device.open('/io/browser#/bench/gains');
  await page.locator('x-browser tr[data-file="value.json"]').waitFor();
  const values = join(device.root, 'tmp/gains.json');
  writeFileSync(values, '[7,8.5]');
  await page.locator('x-browser tr[data-file="value.json"] input[type=file]').setInputFiles(values);
  await device.waitFor('the uploaded value', async () => JSON.stringify(await device.read('/bench/gains')) === '[7,8.5]');

  await page.evaluate(() => (location.hash = '/bench'));
  const upload = page.locator('x-browser tr[data-folder="points_upload"]');
  await upload.locator('button[title="Delete /root/config/points.csv"]').waitFor();
  const points = join(device.root, 'tmp/points.csv');
  writeFileSync(points, 'spot_no,layer_id\n1,0\n2,0\n');
  await upload.locator('input[type=file]').setInputFiles(points);
  const stored = join(device.root, 'root/config/points.csv');
  await device.waitFor('the uploaded points file', () => existsSync(stored) && readFileSync(stored, 'utf8') === readFileSync(points, 'utf8'));
  await page.waitForFunction(() => document.querySelector('x-browser .x-browser-status')?.textContent.startsWith('Uploaded points.csv'));
  await page.screenshot({ path: join(pictures, 'browser-upload.png') });
  page.once('dialog', (dialog) => dialog.accept());
  await upload.locator('button[title="Delete /root/config/points.csv"]').click();
  await device.waitFor('the deleted points file', () => !existsSync(stored));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a table file uploaded from its page lands on the device, with the upload state shown', async () => {
  const { page, problems } = await device.open('/io/bench');
  const upload = page.locator('x-upload[path="/bench/points_upload"]');
  await page.waitForFunction(() => document.querySelector('x-upload[path="/bench/points_upload"] input[type=file]')?.disabled === false);
  const points = join(device.root, 'tmp/points-page.csv');
  writeFileSync(points, 'spot_no,layer_id\n1,0\n2,0\n3,1\n');
  await upload.locator('input[type=file]').setInputFiles(points);
  const stored = join(device.root, 'root/config/points.csv');
  await device.waitFor('the uploaded points file', () => existsSync(stored) && readFileSync(stored, 'utf8') === readFileSync(points, 'utf8'));
  await page.waitForFunction(() => document.querySelector('x-upload[path="/bench/points_upload"] .x-upload-state')?.textContent === 'Ready');
  assert.equal(await upload.locator('.bp5-file-upload-input').textContent(), 'points-page.csv');
  assert.equal(await device.read('/bench/points_upload/state_string'), 'ready');
  await page.screenshot({ path: join(pictures, 'table-upload.png') });
  assert.deepEqual(problems, []);
  await page.close();
});
