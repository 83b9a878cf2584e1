// The database workspace's windows of the beam-range demo in headless
// Chromium, for tests/products/gql/gql_database_browser_test.cpp, which
// starts the program with three stored beams, two of them named
// "evening run":
//   node gql_database_browser.mjs <base URL> search
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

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

await run({ search });
