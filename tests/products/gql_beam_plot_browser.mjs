// The beam plot workspace's windows of the beam-range demo in headless
// Chromium, for tests/products/gql/gql_beam_plot_browser_test.cpp, which
// starts the program with a detector and three stored beams:
//   node gql_beam_plot_browser.mjs <base URL> windows
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

const LIST = '/gql/beam_plot/beam_plot_detailed';
const STORED = ['2025-03-03_#1', '2025-03-02_#1', '2025-03-01_#1'];

// The shown rows of the beam list, top first: their beam names and times.
function shownRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('x-vector-table tbody tr')].map((tr) => ({
      time: tr.children[1]?.textContent.trim(),
      name: tr.children[2]?.textContent.trim(),
      selected: tr.classList.contains('x-vector-selected'),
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

async function windows(session) {
  const { page, problems } = await session.openPage('/io/gql/beam_plot/histogram_window.html');
  // The bars of the 128 channels over the detector's energies, with the
  // device's fit and centroid.
  const figure = await waitFor('the bar figure over energy', async () => {
    const state = await figureState(page);
    return state?.bars === '128' && state.axis === 'energy' ? state : null;
  });
  if (!(figure.width > 400 && figure.height > 200)) throw new Error(`the bar figure is not drawn: ${JSON.stringify(figure)}`);
  const legend = await page.evaluate(() => document.querySelector('figure .x-legend')?.textContent ?? '');
  console.log(`figure: ${JSON.stringify(figure)} legend: ${legend}`);

  // The list, newest first.
  let rows = await waitFor('the three stored beams', async () => {
    const now = await shownRows(page);
    return now.length === 3 ? now : null;
  });
  if (rows.map((r) => r.name).join() !== STORED.join()) throw new Error(`the list shows ${JSON.stringify(rows)}`);
  const header = await page.evaluate(() => {
    const row = document.querySelector('x-vector-table thead tr');
    return { height: Math.round(row?.getBoundingClientRect().height ?? 0), cells: row?.children.length ?? 0 };
  });
  if (header.height < 48 || header.cells !== 11) throw new Error(`the header is ${JSON.stringify(header)}`);

  // A click on the second shown row selects it as row 1.
  await page.locator('x-vector-table tbody tr[data-shown="1"]').click();
  await waitFor('selected_row_index 1', async () => (await session.readValue(`${LIST}/selected_row_index`)) === 1);
  await waitFor('the second row marked', async () => (await shownRows(page))[1]?.selected);
  await waitFor('the results workspace asked for that beam', async () => (await session.readValue('/gql/results/selected_dataset/beam_name')) === STORED[1]);

  // Compare on, from the overview: the chosen row's line joins the figure.
  const overview = await session.openPage('/io/gql/beam_plot/overview_window.html');
  const pressButton = (io) =>
    waitFor(`the button ${io}`, () =>
      overview.page.evaluate((path) => {
        const button = document.querySelector(`x-button[path="${path}"] button`);
        if (!button || button.disabled) return false;
        button.click();
        return true;
      }, io),
    );
  await waitFor('the overview', () => overview.page.evaluate(() => document.body.textContent.includes('Peak Percentage') && document.body.textContent.includes('Result:')));
  await pressButton('/gql/compare_btn');
  await waitFor('compare_btn green', async () => {
    const response = await fetch(`${session.base}/io/gql/compare_btn/color.json`, { signal: AbortSignal.timeout(10000) });
    return response.ok && (await response.json()) === 'green';
  });
  await page.locator('x-vector-table tbody tr[data-shown="0"]').click();
  await waitFor('the compare line', async () => (await figureState(page))?.compare === '128');
  await sleep(1000);
  await screenshot(page, 'gql-beam-plot-histogram.png');
  await screenshot(overview.page, 'gql-beam-plot-overview.png');

  // A beam collected while the page is open appears at the top.
  await pressButton('/gql/adc/data_acquisition/collect_button');
  rows = await waitFor('the new beam at the top', async () => {
    const now = await shownRows(page);
    return now.length === 4 ? now : null;
  });
  if (STORED.includes(rows[0].name) || rows.slice(1).map((r) => r.name).join() !== STORED.join())
    throw new Error(`after the collection the list shows ${JSON.stringify(rows)}`);
  console.log(`new beam: ${JSON.stringify(rows[0])}`);
  await sleep(300);
  await screenshot(page, 'gql-beam-plot-new-beam.png');
  await sleep(1500);
  if (problems.length || overview.problems.length) throw new Error([...problems, ...overview.problems].join('\n'));
  await overview.page.close();
  await page.close();
}

await run({ windows });
