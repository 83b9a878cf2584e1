// The results workspace's windows of the beam-range demo in headless
// Chromium, for tests/products/gql/gql_results_browser_test.cpp, which
// starts the program with one stored beam of three samples loaded into the
// workspace:
//   node gql_results_browser.mjs <base URL> windows
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { readFileSync } from 'node:fs';

import { run, screenshot, sleep, waitFor, waitShown } from './browser_support.mjs';

const RESULTS = '/gql/results';
const SAMPLE_COUNT = `${RESULTS}/selected_dataset/sample_count`;

// The shown rows of the sample table, top first: their time texts.
function shownTimes(page) {
  return page.evaluate(() => [...document.querySelectorAll('x-vector-table tbody tr')].map((tr) => tr.children[0]?.textContent.trim()));
}

function figureState(page) {
  return page.evaluate(() => {
    const figure = document.querySelector('figure[visualization-mode="gql_bars"]');
    if (!figure) return null;
    const r = figure.getBoundingClientRect();
    return { ...figure.dataset, width: Math.round(r.width), height: Math.round(r.height) };
  });
}

// The export button of the loaded beam downloads its beam-run file: the
// beam's rows, its sum row and its three samples.
async function downloadExport(page) {
  const link = page.locator('x-io-link[path="/gql/results/export_button"] a');
  await waitFor('the export button naming the file', async () => (await link.getAttribute('href'))?.endsWith('/2025-04-01_1.csv'));
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const lines = readFileSync(await download.path(), 'utf8').split('\n').filter((line) => line !== '');
  const expected = ['"Type","Normal"', '"Date Acquired","2025-04-01 09:00:00.000000"', '"User Description","Result Export"', '"Name","2025-04-01_#1"'];
  if (lines.length !== 33 || expected.some((line, k) => lines[k] !== line) || !lines[32].startsWith('"Sample 3","3.000",')) {
    throw new Error(`the downloaded export ${download.suggestedFilename()} holds ${JSON.stringify(lines.map((l) => l.slice(0, 60)))}`);
  }
  console.log(`export: ${download.suggestedFilename()}, ${lines.length} lines`);
}

async function windows(session) {
  const { page, problems } = await session.openPage(`/io${RESULTS}/histogram_window.html`);
  const overview = await session.openPage(`/io${RESULTS}/overview_window.html`);

  // The sum row's bars over the snapshot's energies, with their fit.
  const figure = await waitFor('the bar figure over energy', async () => {
    const state = await figureState(page);
    return state?.bars === '128' && state.axis === 'energy' && state.fit === 'true' ? state : null;
  });
  if (!(figure.width > 400 && figure.height > 150)) throw new Error(`the bar figure is not drawn: ${JSON.stringify(figure)}`);
  console.log(`figure: ${JSON.stringify(figure)}`);

  // The sample table: the three samples and the sum row, oldest first.
  let times = await waitFor('the four sample rows', async () => {
    const now = await shownTimes(page);
    return now.length === 4 ? now : null;
  });
  if (times.join() !== '1.000,2.000,3.000,SUM') throw new Error(`the table shows ${JSON.stringify(times)}`);
  await waitShown(overview.page, SAMPLE_COUNT, 'four rows', (n) => n === 4);
  await sleep(500);
  await screenshot(page, 'gql-results-histogram.png');
  await screenshot(overview.page, 'gql-results-overview.png');
  await downloadExport(overview.page);

  // The delete button of the second row, confirmed: that sample goes, the
  // sum is rebuilt and the beam shown again.
  await page.locator('x-vector-table tbody tr[data-shown="1"] .x-vector-delete').click();
  await page.locator('.x-confirm').click();
  times = await waitFor('three rows left', async () => {
    const now = await shownTimes(page);
    return now.length === 3 ? now : null;
  });
  if (times.join() !== '1.000,3.000,SUM') throw new Error(`after the deletion the table shows ${JSON.stringify(times)}`);
  const count = await session.readValue(SAMPLE_COUNT);
  if (count !== 3) throw new Error(`sample_count is ${count}`);
  await waitShown(overview.page, SAMPLE_COUNT, 'three rows', (n) => n === 3);
  await waitFor('the bars of the new sum', async () => (await figureState(page))?.bars === '128');
  await sleep(500);
  await screenshot(page, 'gql-results-sample-deleted.png');
  await screenshot(overview.page, 'gql-results-overview-sample-deleted.png');
  if (problems.length || overview.problems.length) throw new Error([...problems, ...overview.problems].join('\n'));
  await overview.page.close();
  await page.close();
}

await run({ windows });
