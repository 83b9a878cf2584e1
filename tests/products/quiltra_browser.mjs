// The demonstration workspace's windows in headless Chromium, for
// tests/test/quiltra_demo_test.cpp, which starts the program:
//   node quiltra_browser.mjs <base URL> windows <text>
// Each of the eight windows' pages shows its body: the heading windows their
// own path, the acquisition window an empty block, the signal, sensor, dose
// control and functional windows their inputs and buttons, the position
// window the beam image's plot. <text> is typed into "Signal 3" of the
// signal window and sent; the test reads it over live data.
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { enter, run, screenshot, sleep, waitFor } from './browser_support.mjs';

const workspace = '/quiltra_workspace';

// What a window's page shows, read once its elements have been drawn.
function body(page) {
  return page.evaluate(() => {
    const main = document.querySelector('main') ?? document.body;
    const visible = (e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    return {
      headings: [...main.querySelectorAll('h1')].map((h) => h.textContent.trim()),
      inputs: [...main.querySelectorAll('x-input')].filter((e) => e.querySelector('input') && visible(e)).map((e) => e.getAttribute('path')),
      buttons: [...main.querySelectorAll('x-button')].filter((e) => e.querySelector('button') && visible(e)).map((e) => e.textContent.trim()),
      figures: [...main.querySelectorAll('figure')].filter(visible).length,
      emptyBlock: [...main.querySelectorAll('div[style="margin: auto 1rem;"]')].some((d) => d.children.length === 0),
    };
  });
}

const numbered = (prefix, count) => Array.from({ length: count }, (_, i) => `${prefix}${i + 1}`);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function open(session, name, what, test) {
  const { page, problems } = await session.openPage(`/io${workspace}/${name}.html`);
  let last = null;
  await waitFor(`${name}: ${what}`, async () => {
    last = await body(page);
    return test(last);
  }).catch((error) => {
    throw new Error(`${error.message}; the page shows ${JSON.stringify(last)}`);
  });
  return { page, problems };
}

async function close(page, problems, picture) {
  if (picture) {
    await sleep(500);
    await screenshot(page, picture);
  }
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

async function windows(session, text) {
  for (const name of ['logo_window', 'display_panel']) {
    const { page, problems } = await open(session, name, 'its own path as heading', (b) => same(b.headings, [`${workspace}/${name}`]));
    await close(page, problems, name === 'logo_window' ? 'quiltra-logo-window.png' : null);
  }
  {
    const { page, problems } = await open(session, 'acquisition_window', 'an empty block', (b) => b.emptyBlock);
    const shown = await body(page);
    if (shown.buttons.length || shown.inputs.length) throw new Error(`the acquisition window shows ${JSON.stringify(shown)}`);
    await close(page, problems, null);
  }
  {
    const signals = numbered(`${workspace}/sensor_window/signal_`, 4);
    const { page, problems } = await open(session, 'sensor_window', 'four inputs', (b) => same(b.inputs, signals));
    await close(page, problems, null);
  }
  {
    const buttons = numbered('Button ', 8);
    const { page, problems } = await open(session, 'functional_window', 'eight buttons', (b) => same(b.buttons, buttons));
    await close(page, problems, 'quiltra-functional-window.png');
  }
  {
    const signals = numbered(`${workspace}/dose_conrol_window/signal_`, 4);
    const { page, problems } = await open(session, 'dose_conrol_window', 'three buttons beside four inputs', (b) =>
      same(b.buttons, numbered('Button ', 3)) && same(b.inputs, signals),
    );
    // The buttons' column stands left of the signals' column.
    const sides = await page.evaluate((first) => {
      const button = document.querySelector('x-button')?.getBoundingClientRect();
      const input = document.querySelector(`x-input[path="${first}"]`)?.getBoundingClientRect();
      return button && input ? { button: button.right, input: input.left } : null;
    }, signals[0]);
    if (!sides || !(sides.button < sides.input)) throw new Error(`the buttons are not left of the signals: ${JSON.stringify(sides)}`);
    await close(page, problems, 'quiltra-dose-control-window.png');
  }
  {
    const { page, problems } = await open(session, 'position_window', 'the beam image plot', (b) => b.figures === 1);
    const size = await page.evaluate(() => {
      const r = document.querySelector('figure').getBoundingClientRect();
      return { width: Math.round(r.width), height: Math.round(r.height) };
    });
    // The row bounds the plot's width to 300 pixels; the figure keeps its
    // own height.
    if (size.width > 301 || size.width < 50 || size.height < 50) throw new Error(`the beam image is ${JSON.stringify(size)}`);
    await close(page, problems, 'quiltra-position-window.png');
  }
  {
    const signals = numbered(`${workspace}/signal_window/signal_`, 8);
    const { page, problems } = await open(session, 'signal_window', 'eight inputs', (b) => same(b.inputs, signals));
    const io = `${workspace}/signal_window/signal_3`;
    await enter(page, io, text);
    await waitFor('the text in the program', async () => (await session.readValue(io)) === text);
    // The page keeps showing what was typed once the program has it.
    await waitFor('the text in the page', async () =>
      page.evaluate((p) => document.querySelector(`x-input[path="${p}"] input`)?.value, io).then((v) => v === text),
    );
    await close(page, problems, 'quiltra-signal-window.png');
  }
}

await run({ windows });
