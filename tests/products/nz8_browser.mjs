// The NZ8 demo's workspaces and calibration window in headless Chromium,
// for tests/products/nz8_browser_test.cpp, which starts the program:
//   node nz8_browser.mjs <base URL> workspaces <product path> <serial number>
// The demo's simulated beam circles 1 mm around the middle of the
// four-quadrant chamber once every 10 s. QVA_SCREENSHOTS names the folder
// for the pictures. Exits 0 when every step held; every wait is bounded.

import { expectSized, run, screenshot, sleep, waitFor } from './browser_support.mjs';

// Opens a workspace and waits until its windows are framed; returns the
// page, its problems and the frames' sources.
async function openWorkspace(session, name, count) {
  const { page, problems } = await session.openPage(`/io/workspace.html#${name}`);
  const frames = await waitFor(`the ${count} windows of ${name}`, async () => {
    const urls = await page.evaluate(() => [...document.querySelectorAll('iframe.x-frame')].map((f) => f.getAttribute('src')));
    return urls.length === count ? urls : null;
  });
  return { page, problems, frames };
}

function expectWindows(frames, paths) {
  for (const path of paths)
    if (!frames.some((url) => url.includes(path))) throw new Error(`no window ${path} in ${frames.join(', ')}`);
}

// The beam image as the window's figure holds it: its pixels, once they came.
function beamImage(frame, path) {
  return frame.evaluate((p) => {
    const source = [...document.querySelectorAll('figure x-data-source')].find((s) => s.getAttribute('path') === p);
    const pixels = source?.current;
    return Array.isArray(pixels) && pixels.length ? pixels.map(Number) : null;
  }, path);
}

async function positions(session, product) {
  return {
    x: await session.readValue(`${product}/quadrant_detector/position_x`),
    y: await session.readValue(`${product}/quadrant_detector/position_y`),
  };
}

async function workspaces(session, product, serial) {
  // The quadrant-detector workspace: the input plot, the configuration and
  // the detector's window, whose image and the positions follow the beam.
  {
    const { page, problems, frames } = await openWorkspace(session, 'quadrant_detector_workspace', 3);
    expectWindows(frames, [`${product}/analog_input_plot_window`, `${product}/configuration_window`,
      `${product}/workspace/quadrant_detector_window`]);
    const frameOf = (name) => page.frames().find((f) => f.url().includes(`${product}/${name}`));
    const detector = await waitFor('the detector window drawn', async () => {
      const frame = frameOf('workspace/quadrant_detector_window');
      if (!frame) return null;
      const text = await frame.evaluate(() => document.body?.textContent ?? '');
      return ['Beam Sigma', 'Distance'].every((t) => text.includes(t)) ? frame : null;
    });
    const imagePath = `${product}/quadrant_detector/beam_image`;
    const first = await waitFor('the beam image', () => beamImage(detector, imagePath));
    const firstPosition = await positions(session, product);
    // A quarter of the beam's turn later.
    await sleep(2500);
    const second = await waitFor('the beam image moved', async () => {
      const now = await beamImage(detector, imagePath);
      return now && now.some((v, i) => Math.abs(v - first[i]) > 1e-9) ? now : null;
    }, 30000);
    const secondPosition = await positions(session, product);
    console.log(`positions: ${JSON.stringify(firstPosition)} then ${JSON.stringify(secondPosition)}; ${first.length} pixels`);
    if (second.length !== first.length) throw new Error(`the image changed its size from ${first.length} to ${second.length}`);
    const moved = Math.hypot(secondPosition.x - firstPosition.x, secondPosition.y - firstPosition.y);
    if (!(moved > 0.05)) throw new Error(`the position stayed: ${JSON.stringify([firstPosition, secondPosition])}`);
    await expectSized(page);
    await sleep(1500);
    await screenshot(page, 'nz8-quadrant-detector-workspace.png');
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }

  // The process-control workspace: the table's chart over the table beside
  // the configuration over the dose controller's window.
  {
    const { page, problems, frames } = await openWorkspace(session, 'process_control_workspace', 4);
    expectWindows(frames, [`${product}/table_line_chart_window`, `${product}/table_window`,
      `${product}/configuration_window`, `${product}/dose_controller/window`]);
    const frameOf = (name) => page.frames().find((f) => f.url().includes(`${product}/${name}`));
    await waitFor('the dose controller window drawn', async () => {
      const frame = frameOf('dose_controller/window');
      return frame && (await frame.evaluate(() => (document.body?.textContent ?? '').trim().length > 0));
    });
    await expectSized(page);
    await sleep(1500);
    await screenshot(page, 'nz8-process-control-workspace.png');
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }

  // The calibration window: the range and the calibration, and the link
  // that offers the calibration file under the serial number.
  {
    const { page, problems } = await session.openPage(`/io${product}/workspace/calibration_window.html`);
    const link = await waitFor('the download link', () =>
      page.evaluate(() => {
        const a = [...document.querySelectorAll('a')].find((e) => e.getAttribute('download')?.endsWith('-nz8-calibration.json'));
        return a ? { href: a.getAttribute('href'), download: a.getAttribute('download'), text: a.textContent.trim() } : null;
      }),
    );
    console.log(`calibration link: ${JSON.stringify(link)}`);
    if (link.download !== `${serial}-nz8-calibration.json`) throw new Error(`the link offers ${link.download}`);
    if (link.href !== '/root/config/calibration.json' || link.text !== 'Download Calibration File')
      throw new Error(`the link is ${JSON.stringify(link)}`);
    const text = await page.evaluate(() => document.body?.textContent ?? '');
    for (const part of ['Device Calibration', 'Input Range'])
      if (!text.includes(part)) throw new Error(`the calibration window lacks "${part}"`);
    // What the link fetches: the calibration store, a JSON object.
    const response = await fetch(new URL(link.href, session.base), { signal: AbortSignal.timeout(10000) });
    if (!response.ok) throw new Error(`the calibration file answers ${response.status}`);
    const stored = await response.json();
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored))
      throw new Error(`the calibration file holds ${JSON.stringify(stored)}`);
    await sleep(1000);
    await screenshot(page, 'nz8-calibration-window.png');
    if (problems.length) throw new Error(problems.join('\n'));
    await page.close();
  }
}

await run({ workspaces });
