// The treatment room page in headless Chromium, for
// tests/products/treatment_room/treatment_room_browser_test.cpp, which
// renders the page into a file beside the browser application and starts
// the program that serves both.
//   node treatment_room_browser.mjs <base URL> room <page> <screenshot file>
// Exits 0 when every step held; every wait is bounded.

import { run, waitFor } from './browser_support.mjs';

// What the room canvas shows: its drawing count, the camera it drew, its
// size and a coarse signature of its pixels (4 × 4 cells of summed colour).
function canvasState(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('.card canvas');
    if (!canvas || !canvas.width || !canvas.height) return null;
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const cells = new Array(16).fill(0);
    let lit = 0;
    for (let y = 0; y < height; y += 2) {
      for (let x = 0; x < width; x += 2) {
        const at = (y * width + x) * 4;
        const sum = pixels[at] + pixels[at + 1] + pixels[at + 2];
        // Brighter than the background: the room's lines and solids.
        if (sum > 3 * 60) lit += 1;
        cells[Math.floor((y / height) * 4) * 4 + Math.floor((x / width) * 4)] += sum;
      }
    }
    const rect = canvas.getBoundingClientRect();
    return {
      draws: Number(canvas.dataset.draws ?? 0),
      camera: canvas.dataset.drawnCamera ?? null,
      shown: { width: Math.round(rect.width), height: Math.round(rect.height) },
      lit,
      signature: cells.map((c) => Math.round(c / 1000)).join(','),
    };
  });
}

// Sets a value of the view as the live binding does: the data element's attribute.
function setData(page, name, value) {
  return page.evaluate(
    ([attribute, text]) => document.querySelector(`.card canvas > [data-attr="${attribute}"]`).setAttribute(attribute, text),
    [`data-${name}`, value],
  );
}

async function room(session, path, screenshot) {
  const { page, problems } = await session.openPage(path);
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));

  // The header: the logo (loaded) and the room's title.
  await page.waitForSelector('main > div.row >> text=Room 1');
  await waitFor('the logo loaded', () => page.evaluate(() => document.querySelector('main > div.row > img')?.naturalWidth > 0));

  // The plan's page in the card: its toolbar, its tabs and its content.
  await page.waitForSelector('.card > .toolbar >> text=Plan');
  await page.waitForSelector('.card x-tabs');
  await page.waitForSelector('.card >> text=Control Point Data');
  await page.waitForSelector('.card >> text=DICOM Plan Update');

  // The camera selector offers the two views.
  await page.waitForSelector('.card x-select >> text=Patient');
  await page.waitForSelector('.card x-select >> text=Beam');

  // The room script draws the canvas, filling the card's half.
  const patient = await waitFor('the room drawn in the patient view', async () => {
    const state = await canvasState(page);
    return state && state.draws > 0 && state.camera === 'gantry_view' && state.lit > 500 ? state : null;
  });
  console.log(`patient view: ${JSON.stringify(patient)}`);
  if (patient.shown.width < 300 || patient.shown.height < 300) throw new Error(`the canvas is too small: ${JSON.stringify(patient.shown)}`);
  if (screenshot) await page.screenshot({ path: screenshot });

  // A changed camera_view redraws the room from the beam's side.
  await setData(page, 'camera_view', 'nozzle_view');
  const beam = await waitFor('the room drawn in the beam view', async () => {
    const state = await canvasState(page);
    return state && state.camera === 'nozzle_view' && state.draws > patient.draws ? state : null;
  });
  console.log(`beam view: ${JSON.stringify(beam)}`);
  if (beam.signature === patient.signature) throw new Error('the beam view looks like the patient view');
  if (screenshot) await page.screenshot({ path: screenshot.replace(/\.png$/, '_beam.png') });

  // Back to the patient's view, with the gantry turned: a new picture again.
  await setData(page, 'camera_view', 'gantry_view');
  await setData(page, 'gantry_angle', '90');
  const turned = await waitFor('the room drawn with the gantry turned', async () => {
    const state = await canvasState(page);
    return state && state.camera === 'gantry_view' && state.draws > beam.draws && state.signature !== patient.signature ? state : null;
  });
  console.log(`gantry turned: ${JSON.stringify(turned)}`);

  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ room });
