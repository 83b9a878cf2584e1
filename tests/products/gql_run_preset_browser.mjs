// The run preset workspace's program choice in headless Chromium, for
// tests/products/gql/gql_run_preset_browser_test.cpp, which stores the
// programs "Alpha" and "Day's run" and one run of "Day's run" first:
//   node gql_run_preset_browser.mjs <base URL> choose     (the choice made in the page)
//   node gql_run_preset_browser.mjs <base URL> restored   (after a restart)
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

const OVERVIEW = '/gql/run_preset/run_preset_overview';
const SELECT = `x-select[path="${OVERVIEW}/run_preset_mode"] select`;

// The choice's page above the overview's window, as the workspace places them.
async function openChoice(session) {
  const { page, problems } = await session.openPage(`/io${OVERVIEW}/run_preset_mode.html`);
  await page.waitForSelector(SELECT);
  return { page, problems };
}

// The labels the dropdown offers and the one it shows chosen.
function dropdown(page) {
  return page.evaluate((selector) => {
    const select = document.querySelector(selector);
    return { labels: [...select.options].map((o) => o.textContent), chosen: select.options[select.selectedIndex]?.textContent ?? null };
  }, SELECT);
}

// The cells of the overview's table, row by row as shown.
async function overviewRows(session) {
  const { page, problems } = await session.openPage(`/io${OVERVIEW}/window.html`);
  let rows = null;
  await waitFor('the overview table', async () => {
    rows = await page.evaluate(() => {
      const table = document.querySelector('x-vector-table');
      if (!table?.body) return null;
      return [...table.body.querySelectorAll('tr')].map((tr) => [...tr.querySelectorAll('td:not(.x-vector-actions)')].map((td) => td.textContent.trim()));
    });
    return rows !== null;
  });
  return { page, problems, rows };
}

async function choose(session) {
  const { page, problems } = await openChoice(session);
  let offered = null;
  await waitFor('both programs offered', async () => {
    offered = await dropdown(page);
    return JSON.stringify(offered.labels) === JSON.stringify(['Alpha', "Day's run"]);
  }).catch((error) => {
    throw new Error(`${error.message}; the dropdown offers ${JSON.stringify(offered)}`);
  });
  await page.selectOption(SELECT, { label: "Day's run" });
  await waitFor('the choice stored', async () => (await session.readValue(`${OVERVIEW}/selected_run_preset_mode`)) === "Day's run");
  const shown = await dropdown(page);
  if (shown.chosen !== "Day's run") throw new Error(`the dropdown shows ${JSON.stringify(shown)}`);
  console.log(`offered ${JSON.stringify(offered.labels)}, chosen ${shown.chosen}`);
  await sleep(500);
  await screenshot(page, 'gql-run-preset-choice.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

async function restored(session) {
  const { page, problems } = await openChoice(session);
  await waitFor('the choice shown again', async () => (await dropdown(page)).chosen === "Day's run");
  await page.close();
  // The stored run's two beams. This window shows the rows as stored, the
  // last beam first (the workspace's own overview shows them reversed).
  const overview = await overviewRows(session);
  let rows = overview.rows;
  await waitFor('the stored run in the overview', async () => {
    rows = await overview.page.evaluate(() =>
      [...(document.querySelector('x-vector-table')?.body?.querySelectorAll('tr') ?? [])].map((tr) =>
        [...tr.querySelectorAll('td:not(.x-vector-actions)')].map((td) => td.textContent.trim()),
      ),
    );
    return rows.length === 2 && rows[0].includes('120.00') && rows[1].includes('80.00');
  }).catch((error) => {
    throw new Error(`${error.message}; the overview shows ${JSON.stringify(rows)}`);
  });
  console.log(`overview rows ${JSON.stringify(rows)}`);
  await sleep(500);
  await screenshot(overview.page, 'gql-run-preset-overview-window.png');
  const all = [...problems, ...overview.problems];
  if (all.length) throw new Error(all.join('\n'));
  await overview.page.close();
}

await run({ choose, restored });
