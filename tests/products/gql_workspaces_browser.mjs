// The beam-range demo's six workspaces in headless Chromium, for
// tests/products/gql/gql_workspaces_browser_test.cpp, which starts the
// program on config/gql.xml with an empty database:
//   node gql_workspaces_browser.mjs <base URL> first_beam <calibration file>
// The run of a first user: a detector made and calibrated in Settings, a beam
// collected in Beam Plot, saved as the reference, a second beam judged
// against it, and the results of that beam opened from the list.
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { enter, expectSized, press, run, screenshot, sleep, waitFor } from './browser_support.mjs';

const DETECTOR = '/gql/detector_data';
const LIST = '/gql/beam_plot/beam_plot_detailed';
const ACTUAL = '/gql/current_data_set';
const ORDER = ['Beam Plot', 'Results', 'Run Preset', 'Database', 'Settings', 'Admin'];
// The windows of each product workspace, by the ends of their URLs.
const WINDOWS = {
  'Beam Plot': ['/gql/beam_plot/histogram_window', '/gql/beam_plot/overview_window'],
  Results: ['/gql/results/histogram_window', '/gql/results/overview_window'],
  'Run Preset': ['/gql/run_preset/histogram_window', '/gql/run_preset/overview_window'],
  Database: ['/gql/database/histogram_window', '/gql/database/overview_window'],
  Settings: ['/gql/setting/detector_window', '/gql/setting/user_tolerance_window', '/gql/setting/gql_setting_window'],
};

// The workspace bar's tabs, left to right, and the one shown.
function tabs(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.x-workspace-tab')].map((b) => ({ id: b.dataset.id, text: b.textContent.trim(), active: b.classList.contains('bp5-active') })),
  );
}

// The frames of the shown workspace with their places on the page.
function frames(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('iframe.x-frame')]
      .filter((f) => f.getBoundingClientRect().width > 0)
      .map((f) => {
        const r = f.getBoundingClientRect();
        return { src: f.getAttribute('src'), x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
      }),
  );
}

// Shows a workspace from the bar; returns its windows once all are there,
// laid out as its default layout places them.
async function openWorkspace(page, label) {
  await page.locator('.x-workspace-tab', { hasText: label }).click();
  const expected = WINDOWS[label];
  const shown = await waitFor(`the windows of ${label}`, async () => {
    const now = await frames(page);
    return now.length === expected.length && expected.every((end) => now.some((f) => f.src.endsWith(end))) ? now : null;
  });
  const at = (end) => shown.find((f) => f.src.endsWith(end));
  const [first, second, third] = expected.map(at);
  const total = label === 'Settings' ? first.width + second.width + third.width : first.width + second.width;
  const main = label === 'Settings' ? first.width + second.width : first.width;
  // The row at 70: the main part on the left, the side on the right; in
  // Settings the main part is itself a row at 50.
  if (Math.abs(main / total - 0.7) > 0.05) throw new Error(`${label}: the main part takes ${main / total}: ${JSON.stringify(shown)}`);
  if (label === 'Settings' && Math.abs(first.width - second.width) > 0.1 * first.width) throw new Error(`Settings: the two tables differ: ${JSON.stringify(shown)}`);
  if (!(first.x < second.x && (third ? second.x < third.x : true))) throw new Error(`${label}: the windows are out of order: ${JSON.stringify(shown)}`);
  await expectSized(page);
  return shown;
}

// The frame of the window whose URL ends so, once its page has loaded.
function frameOf(page, end) {
  return waitFor(`the frame of ${end}`, async () => {
    const frame = page.frames().find((f) => f.url().split('.html')[0].endsWith(end));
    if (!frame) return null;
    return (await frame.evaluate(() => document.readyState === 'complete' && document.body !== null).catch(() => false)) ? frame : null;
  });
}

// The shown rows of the beam list, top first.
function shownRows(frame) {
  return frame.evaluate(() =>
    [...document.querySelectorAll('x-vector-table tbody tr')].map((tr) => ({ name: tr.children[2]?.textContent.trim(), shown: tr.dataset.shown })),
  );
}

function today() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

async function resultShown(frame) {
  return frame.evaluate((p) => document.querySelector(`x-state-tag[path="${p}"]`)?.textContent.trim() ?? null, `${ACTUAL}/result_state`);
}

async function meanShown(frame) {
  const text = await frame.evaluate((p) => document.querySelector(`x-input[path="${p}"] input`)?.value ?? '', `${ACTUAL}/mean_energy`);
  return Number.parseFloat(text);
}

async function first_beam(session, calibration) {
  const { page, problems } = await session.openPage('/io/workspace.html');

  // The bar: the six workspaces in their order.
  const bar = await waitFor('the six workspaces', async () => {
    const now = await tabs(page);
    return now.length === 6 ? now : null;
  });
  console.log(`bar: ${JSON.stringify(bar)}`);
  if (JSON.stringify(bar.map((t) => t.text)) !== JSON.stringify(ORDER)) throw new Error(`the bar reads ${JSON.stringify(bar)}`);

  // Settings: a blank detector, chosen, edited and filled from the file.
  await openWorkspace(page, 'Settings');
  const detector = await frameOf(page, '/gql/setting/detector_window');
  await enter(detector, `${DETECTOR}/nickname_add`, 'Alpha');
  await enter(detector, `${DETECTOR}/serial_number_add`, 'A1');
  await waitFor('the serial number taken', async () => (await session.readValue(`${DETECTOR}/serial_number_add`)) === 'A1');
  await press(detector, `${DETECTOR}/new_button`);
  await waitFor('the detector created', async () => (await session.readValue(`${DETECTOR}/text_message`)) === 'Success!');
  const select = `x-select[path="${DETECTOR}/detector_selection"] select`;
  // The new record joins the open page's list.
  await waitFor('Alpha#A1 in the detector list', () => detector.evaluate((s) => [...(document.querySelector(s)?.options ?? [])].some((o) => o.textContent === 'Alpha#A1'), select));
  await detector.selectOption(select, { label: 'Alpha#A1' });
  await waitFor('the detector loaded', async () => (await session.readValue(`${DETECTOR}/nickname`)) === 'Alpha');
  await press(detector, `${DETECTOR}/edit_button`);
  const upload = `x-upload[path="${DETECTOR}/upload_csv"] input[type=file]`;
  await waitFor('the upload unlocked', () => detector.evaluate((s) => document.querySelector(s)?.disabled === false, upload));
  await detector.locator(upload).setInputFiles(calibration);
  await waitFor('the calibration read', async () => (await session.readValue(`${DETECTOR}/calibration_128`)) === 133.5);
  await press(detector, `${DETECTOR}/update_button`);
  await waitFor('the editor locked again', async () => (await session.readField(`${DETECTOR}/update_button/readonly`)) === true);
  const channel = await detector.evaluate((p) => document.querySelector(`x-input[path="${p}"] input`)?.value ?? '', `${DETECTOR}/calibration_64`);
  if (Number.parseFloat(channel) !== 101.5) throw new Error(`channel 64 shows ${channel}`);
  await sleep(1500);
  await screenshot(page, 'gql-workspace-settings.png');

  // Beam Plot: a collection makes the day's first beam.
  await openWorkspace(page, 'Beam Plot');
  const histogram = await frameOf(page, '/gql/beam_plot/histogram_window');
  const overview = await frameOf(page, '/gql/beam_plot/overview_window');
  const name = (n) => `${today()}_#${n}`;
  await waitFor('the overview', () => overview.evaluate(() => document.body.textContent.includes('Mean Energy') && document.body.textContent.includes('Result:')));
  await press(overview, '/gql/adc/data_acquisition/collect_button');
  await waitFor(`${name(1)} at the top of the list`, async () => (await shownRows(histogram))[0]?.name === name(1));
  // The mean of a peak near channel 60 in the calibration of 70 + channel / 2.
  const mean = await waitFor('the actual mean energy', async () => {
    const value = await meanShown(overview);
    return value > 70 && value < 133.5 ? value : null;
  });
  await waitFor('the result n/a', async () => (await resultShown(overview)) === 'n/a');
  console.log(`first beam: mean energy ${mean}`);
  await sleep(1000);
  await screenshot(page, 'gql-workspace-beam-plot.png');

  // Saved as the reference, and found again by an expected energy near it.
  await histogram.locator('x-vector-table tbody tr[data-shown="0"]').click();
  await waitFor('the top row chosen', async () => (await session.readValue(`${LIST}/selected_row_index`)) === 0);
  await press(overview, '/gql/promote_btn');
  await waitFor('the reference beam', async () => (await session.readValue('/gql/master_data_set/beam_name')) === name(1));
  await enter(overview, '/gql/expected_energy_input', (Math.round(mean * 10) / 10).toFixed(1));
  await waitFor('the expected energy taken', async () => Math.abs((await session.readValue('/gql/expected_energy_input')) - mean) < 0.1);
  await waitFor('the reference still found', async () => (await session.readValue('/gql/master_data_set/beam_name')) === name(1));
  await press(overview, '/gql/adc/data_acquisition/collect_button');
  await waitFor(`${name(2)} at the top of the list`, async () => (await shownRows(histogram))[0]?.name === name(2));
  let verdict = null;
  await waitFor('the result Pass', async () => (verdict = await resultShown(overview)) === 'Pass').catch((error) => {
    throw new Error(`${error.message}; the tag shows ${verdict}`);
  });
  await sleep(1000);
  await screenshot(page, 'gql-workspace-beam-plot-pass.png');

  // A double click on the row opens its results.
  await histogram.locator('x-vector-table tbody tr[data-shown="0"]').dblclick();
  await waitFor('the Results workspace shown', async () => (await tabs(page)).find((t) => t.active)?.text === 'Results');
  await openWorkspace(page, 'Results');
  await waitFor('the results of that beam', async () => (await session.readValue('/gql/results/selected_dataset/beam_name')) === name(2));
  const results = await frameOf(page, '/gql/results/overview_window');
  await waitFor('the beam in the results overview', () => results.evaluate((n) => [...document.querySelectorAll('input')].some((i) => i.value === n), name(2)));
  await waitFor("the beam's detector in the results overview", () =>
    results.evaluate(() => document.querySelector('x-select[path="/gql/results/selected_detector"] select')?.selectedOptions[0]?.textContent === 'Alpha#A1'),
  );
  await sleep(1500);
  await screenshot(page, 'gql-workspace-results.png');

  await openWorkspace(page, 'Run Preset');
  await sleep(2000);
  await screenshot(page, 'gql-workspace-run-preset.png');

  // The database overview's controls: none lies under another part of the
  // window, the last of them scrolled to.
  await openWorkspace(page, 'Database');
  const database = await frameOf(page, '/gql/database/overview_window');
  const covered = await waitFor('the dataset switch drawn', () =>
    database.evaluate(() => {
      const button = document.querySelector('x-button[path="/gql/database/database_overview/switch_selection"] button');
      if (!button) return null;
      button.scrollIntoView({ block: 'nearest' });
      const r = button.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { covered: !button.contains(top), by: top?.outerHTML.slice(0, 80) ?? null };
    }),
  );
  if (covered.covered) throw new Error(`the dataset switch lies under ${covered.by}`);
  await sleep(2000);
  await screenshot(page, 'gql-workspace-database.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ first_beam });
