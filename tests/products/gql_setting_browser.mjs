// The beam-range demo's settings windows in headless Chromium, for
// tests/products/gql_setting_browser_test.cpp, which starts the program and
// stores a program "Alpha" first:
//   node gql_setting_browser.mjs <base URL> settings
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { enter, run, screenshot, sleep, waitFor } from './browser_support.mjs';

const SETTING = '/gql/setting';
const PROGRAMS = '/gql/run_preset_settings';

// Waits until the page's text holds every part; returns the text.
async function waitForText(page, what, parts) {
  let missing = parts;
  return waitFor(what, async () => {
    const text = await page.evaluate(() => document.body?.innerText ?? '');
    missing = parts.filter((part) => !text.includes(part));
    return missing.length === 0 ? text : null;
  }).catch((error) => {
    throw new Error(`${error.message}; ${what} lacks ${missing.map((p) => `"${p}"`).join(', ')}`);
  });
}

// The cells of the vector table in the fieldset of that legend, row by row.
function tableRows(page, legend) {
  return page.evaluate((name) => {
    const fieldset = [...document.querySelectorAll('fieldset')].find((f) => f.querySelector(':scope > legend')?.textContent === name);
    const table = fieldset?.querySelector('x-vector-table');
    if (!table?.body) return null;
    return [...table.body.querySelectorAll('tr')].map((tr) => [...tr.querySelectorAll('td:not(.x-vector-actions)')].map((td) => td.textContent.trim()));
  }, legend);
}

async function settings(session) {
  // Tolerances, programs and colours; a program is made through the page.
  const tolerances = await session.openPage(`/io${SETTING}/user_tolerance_window.html`);
  await waitForText(tolerances.page, 'the tolerance window', [
    'Mean Energy', 'Run Preset Manager', 'Configuration', 'Numbers Of Sample', 'Run Presets', 'Beam Runs',
    'Add New Run Preset', 'Color Picker Manager',
  ]);
  const pickers = await tolerances.page.evaluate(() => [...new Set([...document.querySelectorAll('[path^="/gql/color_picker_"]')].map((e) => e.getAttribute('path')))]);
  const order = ['bar', 'line', 'gaussian_fit', 'pristine', 'centroid', 'compare'].map((p) => `/gql/color_picker_${p}`);
  if (JSON.stringify(pickers) !== JSON.stringify(order)) throw new Error(`the colour pickers are ${JSON.stringify(pickers)}`);
  await waitFor('the stored program in the list', async () => JSON.stringify(await tableRows(tolerances.page, 'Run Presets')) === '[["Alpha","2"]]');
  await enter(tolerances.page, `${PROGRAMS}/run_preset_name_add`, "Day's run");
  await enter(tolerances.page, `${PROGRAMS}/number_of_beam_runs_add`, '25');
  await waitFor('the count kept at 10', async () => (await session.readValue(`${PROGRAMS}/number_of_beam_runs_add`)) === 10);
  await tolerances.page.locator(`x-button[path="${PROGRAMS}/new_button"] button`).click();
  await tolerances.page.locator('.x-confirm').click();
  await waitFor('the program created', async () => (await session.readValue(`${PROGRAMS}/text_message`)) === 'Success!');
  // Listed in name order, newest stored last and shown first.
  let rows = null;
  await waitFor('both programs in the list', async () => {
    rows = await tableRows(tolerances.page, 'Run Presets');
    return JSON.stringify(rows) === JSON.stringify([['Alpha', '2'], ["Day's run", '10']]);
  }).catch((error) => {
    throw new Error(`${error.message}; the list shows ${JSON.stringify(rows)}`);
  });
  const message = await tolerances.page.evaluate((path) => document.querySelector(`[path="${path}"]`)?.textContent ?? '', `${PROGRAMS}/text_message`);
  console.log(`programs: ${JSON.stringify(rows)}; message element: ${JSON.stringify(message)}`);
  await sleep(1000);
  await screenshot(tolerances.page, 'gql-user-tolerance-window.png', { fullPage: true });

  // The detector records.
  const detector = await session.openPage(`/io${SETTING}/detector_window.html`);
  await waitForText(detector.page, 'the detector window', ['Detector', 'Calibration Data', 'Add New Detector']);
  await sleep(1000);
  await screenshot(detector.page, 'gql-detector-window.png', { fullPage: true });

  // The board: channels read four to a row, then the mode.
  const board = await session.openPage(`/io${SETTING}/gql_setting_window.html`);
  await waitForText(board.page, 'the settings window', ['128 Input Array', 'Channels Suppressions', 'Pin Mapping', 'Operation Mode:']);
  const grids = await board.page.evaluate(() =>
    [...document.querySelectorAll('details')]
      .filter((d) => ['128 Input Array', 'Channels Suppressions'].includes(d.querySelector(':scope > summary')?.textContent.trim()))
      .map((d) => {
        // A value's form group holds a label; a switch carries its own.
        const columns = [...d.querySelectorAll('.width-half-fill')].map((c) =>
          [...c.children].map((e) => (e.getAttribute('label') ?? e.querySelector(':scope > label')?.textContent ?? '').trim()),
        );
        return { first: columns.map((c) => c[0]).join(' '), last: columns.map((c) => c[c.length - 1]).join(' '), count: columns.flat().length };
      }),
  );
  console.log(`grids: ${JSON.stringify(grids)}`);
  if (grids.length !== 2 || grids.some((g) => g.first !== '1 2 3 4' || g.last !== '125 126 127 128' || g.count !== 128))
    throw new Error(`the channel grids read ${JSON.stringify(grids)}`);
  const mode = await board.page.evaluate(() => {
    const label = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Operation Mode: ');
    return label?.nextElementSibling?.getAttribute('path') ?? null;
  });
  if (mode !== '/gql/operation_mode') throw new Error(`the operation mode shows ${mode}`);
  await sleep(1000);
  await screenshot(board.page, 'gql-settings-window.png', { fullPage: true });

  // The three side by side, as the settings workspace places them.
  const { page, problems } = await session.openPage('/io/gql/setting.html');
  await page.setContent(`<!DOCTYPE html><html><body style="margin: 0; display: flex; height: 100vh;">
    <iframe style="border: 1px solid #ccc; width: 35%;" src="${session.base}/io${SETTING}/detector_window.html"></iframe>
    <iframe style="border: 1px solid #ccc; width: 35%;" src="${session.base}/io${SETTING}/user_tolerance_window.html"></iframe>
    <iframe style="border: 1px solid #ccc; width: 30%;" src="${session.base}/io${SETTING}/gql_setting_window.html"></iframe>
  </body></html>`);
  await waitFor('the three windows', async () => {
    const texts = await Promise.all(page.frames().slice(1).map((f) => f.evaluate(() => document.body?.innerText ?? '').catch(() => '')));
    return texts.length === 3 && ['Add New Detector', 'Run Preset Manager', 'Operation Mode:'].every((t, i) => texts[i].includes(t));
  });
  await sleep(1500);
  await screenshot(page, 'gql-settings-workspace.png');

  const all = [...tolerances.problems, ...detector.problems, ...board.problems, ...problems];
  if (all.length) throw new Error(all.join('\n'));
  for (const p of [tolerances.page, detector.page, board.page, page]) await p.close();
}

await run({ settings });
