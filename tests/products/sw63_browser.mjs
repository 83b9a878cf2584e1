// The SW63 demo's page in headless Chromium, for
// tests/products/sw63_demo_test.cpp, which starts the program and a run:
//   node sw63_browser.mjs <base URL> charge <product path>
// QVA_SCREENSHOTS names the folder for the picture. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitShown } from './browser_support.mjs';

// The product's page: both channels' previews, channel "a"'s charge
// growing while the run goes on.
async function charge(session, product) {
  const { page, problems } = await session.openPage(`/io${product}.html`);
  const io = `${product}/a/charge`;
  const first = await waitShown(page, io, 'a charge', (n) => n > 0);
  const later = await waitShown(page, io, `a charge other than ${first.text}`, (n) => n > first.number);
  console.log(`charge a: ${first.text} then ${later.text}`);
  await waitShown(page, `${product}/b/charge`, 'a charge on channel b', (n) => n > 0);
  await sleep(3000);
  await screenshot(page, 'sw63-page.png', { fullPage: true });
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ charge });
