// The treatment room page in headless Chromium, for
// tests/products/treatment_room/treatment_room_browser_test.cpp, which
// renders the page into a file beside the browser application and starts
// the program that serves both.
//   node treatment_room_browser.mjs <base URL> room <page> <screenshot file>
// and, for the shipped room of config/treatment_room.xml that the real
// program runs:
//   node treatment_room_browser.mjs <base URL> demo <plan file> <screenshot file>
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

// The value an input of the page shows for the IO at the path, or null.
function inputValue(page, path) {
  return page.evaluate((p) => document.querySelector(`x-input[path="${p}"] input`)?.value ?? null, path);
}

// The shipped room: its page with the plan and the 3-D view, a plan file
// uploaded through "DICOM Plan Update", the browser application's `api`
// calls, and the gantry turning to its configured angle.
async function demo(session, planFile, screenshot) {
  const room = '/treatment_room';
  const { page, problems } = await session.openPage(`/io${room}.html`);
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));

  await page.waitForSelector('main > div.row >> text=Room 1');
  await page.waitForSelector('.card > .toolbar >> text=Plan');
  await page.waitForSelector('.card >> text=Control Point Data');
  await waitFor('the room drawn', async () => {
    const state = await canvasState(page);
    return state && state.draws > 0 && state.lit > 500 ? state : null;
  });

  // The plan file chosen under "DICOM Plan Update".
  const uploadPath = `${room}/plan/plan_upload`;
  const upload = page.locator(`x-upload[path="${uploadPath}"] input[type=file]`);
  await upload.waitFor({ state: 'attached' });
  await page.waitForFunction((p) => document.querySelector(`x-upload[path="${p}"] input[type=file]`)?.disabled === false, uploadPath);
  await upload.setInputFiles(planFile);

  // Its patient, and in "Control Point Data" the first referenced beam of
  // the first fraction group ("LAT") with the gantry angle of its control
  // point 0.
  const patient = await waitFor('the patient name read', async () => (await session.readValue(`${room}/plan/patient/patient_name`)) || null);
  if (!String(patient).includes('Doe')) throw new Error(`the patient is ${JSON.stringify(patient)}`);
  const section = page.locator('.card details', { hasText: 'Control Point Data' });
  await waitFor('the beam name shown', async () => (await inputValue(page, `${room}/plan/reference_beam_name`)) === 'LAT');
  await waitFor('the gantry angle shown', async () => Number.parseFloat(await inputValue(page, `${room}/plan/gantry_angle`)) === 275);
  if ((await section.locator(`x-input[path="${room}/plan/gantry_angle"]`).count()) !== 1) throw new Error('the gantry angle is not under "Control Point Data"');
  if (screenshot) await page.screenshot({ path: screenshot });

  // The room's page holds the plan's own page, whose modules have pages of
  // their own: the patient's shows the name read from the file.
  {
    const patientPage = await session.openPage(`/io${room}/plan/patient.html`);
    const name = await waitFor('the patient name shown', async () => {
      const text = await inputValue(patientPage.page, `${room}/plan/patient/patient_name`);
      return text && text.includes('Doe') ? text : null;
    });
    console.log(`patient name shown: ${name}`);
    if (screenshot) await patientPage.page.screenshot({ path: screenshot.replace(/\.png$/, '_patient.png') });
    if (patientPage.problems.length) throw new Error(patientPage.problems.join('\n'));
    await patientPage.page.close();
  }

  // The calls that pages write into their scripts: `api.toggle` presses
  // (writes true), `api.set` writes a value.
  const running = `${room}/nozzle/running_map`;
  await page.evaluate((p) => window.api.set(`${p}/value`, false), running);
  await waitFor('running_map off', async () => (await session.readValue(running)) === false);
  await page.evaluate((p) => window.api.toggle(`${p}/value`, 0), running);
  await waitFor('running_map on after the toggle', async () => (await session.readValue(running)) === true);

  // A step button's progress bar takes the width its "percent" gives.
  const width = await page.evaluate(async () => {
    const button = document.createElement('button');
    button.className = 'fancy';
    const bar = document.createElement('div');
    bar.className = 'fancy-progress';
    button.append(bar);
    document.querySelector('main').append(button);
    bar.setAttribute('percent', '40');
    await new Promise((r) => setTimeout(r, 500));
    const share = bar.getBoundingClientRect().width / button.getBoundingClientRect().width;
    button.remove();
    return share;
  });
  if (Math.abs(width - 0.4) > 0.05) throw new Error(`the bar covers ${width} of the button`);

  // The gantry turns to its configured 90°.
  const angle = await waitFor('the gantry near its target', async () => {
    const value = await session.readValue(`${room}/gantry/angle`);
    return Math.abs(value - 90) < 1 ? value : null;
  });
  console.log(`gantry angle: ${angle}`);

  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ room, demo });
