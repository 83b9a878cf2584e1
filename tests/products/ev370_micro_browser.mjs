// The EV370 demo's histogram and calibration page in headless Chromium, for
// tests/products/ev370_demo_test.cpp, which starts the program:
//   node ev370_micro_browser.mjs <base URL> histogram <product path>
//   node ev370_micro_browser.mjs <base URL> calibration <product path>
// QVA_SCREENSHOTS names the folder for the pictures. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

// The "Histogram" tab of the product's page: the bars of the 128 channels
// drawn, with the Gaussian fit over them.
async function histogram(session, product) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  await page.locator('.bp5-tab', { hasText: 'Histogram' }).click();
  const panel = `[path="${product}/bar-chart"]`;
  const figure = await waitFor('the histogram drawn with its fit', () =>
    page.evaluate((selector) => {
      const shown = document.querySelector(selector);
      if (!shown || shown.hidden) return null;
      const f = shown.querySelector('figure');
      if (!f) return null;
      const fit = f.plot?.fit;
      const result = {
        sources: f.querySelectorAll(':scope > x-data-source').length,
        drawn: f.plot?.drawn?.length ?? 0,
        width: f.getBoundingClientRect().width,
        vector: f.getAttribute('gaussian-fit-vector-path'),
        tooltip: f.getAttribute('tooltip-data-path'),
        mean: fit?.mean,
        sigma: fit?.sigma,
        legend: f.parentElement?.textContent?.includes('Gaussian fit: σ') ?? false,
      };
      return result.sources === 128 && result.drawn === 128 && result.width > 100 && result.sigma > 0 ? result : null;
    }, panel),
  );
  console.log(`histogram: ${JSON.stringify(figure)}`);
  if (figure.vector !== `${product}/gaussian_fit_vector`) throw new Error(`fit vector path ${figure.vector}`);
  if (figure.tooltip !== `${product}/gaussian_fit/figure_tooltip`) throw new Error(`tooltip path ${figure.tooltip}`);
  // The demo's beam swings between channels 41 and 89.
  if (!(figure.mean > 30 && figure.mean < 100)) throw new Error(`the fit's mean ${figure.mean} is off the beam`);
  await sleep(1000);
  await screenshot(page, 'ev370-histogram.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

// The calibration page: the 128 gains of the current range, 1 while
// uncalibrated, under "Gains Data".
async function calibration(session, product) {
  const { page, problems } = await session.openPage(`/io${product}/calibration.html`);
  // Opened as a person opens them: the section, then its gains.
  for (const label of ['Gains Calibration', 'Gains Data'])
    await page.locator('summary', { hasText: label }).first().click();
  const gains = await waitFor('the 128 gains shown', () =>
    page.evaluate((prefix) => {
      const values = [];
      for (let n = 1; n <= 128; n++) {
        const input = document.querySelector(`x-input[path="${prefix}${n}/gain"] input`);
        if (!input || input.value === '' || input.getClientRects().length === 0) return null;
        values.push(input.value);
      }
      return values;
    }, `${product}/calibration/channel_coefficients_`),
  );
  if (!gains.every((v) => Number.parseFloat(v) === 1)) throw new Error(`gains: ${gains.join(', ')}`);
  const text = await page.evaluate(() => document.body.textContent);
  for (const part of ['Gains Calibration', 'Gains Data', 'Current Range', 'All Ranges', 'Download Calibration File'])
    if (!text.includes(part)) throw new Error(`the page lacks "${part}"`);
  console.log(`calibration: 128 gains ${gains[0]} .. ${gains[127]}`);
  await page.locator(`x-input[path="${product}/calibration/channel_coefficients_1/gain"]`).scrollIntoViewIfNeeded();
  await screenshot(page, 'ev370-calibration.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ histogram, calibration });
