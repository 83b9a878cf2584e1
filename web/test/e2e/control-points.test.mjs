// The control-point table of the shipped EV6 demo in the browser, against the
// real program on 127.0.0.1: the column map in the device's control folder is
// loaded at start, a slice of points is loaded from its CSV by the page's
// "Volumetric Slice Load" button, and the table shows every point and follows
// "focus_row". (The points upload stays closed on this demo: its dose
// controller has no register block, so it reports an error state.)

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Device, rowInView, rowTexts, screenshotDir, shipped } from './device.mjs';

const TABLE = '/ev6/control_point_table';
const POINTS = 60;

// The control folder with the column map, and the slice of points at the
// path the table names by default.
function writeControlFiles(root) {
  const folder = join(root, 'root/config/control');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'control_point_config.xml'), '<system device="ev6"><map><column name="spot_no" type="integer"/><column name="layer_id"/><column name="point_charge_target"/></map></system>');
  // The demo orders its table by these three columns.
  const lines = ['spot_no,layer_id,point_charge_target'];
  for (let i = 0; i < POINTS; ++i) lines.push(`${i + 1},${Math.floor(i / 10)},${10 * (i + 1)}`);
  mkdirSync(join(root, 'root/config/archive/layer-0'), { recursive: true });
  writeFileSync(join(root, 'root/config/archive/layer-0/LKU_map.csv'), lines.join('\n') + '\n');
}

// The two cells a row is checked by.
const spotAndLayer = (row) => row && { spot_no: row.spot_no, layer_id: row.layer_id };

const config = shipped('config/ev6.xml');
const device = new Device({
  config: config.replace('<port value="8080"/>', '<port value="PORT"/>'),
  machine: shipped('config/ev6.machine.json'),
  firmware: ['ev6_pru0'],
  prepare: writeControlFiles,
});

before(async () => {
  assert.ok(config.includes('<port value="8080"/>'), 'the demo serves on 8080');
  await device.start();
});
after(() => device.stop());

test('a control-point table loaded from a CSV shows every point and follows "focus_row"', async () => {
  await device.waitFor('the map loaded', async () => (await device.read(`${TABLE}/configuration_load_state`)) === 2);
  const summary = await device.open(`/io${TABLE}`);
  // The button sits in the folded "Volumetric Slices" section.
  await summary.page.locator('details summary', { hasText: 'Volumetric Slices' }).click();
  const load = summary.page.locator(`x-button[path="${TABLE}/volumetric_slice_load"] button`);
  await summary.page.waitForFunction((t) => document.querySelector(`x-button[path="${t}/volumetric_slice_load"] button`)?.disabled === false, TABLE);
  await load.click();
  await device.waitFor('the points loaded', async () => (await device.read(`${TABLE}/points_load_state`)) === 2);
  await summary.page.screenshot({ path: join(screenshotDir(), 'control-point-load.png') });
  assert.deepEqual(summary.problems, []);
  await summary.page.close();

  const { page, problems } = await device.open(`/io${TABLE}/table`);
  await page.waitForFunction((n) => document.querySelector('x-table .x-table-count')?.textContent.startsWith(`${n} rows`), POINTS);
  const names = await page.locator('x-table .x-table-head .x-table-name').allTextContents();
  assert.ok(names.includes('spot_no') && names.includes('layer_id'), names.join(', '));

  // The load leaves the focus on its last point: the page opens there, and
  // another focus row brings its point into view.
  assert.equal(await device.read(`${TABLE}/table/config/focus_row`), POINTS - 1);
  await page.waitForFunction((r) => document.querySelector('x-table .x-table-row.x-focus:not([hidden])')?.dataset.row === String(r), POINTS - 1);
  await device.waitFor('the last point in view', () => rowInView(page, POINTS - 1));
  assert.deepEqual(spotAndLayer(await rowTexts(page, POINTS - 1)), { spot_no: String(POINTS), layer_id: String(Math.floor((POINTS - 1) / 10)) });
  await page.screenshot({ path: join(screenshotDir(), 'control-point-table.png') });
  await device.write(`${TABLE}/table/config/focus_row`, 3);
  await device.waitFor('point 4 in view', () => rowInView(page, 3));
  assert.deepEqual(spotAndLayer(await rowTexts(page, 3)), { spot_no: '4', layer_id: '0' });
  assert.deepEqual(problems, []);
  await page.close();
});
