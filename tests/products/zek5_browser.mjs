// The ZEK5 demo's device page and acquisition workspace in headless
// Chromium, for tests/products/zek5_browser_test.cpp, which starts the
// program:
//   node zek5_browser.mjs <base URL> device <product path>
//   node zek5_browser.mjs <base URL> workspace <product path>
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { expectSized, run, screenshot, sleep, waitFor } from './browser_support.mjs';

// The last sample of every series of the figure in the panel, null while
// the panel is hidden or a series has none.
function lastSamples(page, panel) {
  return page.evaluate((selector) => {
    const shown = document.querySelector(selector);
    if (!shown || shown.hidden) return null;
    const figure = shown.querySelector('figure');
    const series = figure?.plot?.series;
    if (!series?.length || series.some((s) => !s.t.length)) return null;
    return series.map((s) => ({ t: s.t[s.t.length - 1], v: s.v[s.v.length - 1], n: s.t.length }));
  }, panel);
}

// The device page: the "Time Series Plot" tab's figure takes samples that
// change; the "Configuration" tab shows the digital inputs and outputs.
async function device(session, product) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await page.locator('.bp5-tab', { hasText: 'Time Series Plot' }).click();
  const panel = `[path="${product}/plot"]`;
  // The panel's figure is built after the click; a loaded machine takes a while.
  let sources = 0;
  await waitFor('the eight series of the time series plot', async () => {
    sources = await page.evaluate(
      (selector) => document.querySelector(selector)?.querySelectorAll('figure > x-data-source').length ?? 0,
      panel,
    );
    return sources >= 8;
  }, 30000).catch((error) => {
    throw new Error(`${error.message}; the time series plot has ${sources} series`);
  });
  if (sources !== 8) throw new Error(`the time series plot has ${sources} series, not 8`);
  const first = await waitFor('samples in the time series plot', () => lastSamples(page, panel));
  const later = await waitFor('newer samples of other values', async () => {
    const now = await lastSamples(page, panel);
    if (!now) return null;
    // A channel held constant gets no new samples: one that moves is enough.
    return now.some((s, i) => s.t > first[i].t && s.v !== first[i].v) ? now : null;
  });
  console.log(`time series: ${JSON.stringify(first.map((s) => s.v))} then ${JSON.stringify(later.map((s) => s.v))}`);
  const drawn = await page.evaluate((selector) => {
    const figure = document.querySelector(selector)?.querySelector('figure');
    const r = figure?.getBoundingClientRect();
    return { width: r?.width ?? 0, height: r?.height ?? 0, canvas: figure?.querySelector('canvas') !== null };
  }, panel);
  if (!(drawn.width > 300 && drawn.height > 150 && drawn.canvas)) throw new Error(`the plot is not drawn: ${JSON.stringify(drawn)}`);
  await sleep(1500);
  await screenshot(page, 'zek5-device-page-time-series.png');

  await page.locator('.bp5-tab', { hasText: 'Configuration' }).first().click();
  const configuration = `[path="${product}"][label="Configuration"]`;
  const text = await waitFor('the configuration tab', () =>
    page.evaluate((selector) => {
      const shown = document.querySelector(selector);
      return shown && !shown.hidden && shown.textContent.includes('Digital Inputs and Outputs') ? shown.textContent : null;
    }, configuration),
  );
  for (const pin of ['FT1', 'FT2', 'FT3', 'FR1', 'FR2', 'FR3'])
    if (!text.includes(pin)) throw new Error(`the configuration tab lacks ${pin}`);
  // The section holds the fibre pins and the expansion port's pins.
  const section = await page.evaluate(
    ([selector, product]) => {
      const shown = document.querySelector(selector);
      const details = [...shown.querySelectorAll('details')].find((d) =>
        d.querySelector(':scope > summary')?.textContent.includes('Digital Inputs and Outputs'),
      );
      if (!details) return null;
      details.open = true;
      const has = (path) => details.querySelector(`[path^="${path}"]`) !== null;
      return {
        fibre: ['ft1', 'ft2', 'ft3', 'fr1', 'fr2', 'fr3'].every((p) => has(`${product}/${p}`)),
        port: ['d1', 'd2', 'd3', 'd4'].every((p) => has(`${product}/digital_expansion/${p}`)),
        relays: has(`${product}/relay_a`),
      };
    },
    [configuration, product],
  );
  if (!section?.fibre || !section?.port || section.relays)
    throw new Error(`the section "Digital Inputs and Outputs" holds ${JSON.stringify(section)}`);
  await page.evaluate((selector) => {
    const shown = document.querySelector(selector);
    [...shown.querySelectorAll('details')]
      .find((d) => d.querySelector(':scope > summary')?.textContent.includes('Digital Inputs and Outputs'))
      ?.scrollIntoView({ block: 'start' });
  }, configuration);
  await sleep(1000);
  await screenshot(page, 'zek5-device-page-configuration.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The acquisition workspace: the line chart, the table and the
// configuration in their frames; the line chart plots the table the grid
// shows. (The base board steps its acquisition table nowhere: the products
// built on it do, so an acquisition collects no rows here.)
async function workspace(session, product) {
  const { page, problems } = await session.openPage('/io/workspace.html#acquisition_workspace');
  const frames = await waitFor('the three windows', async () => {
    const urls = await page.evaluate(() => [...document.querySelectorAll('iframe.x-frame')].map((f) => f.getAttribute('src')));
    return urls.length === 3 ? urls : null;
  });
  for (const name of ['table_line_chart_window', 'table_window', 'configuration_window'])
    if (!frames.some((url) => url.includes(`${product}/${name}`))) throw new Error(`no window ${name} in ${frames.join(', ')}`);
  const frameOf = (name) => page.frames().find((f) => f.url().includes(`${product}/${name}`));
  const grid = await waitFor('the table grid', async () => {
    const frame = frameOf('table_window');
    return frame && (await frame.evaluate(() => document.querySelector('x-table .x-table-toolbar') !== null)) ? frame : null;
  });
  const shown = await grid.evaluate(() => document.querySelector('x-table')?.path ?? null);
  const plotted = await waitFor('the line chart following the grid', async () => {
    const frame = frameOf('table_line_chart_window');
    if (!frame) return null;
    return frame.evaluate(() => document.querySelector('x-table-figure')?.figure?.path ?? null);
  });
  if (plotted !== shown) throw new Error(`the line chart plots ${plotted}, the grid shows ${shown}`);
  // The panel's sections arrive one after the other: all of them are waited for.
  const parts = ['Digital Inputs and Outputs', 'Scale Correction', 'Relay A', 'FR3'];
  let missing = parts;
  const text = await waitFor('the configuration panel', async () => {
    const frame = frameOf('configuration_window');
    if (!frame) return null;
    const body = await frame.evaluate(() => document.body?.textContent ?? '');
    missing = parts.filter((part) => !body.includes(part));
    return missing.length === 0 ? body : null;
  }).catch((e) => {
    throw new Error(`the configuration window lacks ${missing.map((p) => `"${p}"`).join(', ')}: ${e.message}`);
  });
  if (!text) throw new Error('the configuration window is empty');
  await expectSized(page);
  await sleep(2000);
  await screenshot(page, 'zek5-acquisition-workspace.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ device, workspace });
