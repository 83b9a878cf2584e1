// The database workspace's windows of the beam-range demo in headless
// Chromium, for tests/products/gql/gql_database_browser_test.cpp, which
// starts the program with three stored beams, two of them named
// "evening run":
//   node gql_database_browser.mjs <base URL> search
//   node gql_database_browser.mjs <base URL> csv
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { enter, run, screenshot, sleep, waitFor } from './browser_support.mjs';

const OVERVIEW = '/gql/database/database_overview';
const SHOWN = '/gql/database/database_detailed/detailed_data';
const EVENING = ['2025-05-02 18:00:00.000000', '2025-05-01 18:00:00.000000'];

// The shown rows of the list, top first: their times and names.
function shownRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('x-vector-table tbody tr')].map((tr) => ({
      time: tr.children[0]?.textContent.trim(),
      name: tr.children[1]?.textContent.trim(),
    })),
  );
}

// The fieldsets of the detail view: their legends and the texts their
// fields show.
function fieldsets(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('fieldset')].map((f) => ({
      legend: f.querySelector('legend')?.textContent.trim(),
      values: [...f.querySelectorAll('input')].map((i) => i.value).filter((v) => v !== ''),
      text: f.textContent,
    })),
  );
}

function figureState(page) {
  return page.evaluate(() => {
    const figure = document.querySelector('figure[visualization-mode="gql_bars"]');
    if (!figure) return null;
    const r = figure.getBoundingClientRect();
    return { ...figure.dataset, width: Math.round(r.width), height: Math.round(r.height) };
  });
}

async function search(session) {
  const overview = await session.openPage('/io/gql/database/overview_window.html');
  const histogram = await session.openPage('/io/gql/database/histogram_window.html');

  let rows = await waitFor('the three stored beams', async () => {
    const now = await shownRows(overview.page);
    return now.length === 3 ? now : null;
  });
  console.log(`before the search: ${JSON.stringify(rows)}`);

  // A search by name: the two beams of that name, newest first.
  await enter(overview.page, `${OVERVIEW}/search_name`, 'evening run');
  await waitFor('the name sent', async () => (await session.readValue(`${OVERVIEW}/search_name`)) === 'evening run');
  await overview.page.locator(`x-button[path="${OVERVIEW}/search_button"] button`).click();
  rows = await waitFor('the two evening runs', async () => {
    const now = await shownRows(overview.page);
    return now.length === 2 ? now : null;
  });
  if (rows.map((r) => r.time).join() !== EVENING.join() || rows.some((r) => r.name !== 'evening run'))
    throw new Error(`the search shows ${JSON.stringify(rows)}`);

  // The older one chosen: the four fieldsets show it.
  await overview.page.locator('x-vector-table tbody tr[data-shown="1"]').click();
  await waitFor('row 1 chosen', async () => (await session.readValue(`${OVERVIEW}/selected_row_index`)) === 1);
  await waitFor('the chosen beam in the detail view', async () => (await session.readValue(`${SHOWN}/collect_time`)) === EVENING[1]);
  const sets = await waitFor('the four fieldsets filled', async () => {
    const now = await fieldsets(histogram.page);
    const info = now.find((f) => f.legend === 'Beam Infomation 1');
    return now.length === 4 && info?.values.includes('evening run') && info.values.includes(EVENING[1]) ? now : null;
  });
  const legends = sets.map((f) => f.legend).join();
  if (legends !== 'Beam Infomation 1,Beam Infomation 2,Beam Analyzed Data 1,Beam Analyzed Data 2')
    throw new Error(`the fieldsets are ${legends}`);
  console.log(`fieldsets: ${JSON.stringify(sets.map((f) => [f.legend, f.values]))}`);
  const figure = await waitFor('the bar figure over energy', async () => {
    const state = await figureState(histogram.page);
    return state?.bars === '128' && state.axis === 'energy' ? state : null;
  });
  if (!(figure.width > 400 && figure.height > 150)) throw new Error(`the bar figure is not drawn: ${JSON.stringify(figure)}`);
  // The results workspace was asked for the same beam.
  await waitFor('the results workspace showing it', async () => (await session.readValue('/gql/results/selected_dataset/collect_time')) === EVENING[1]);

  await sleep(500);
  await screenshot(overview.page, 'gql-database-overview.png');
  await screenshot(histogram.page, 'gql-database-histogram.png');
  if (overview.problems.length || histogram.problems.length) throw new Error([...overview.problems, ...histogram.problems].join('\n'));
  await histogram.page.close();
  await overview.page.close();
}

// The header cells of a beam-run file's label rows, in file order.
const CSV_ROWS = ['Type', 'Date Acquired', 'User Description', 'Name', 'Result', 'Nominal Energy (MeV)',
  'Calculated Mean Energy (MeV)', 'Calculated Energy Spread (MeV)', 'D80 (cm)', 'Peak Percentage (%)',
  'Amplitude (pC)', 'Centroid', 'Sigma', 'Expected Energy (MeV)', 'Expected Spread (MeV)', 'Expected D80 (cm)',
  'Expected Peak Percentage (%)', 'User Tolerances Energy (MeV)', 'User Tolerances Spread (MeV)',
  'User Tolerances D80 (cm)', 'User Tolerances Peak Percentage (%)', 'Total Charge (nC)', 'Detector Name',
  'Calibration Serial', 'Detector Variant Type', 'Filter', 'Theoretical Sigma', 'Number of Samples',
  'Calibration Values (MeV)', 'SUM Values (pC)'];
const UPLOADED = { name: 'uploaded run', time: '2025-05-03 12:00:00.000000' };

// Chooses the shown row of that name, waits until the detail view shows it.
async function choose(session, page, name, time) {
  const row = page.locator('x-vector-table tbody tr', { hasText: name });
  const index = Number(await row.getAttribute('data-shown'));
  await row.click();
  await waitFor(`row ${index} chosen`, async () => (await session.readValue(`${OVERVIEW}/selected_row_index`)) === index);
  await waitFor(`${name} in the detail view`, async () => (await session.readValue(`${SHOWN}/collect_time`)) === time);
}

// Downloads the chosen beam's export through the detail view's Export
// button once it names the file; its lines.
async function downloadExport(page, file) {
  const link = page.locator('x-io-link[path="/gql/database/export_button"] a');
  await waitFor(`the export button naming ${file}`, async () => (await link.getAttribute('href'))?.endsWith(`/${file}`));
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const lines = readFileSync(await download.path(), 'utf8').split('\n').filter((line) => line !== '');
  console.log(`export: ${download.suggestedFilename()}, ${lines.length} lines`);
  return lines;
}

function checkExport(lines, expected, samples) {
  const labels = lines.slice(0, CSV_ROWS.length).map((line) => line.slice(0, line.indexOf(',')));
  const problems = [];
  if (lines.length !== CSV_ROWS.length + samples) problems.push(`${lines.length} lines`);
  if (labels.join() !== CSV_ROWS.map((r) => `"${r}"`).join()) problems.push(`labels ${labels.join()}`);
  for (const line of expected) if (!lines.includes(line)) problems.push(`no line ${line}`);
  const sum = lines[CSV_ROWS.length - 1]?.split(',') ?? [];
  if (sum.length !== 130 || sum[1] !== '"SUM"') problems.push(`a sum row of ${sum.length} cells`);
  for (let n = 1; n <= samples; ++n) {
    const cells = lines[CSV_ROWS.length - 1 + n]?.split(',') ?? [];
    if (cells[0] !== `"Sample ${n}"` || cells.length !== 130) problems.push(`sample row ${n}: ${cells.slice(0, 3)}`);
  }
  if (problems.length) throw new Error(`the export: ${problems.join('; ')}\n${lines.map((l) => l.slice(0, 70)).join('\n')}`);
}

// The export of a chosen stored beam, then the same file renamed, with two
// sample rows added, uploaded through "Upload Data": the new beam is listed
// by the search the import runs, and its own export carries its samples.
async function csv(session) {
  const overview = await session.openPage('/io/gql/database/overview_window.html');
  const histogram = await session.openPage('/io/gql/database/histogram_window.html');
  await waitFor('the three stored beams', async () => (await shownRows(overview.page)).length === 3);

  await choose(session, overview.page, 'morning run', '2025-05-02 08:00:00.000000');
  const exported = await downloadExport(histogram.page, 'morning_run.csv');
  checkExport(exported, ['"Type","Normal"', '"Date Acquired","2025-05-02 08:00:00.000000"',
    '"User Description","Database Export"', '"Name","morning run"', '"Result","Fail"',
    '"Detector Name","Alpha#A1"', '"Number of Samples","1"'], 0);

  // The fixture: the writer's own file under another name and time, with
  // two samples after its sum row.
  const sample = (n) => [`"Sample ${n}"`, `"0.${n}00"`, ...Array.from({ length: 128 }, (_, k) => `"${(100 * n + k + 0.5).toFixed(6)}"`)].join(',');
  const fixture = exported.map((line) => {
    if (line.startsWith('"Name",')) return `"Name","${UPLOADED.name}"`;
    if (line.startsWith('"Date Acquired",')) return `"Date Acquired","${UPLOADED.time}"`;
    if (line.startsWith('"Number of Samples",')) return '"Number of Samples","3"';
    return line;
  });
  fixture.push(sample(1), sample(2));
  const file = join(mkdtempSync(join(tmpdir(), 'qva-beam-run-')), 'beam run.csv');
  writeFileSync(file, `${fixture.join('\n')}\n`);

  const upload = overview.page.locator(`x-upload[path="${OVERVIEW}/upload_data_csv"] input[type=file]`);
  await overview.page.waitForFunction((p) => document.querySelector(`x-upload[path="${p}/upload_data_csv"] input[type=file]`)?.disabled === false, OVERVIEW);
  await upload.setInputFiles(file);
  const rows = await waitFor('the uploaded beam listed', async () => {
    const now = await shownRows(overview.page);
    return now.length === 4 && now.some((r) => r.name === UPLOADED.name) ? now : null;
  });
  console.log(`after the upload: ${JSON.stringify(rows)}`);
  if (rows[0].name !== UPLOADED.name || rows[0].time !== UPLOADED.time) throw new Error(`the newest row is ${JSON.stringify(rows[0])}`);
  await waitFor('no row chosen after the import', async () => (await session.readValue(`${OVERVIEW}/selected_row_index`)) === -1);
  const state = await waitFor('the upload finished', async () => {
    const text = await overview.page.locator(`x-upload[path="${OVERVIEW}/upload_data_csv"] .x-upload-state`).textContent();
    return text === 'Ready' || text === 'Failed' ? text : null;
  });
  if (state !== 'Ready') throw new Error(`the upload shows ${state}`);
  await sleep(500);
  await screenshot(overview.page, 'gql-database-uploaded.png');

  // The uploaded beam chosen: its export holds its two samples.
  await choose(session, overview.page, UPLOADED.name, UPLOADED.time);
  checkExport(await downloadExport(histogram.page, 'uploaded_run.csv'), [`"Name","${UPLOADED.name}"`,
    `"Date Acquired","${UPLOADED.time}"`, '"User Description","Database Export"', '"Number of Samples","3"'], 2);
  await screenshot(histogram.page, 'gql-database-uploaded-detail.png');

  if (overview.problems.length || histogram.problems.length) throw new Error([...overview.problems, ...histogram.problems].join('\n'));
  await histogram.page.close();
  await overview.page.close();
}

await run({ search, csv });
