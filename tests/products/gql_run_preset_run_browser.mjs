// A run of the run preset workspace in headless Chromium, for
// tests/products/gql/gql_run_preset_run_browser_test.cpp, which stores a
// detector and the 1-beam program "Single" first:
//   node gql_run_preset_run_browser.mjs <base URL> run
// Restart (confirmed) shows the beam's alert; its OK starts the collection,
// and the beam's row and the run's verdict appear. QVA_SCREENSHOTS names the
// folder for the pictures. Exits 0 when every step held; every wait is
// bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

const WORKSPACE = '/gql/run_preset';
const OVERVIEW = `${WORKSPACE}/run_preset_overview`;

// The shown rows of the per-beam table with their verdict classes.
function tableRows(page) {
  return page.evaluate(() => {
    const table = document.querySelector('x-vector-table[color-mode="true"]');
    return [...(table?.body?.querySelectorAll('tr') ?? [])].map((tr) => ({
      cells: [...tr.querySelectorAll('td:not(.x-vector-actions)')].map((td) => td.textContent.trim()),
      pass: tr.classList.contains('x-vector-pass'),
      fail: tr.classList.contains('x-vector-fail'),
    }));
  });
}

async function runOnce(session) {
  const { page, problems } = await session.openPage(`/io${WORKSPACE}/overview_window.html`);
  // The program's one empty row is not there before Restart; the button is.
  const restart = `x-button[path="${WORKSPACE}/run_preset_restart"] button`;
  await waitFor('Restart writable', () => page.evaluate((s) => document.querySelector(s)?.disabled === false, restart));
  await page.locator(restart).click();
  await page.locator('.x-dialog .x-confirm').click();

  // The beam's alert pops up.
  const alert = '.x-dialog[role="alertdialog"]';
  await waitFor('the beam alert', () => page.evaluate((s) => !!document.querySelector(s), alert));
  await waitFor('the alert message', async () => (await session.readValue(`${WORKSPACE}/alert_setup_beam/message_alert`)) === 'Please supply the beam with the Nominal Energy: 100.00 MeV');
  await waitFor('the popup showing the beam', () => page.evaluate((s) => document.querySelector(`${s} .bp5-dialog-body`)?.textContent.includes('Nominal Energy: 100.00 MeV'), alert));
  await sleep(300);
  await screenshot(page, 'gql-run-preset-alert.png');
  if ((await session.readValue(`${OVERVIEW}/running`)) !== true) throw new Error('the run is not running while the alert is open');
  await page.locator(`${alert} button`).click();

  // The collection runs; the row and the verdict follow.
  let rows = [];
  await waitFor('the beam row with its verdict', async () => {
    rows = await tableRows(page);
    return rows.length === 1 && (rows[0].pass || rows[0].fail);
  }).catch((error) => {
    throw new Error(`${error.message}; the table shows ${JSON.stringify(rows)}`);
  });
  const verdict = await waitFor('the run verdict', async () => {
    const value = await session.readValue(`${OVERVIEW}/run_preset_result`);
    return value === 'pass' || value === 'fail' ? value : null;
  });
  const tag = await waitFor('the verdict shown', () =>
    page.evaluate(() => {
      const text = document.querySelector('x-state-tag')?.textContent?.trim() ?? '';
      return text === 'pass' || text === 'fail' ? text : null;
    }),
  );
  if (tag !== verdict) throw new Error(`the page shows ${tag}, the run is ${verdict}`);
  await waitFor('Save writable', () => page.evaluate((s) => document.querySelector(s)?.disabled === false, `x-button[path="${WORKSPACE}/run_preset_save"] button`));
  console.log(`row ${JSON.stringify(rows[0])}, verdict ${verdict}`);
  // The program run stays the one the select shows.
  await waitFor('the program shown after the run', () =>
    page.evaluate(() => document.querySelector('x-select[path$="/run_preset_mode"] select')?.selectedOptions[0]?.textContent === 'Single'),
  );
  await sleep(500);
  await screenshot(page, 'gql-run-preset-run.png');

  // The run's figure: the expected bar of the beam and its measured curve.
  const histogram = await session.openPage(`/io${WORKSPACE}/histogram_window.html`);
  const figure = await waitFor('the run figure', () =>
    histogram.page.evaluate(() => {
      const figures = document.querySelectorAll('figure[visualization-mode="gql_bars"]');
      const run = figures[1];
      return run?.dataset.expected === '1' && run.dataset.measured === '1' ? { ...run.dataset } : null;
    }),
  );
  console.log(`run figure ${JSON.stringify(figure)}`);
  await sleep(500);
  await screenshot(histogram.page, 'gql-run-preset-histogram.png');
  const all = [...problems, ...histogram.problems];
  if (all.length) throw new Error(all.join('\n'));
  await histogram.page.close();
  await page.close();
}

await run({ run: runOnce });
