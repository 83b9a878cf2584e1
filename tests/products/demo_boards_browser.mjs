// The demonstration boards' pages in headless Chromium, for
// tests/test/demo_boards_browser_test.cpp, which starts the program:
//   node demo_boards_browser.mjs <base URL> testpwm
// The PWM board's page shows its three modules, each in a section of its
// own ("PWM0" to "PWM2") holding the module's settings.
// QVA_SCREENSHOTS names the folder for the picture. Exits 0 when every step
// held; every wait is bounded.

import { run, screenshot, sleep, waitFor } from './browser_support.mjs';

async function testpwm(session) {
  const { page, problems } = await session.openPage('/io/testpwm.html');
  const sections = await waitFor('the three PWM sections', async () =>
    page.evaluate(() => {
      const found = [...document.querySelectorAll('details')]
        .map((details) => ({ label: details.querySelector(':scope > summary')?.textContent.trim(), details }))
        .filter(({ label }) => /^PWM[0-2]$/.test(label ?? ''));
      if (found.length !== 3) return null;
      // Each holds its own module's settings.
      const own = found.every(({ label, details }) =>
        details.querySelector(`[path^="/testpwm/pwm_${label.slice(3)}/"]`) !== null);
      return own ? found.map(({ label }) => label) : null;
    }),
  );
  if (sections.join(',') !== 'PWM0,PWM1,PWM2') throw new Error(`sections in the order ${sections.join(', ')}`);
  // Open, the first section shows its module's fields.
  await page.locator('details > summary', { hasText: 'PWM0' }).first().click();
  await waitFor('PWM0 open', async () =>
    page.evaluate(() => [...document.querySelectorAll('details')].some((d) => d.open && d.querySelector(':scope > summary')?.textContent.trim() === 'PWM0')),
  );
  await sleep(1000);
  await screenshot(page, 'testpwm-sections.png');
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ testpwm });
