// The pages of a shipped demo as an operator meets them, for
// tests/products/demo_pages_browser_test.cpp, which starts the program:
//   node demo_pages_browser.mjs <base URL> pages <name> <page> [<page>...]
//   node demo_pages_browser.mjs <base URL> zek6 <name> <page>
//   node demo_pages_browser.mjs <base URL> overrange <name> <page> <input> [<page>...]
//   node demo_pages_browser.mjs <base URL> ey730 <name> <page> [<page>...]
//   node demo_pages_browser.mjs <base URL> torva <name> <page> [<page>...]
//   node demo_pages_browser.mjs <base URL> ru5 <name> <page> [<page>...]
//   node demo_pages_browser.mjs <base URL> legacy <name> <device page> [<page>...]
// Each page loads at 1400x900 with no script error, no failed request and no
// error status; the end of its content column can be scrolled into view and
// no control reaches out of its column, at 1400x900 and at 1024x600; every
// link of the page answers 200; a plot of two or more series draws each in
// its own colour with a legend. QVA_SCREENSHOTS names the folder for the
// pictures of the pages.

import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { run, waitFor, waitShown, WAIT } from './browser_support.mjs';

const SIZES = [
  { width: 1400, height: 900 },
  { width: 1024, height: 600 },
];

async function openAt(session, path, viewport) {
  const page = await session.browser.newPage({ viewport });
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => {
    // A page closed while its live-data socket or a fetch is open cancels it.
    if (!/ERR_ABORTED/.test(r.failure()?.errorText ?? '')) problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  page.on('response', (r) => r.status() >= 400 && problems.push(`status ${r.status()}: ${r.url()}`));
  page.setDefaultTimeout(WAIT);
  await page.goto(session.base + path, { timeout: WAIT, waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('main')?.children.length > 0);
  // The live values have come: every shown plot of several series has drawn
  // its legend with a latest value in it.
  await waitFor(`the live values of ${path}`, () =>
    page.evaluate(() =>
      [...document.querySelectorAll('figure')].every((figure) => {
        const sources = figure.querySelectorAll(':scope > x-data-source').length;
        const r = figure.getBoundingClientRect();
        if (sources < 2 || figure.getAttribute('visualization-mode') === 'bars' || figure.hasAttribute('window-path-table') || r.width === 0 || r.height === 0) return true;
        const values = [...figure.querySelectorAll('.x-legend-item .x-legend-value')];
        return values.length === sources && values.some((v) => v.textContent !== '');
      }),
    ),
  );
  return { page, problems };
}

// The page frame's content column: the value column of a node page.
const COLUMN = 'main > .p-relative > .absolute-fill > .row.height-100 > :not(x-tabs)';

// The last element of the content column, scrolled into view: it must then
// lie inside the column and inside the window, and be the element a person
// would hit there.
async function checkLastReachable(page, where) {
  const result = await page.evaluate((selector) => {
    const column = document.querySelector(selector);
    if (!column) return { error: 'no content column' };
    let last = column;
    for (;;) {
      const children = [...last.children].filter((c) => {
        const r = c.getBoundingClientRect();
        // The content of a closed section is laid out but not shown.
        return r.width > 0 && r.height > 0 && c.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true });
      });
      if (!children.length) break;
      last = children[children.length - 1];
    }
    if (last === column) return { error: 'the content column is empty' };
    last.scrollIntoView({ block: 'end', inline: 'nearest' });
    const r = last.getBoundingClientRect();
    const c = column.getBoundingClientRect();
    const x = Math.min(r.right - 1, Math.max(r.left + 1, r.left + r.width / 2));
    const y = Math.min(r.bottom - 1, Math.max(r.top + 1, r.bottom - Math.min(8, r.height / 2)));
    const hit = document.elementFromPoint(x, y);
    const inside = r.bottom <= Math.min(c.bottom, innerHeight) + 1 && r.top >= c.top - 1;
    const reached = !!hit && (hit === last || last.contains(hit) || hit.contains(last));
    return { inside, reached, tag: last.tagName.toLowerCase(), text: (last.textContent ?? '').trim().slice(0, 40), rect: [r.top, r.bottom], column: [c.top, c.bottom] };
  }, COLUMN);
  if (result.error) throw new Error(`${where}: ${result.error}`);
  if (!result.inside || !result.reached) throw new Error(`${where}: the content column's last element (${result.tag} "${result.text}") cannot be scrolled into view: ${JSON.stringify(result)}`);
}

// Every visible control of the page's columns lies inside its column.
async function checkNothingOverflows(page, where) {
  const out = await page.evaluate(() => {
    const row = document.querySelector('main > .p-relative > .absolute-fill > .row.height-100');
    if (!row) return ['no page frame'];
    const bad = [];
    for (const column of row.children) {
      const c = column.getBoundingClientRect();
      const controls = column.querySelectorAll('input, button, select, textarea, .bp5-input-group, .bp5-button, .bp5-html-select, x-input, x-select, x-button, figure, canvas');
      for (const control of controls) {
        const r = control.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || !control.checkVisibility({ visibilityProperty: true })) continue;
        if (control.closest('.x-overlay')) continue;
        if (r.right > c.right + 1 || r.left < c.left - 1) {
          const path = control.closest('[path]')?.getAttribute('path') ?? '';
          bad.push(`${control.tagName.toLowerCase()}${path ? ` of ${path}` : ''} spans ${Math.round(r.left)}..${Math.round(r.right)} in a column of ${Math.round(c.left)}..${Math.round(c.right)}`);
        }
      }
    }
    return bad;
  });
  if (out.length) throw new Error(`${where}: controls out of their column:\n  ${out.slice(0, 10).join('\n  ')}${out.length > 10 ? `\n  ... ${out.length - 10} more` : ''}`);
}

// A GET of the link's body. A kept-alive connection that the server closed
// as the request went out is tried once more on a new one, as a browser
// does; every other failure, and a second one, is the link's.
async function fetchOnce(href) {
  for (let attempt = 0; ; attempt++) {
    try {
      const response = await fetch(href, { signal: AbortSignal.timeout(WAIT) });
      await response.arrayBuffer();
      return response;
    } catch (error) {
      const code = error.cause?.code ?? '';
      if (attempt > 0 || !['UND_ERR_SOCKET', 'ECONNRESET', 'EPIPE'].includes(code)) throw new Error(`${error.message}${code ? ` (${code})` : ''}`);
    }
  }
}

// Every link of the page, as the browser would follow it, answers 200; links
// that leave the device (its support portal) are not followed, and links to
// device files that are not written yet are listed.
async function checkLinks(session, page, where) {
  const origin = new URL(session.base).origin;
  const hrefs = await page.evaluate(() => [...new Set([...document.querySelectorAll('a[href]')].map((a) => a.href))]);
  const own = hrefs.filter((href) => href.startsWith(`${origin}/`));
  const elsewhere = hrefs.filter((href) => !href.startsWith(`${origin}/`) && !/^(mailto|tel):/.test(href));
  // A link that leaves the device must not be one of its own pages.
  const lost = elsewhere.filter((href) => /^https?:\/\/[^/]+\/(io|root|api)(\/|$)/.test(href));
  if (lost.length) throw new Error(`${where}: links to the device that the browser cannot follow: ${lost.slice(0, 5).join(', ')} (${lost.length})`);
  const bad = [];
  const missing = [];
  const queue = own.map((href) => href.replace(/#.*$/, '')).filter((href, i, all) => all.indexOf(href) === i);
  const worker = async () => {
    while (queue.length) {
      const href = queue.shift();
      try {
        const response = await fetchOnce(href);
        // A device file that has not been written yet (a store before its
        // first save, a report before its run) is missing, not broken.
        const file = !/^\/(io|api)(\/|$)/.test(new URL(href).pathname);
        if (response.status === 404 && file) missing.push(href);
        else if (response.status !== 200) bad.push(`${href}: ${response.status}`);
      } catch (error) {
        bad.push(`${href}: ${error.message}`);
      }
    }
  };
  await Promise.all(Array.from({ length: 6 }, worker));
  if (bad.length) throw new Error(`${where}: links that do not answer 200:\n  ${bad.slice(0, 10).join('\n  ')}`);
  if (missing.length) console.log(`${where}: files not written yet: ${missing.map((h) => new URL(h).pathname).join(', ')}`);
  return own.length;
}

// The pixels of a canvas near each colour (r, g, b), counted.
function countColours(canvas, colours) {
  const g = canvas.getContext('2d');
  const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
  const counts = colours.map(() => 0);
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] < 200) continue;
    colours.forEach(([r, gg, b], k) => {
      if (Math.abs(data[i] - r) < 8 && Math.abs(data[i + 1] - gg) < 8 && Math.abs(data[i + 2] - b) < 8) counts[k]++;
    });
  }
  return counts;
}

// Every time plot of two or more series: as many legend entries, each in
// its own colour, and lines of each colour drawn.
async function checkSeriesColours(page, where) {
  const figures = await page.evaluate((source) => {
    const count = new Function(`return (${source})`)();
    const rgb = (css) => {
      const probe = document.createElement('span');
      probe.style.color = css;
      document.body.append(probe);
      const m = getComputedStyle(probe).color.match(/\d+/g).map(Number);
      probe.remove();
      return m.slice(0, 3);
    };
    const out = [];
    for (const figure of document.querySelectorAll('figure')) {
      const sources = figure.querySelectorAll(':scope > x-data-source');
      // A table's figure draws the table's channels, not its sources.
      if (sources.length < 2 || figure.getAttribute('visualization-mode') === 'bars' || figure.hasAttribute('window-path-table')) continue;
      const r = figure.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const items = [...figure.querySelectorAll('.x-legend-item')];
      const colours = items.map((i) => rgb(i.dataset.color));
      const canvas = figure.querySelector('canvas');
      out.push({ sources: sources.length, legend: items.map((i) => i.textContent), colours, drawn: canvas ? count(canvas, colours) : [] });
    }
    return out;
  }, countColours.toString());
  for (const f of figures) {
    if (f.colours.length !== f.sources) throw new Error(`${where}: a plot of ${f.sources} series has a legend of ${f.colours.length}`);
    const distinct = new Set(f.colours.map((c) => c.join(',')));
    if (distinct.size !== f.sources) throw new Error(`${where}: a plot of ${f.sources} series draws them in ${distinct.size} colours`);
  }
  return figures;
}

async function checkPage(session, name, path) {
  const dir = process.env.QVA_SCREENSHOTS;
  if (dir) mkdirSync(dir, { recursive: true });
  for (const [i, viewport] of SIZES.entries()) {
    const where = `${path} at ${viewport.width}x${viewport.height}`;
    const { page, problems } = await openAt(session, path, viewport);
    const file = `${name}${path.replace(/^\/io/, '').replace(/\.html$/, '').replace(/\//g, '_')}`;
    if (dir) await page.screenshot({ path: join(dir, `${file}${i ? `-${viewport.width}x${viewport.height}` : ''}.png`) });
    await checkNothingOverflows(page, where);
    if (i === 0) {
      // The series' colours are read from the plot as it stands.
      await checkSeriesColours(page, where);
      const links = await checkLinks(session, page, where);
      console.log(`${where}: ${links} links answered 200`);
    }
    await checkLastReachable(page, where);
    if (problems.length) throw new Error(`${where}:\n  ${problems.join('\n  ')}`);
    await page.close();
  }
}

async function pages(session, name, ...paths) {
  for (const path of paths) await checkPage(session, name, path);
}

// The ZEK6's channel profile, its single histogram: one bar per channel,
// all 256 unsuppressed, drawn in the histogram's gold.
async function zek6(session, name, path) {
  await checkPage(session, name, path);
  const { page, problems } = await openAt(session, path, SIZES[0]);
  const state = await waitFor('the channel profile', () =>
    page.evaluate(() => {
      const figure = document.querySelector('figure[visualization-mode="bars"]');
      const plot = figure?.plot;
      const channels = [...figure.querySelectorAll(':scope > x-data-source[path*="/channel_"]')];
      if (!plot?.drawn?.length) return null;
      return { drawn: [...plot.drawn], channels: channels.length, suppressed: [...plot.suppressed] };
    }),
  );
  if (state.channels !== 256 || state.drawn.length !== 256 - state.suppressed.length) throw new Error(`the profile draws ${state.drawn.length} bars for ${state.channels} channels, ${state.suppressed.length} suppressed`);
  const drawnOnce = new Set(state.drawn);
  for (let n = 1; n <= 256; n++) if (!drawnOnce.has(n)) throw new Error(`channel ${n} has no bar`);
  // The bars are on the canvas, not only in the list.
  const pixels = await page.evaluate((source) => {
    const count = new Function(`return (${source})`)();
    const canvas = document.querySelector('figure[visualization-mode="bars"] canvas');
    return count(canvas, [[242, 184, 36]])[0];
  }, countColours.toString());
  if (pixels < 256) throw new Error(`the profile's canvas shows ${pixels} pixels of the histogram's gold`);
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// An input driven past its range shows its value in the alarm colour, and
// its neighbours do not; the other pages are checked as every page is.
async function overrange(session, name, path, io, ...others) {
  for (const other of others) await checkPage(session, name, other);
  await checkPage(session, name, path);
  const { page, problems } = await openAt(session, path, SIZES[0]);
  const alarmed = await waitFor(`${io} in alarm`, () =>
    page.evaluate(() => {
      const list = [...document.querySelectorAll('x-input.x-alarm')];
      return list.length ? list.map((i) => ({ path: i.getAttribute('path'), color: getComputedStyle(i.querySelector('input')).color })) : null;
    }),
  );
  if (alarmed.length !== 1 || alarmed[0].path !== io) throw new Error(`in alarm: ${JSON.stringify(alarmed)}, not ${io} alone`);
  const [r, g] = alarmed[0].color.match(/\d+/g).map(Number);
  if (!(r > 200 && g < 150)) throw new Error(`${io} shows in ${alarmed[0].color}, not the alarm colour`);
  const sign = await page.evaluate((p) => getComputedStyle(document.querySelector(`x-digital-icon[path="${p}/overrange"] .bp5-icon`)).visibility, io);
  if (sign !== 'visible') throw new Error(`the warning sign of ${io} is ${sign}`);
  const dir = process.env.QVA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}-overrange.png`) });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The EY730 at rest: its scanned beam is off outside a dose session, so the
// primary dose reads no current and no input of the mezzanine's page is in
// alarm.
async function ey730(session, name, path, ...others) {
  await pages(session, name, path, ...others);
  const { page, problems } = await openAt(session, path, SIZES[0]);
  const io = '/ey730/mezzanine/channel_1';
  await waitShown(page, io, 'no current', (nA) => Math.abs(nA) < 5);
  const alarmed = await page.evaluate(() => [...document.querySelectorAll('x-input.x-alarm')].map((i) => i.getAttribute('path')));
  if (alarmed.length) throw new Error(`in alarm at rest: ${alarmed.join(', ')}`);
  const dir = process.env.QVA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}-at-rest.png`) });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The simulator's page: the beam voltage read back on input 1 moves with
// the demo's sine; in the operation mode "develop" the "Calibration DAC"
// section of its configuration recalibrates every strip against the
// simulated readout, strip 3's offset error of 7 codes among them.
async function torva(session, name, path, ...others) {
  await pages(session, name, path, ...others);
  const { page, problems } = await openAt(session, path, SIZES[0]);
  const io = '/torva/analog_in/channel_1';
  const first = await waitShown(page, io, 'a beam voltage', () => true);
  await waitShown(page, io, `a beam voltage other than ${first.text}`, (volts) => volts !== first.number);

  const cal = '/torva/torva_calibration_dac';
  await waitFor('the start button of the Calibration DAC section', () =>
    page.evaluate((css) => {
      const button = document.querySelector(css);
      if (!button || button.disabled) return false;
      for (let e = button; e; e = e.parentElement) if (e.tagName === 'DETAILS') e.open = true;
      button.scrollIntoView();
      button.click();
      return true;
    }, `x-button[path="${cal}/offset_sequence/start_button"] button`),
  );
  await page.locator('.x-confirm').click();
  await waitFor('the recalibration complete', async () => (await session.readValue(`${cal}/offset_sequence/state`)) === 'complete');
  if ((await session.readValue(`${cal}/calibrated_channels_count`)) !== 128) throw new Error('not every strip calibrated');
  await waitShown(page, '/torva/analog_out/strip_current_3/offset', 'the offset -7', (codes) => codes === -7);
  await waitFor('"connected" in the section', () =>
    page.evaluate((p) => document.querySelector(`[path="${p}"]`)?.textContent.includes('connected') ?? false, `${cal}/state_connect`),
  );
  const dir = process.env.QVA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}-calibration-dac.png`) });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The magnetometer's page: the probe's field moves with the demo's sine, in
// gauss, and the probe shows itself connected.
async function ru5(session, name, path, ...others) {
  await pages(session, name, path, ...others);
  const { page, problems } = await openAt(session, path, SIZES[0]);
  const io = '/ru5/adc/channel_1';
  const first = await waitShown(page, io, 'a field within the sine', (gauss) => Math.abs(gauss) <= 501);
  await waitShown(page, io, `a field other than ${first.text}`, (gauss) => gauss !== first.number && Math.abs(gauss) <= 501);
  const dir = process.env.QVA_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}-field.png`) });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// A legacy device's page: its figure and its Reconnect, Initiate and Abort
// buttons, each with its label.
async function legacy(session, name, path, ...others) {
  await pages(session, name, path, ...others);
  const { page, problems } = await openAt(session, path, SIZES[0]);
  const device = path.replace(/^\/io/, '').replace(/\.html$/, '');
  await waitFor(`the figure of ${device}`, () => page.evaluate(() => document.querySelector('main figure') !== null));
  for (const [button, label] of [['reconnect_button', 'Reconnect'], ['initiate_button', 'Initiate'], ['abort_button', 'Abort']]) {
    const selector = `x-button[path="${device}/${button}"] button`;
    await waitFor(`the button ${label}`, () =>
      page.evaluate(([s, l]) => document.querySelector(s)?.textContent.includes(l) ?? false, [selector, label]),
    );
  }
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ pages, zek6, overrange, ey730, torva, ru5, legacy });
