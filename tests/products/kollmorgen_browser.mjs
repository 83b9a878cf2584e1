// The servo drive demo's page in headless Chromium, for
// tests/products/kollmorgen_browser_test.cpp, which starts the program.
//   node kollmorgen_browser.mjs <base URL> motion
// The demo's simulated drive (sim/machine.json) moves a motion task n to
// n × 90° at 180°/s once it is enabled and in operation mode 2.

import { enter, run, waitFor, waitShown } from './browser_support.mjs';

const drive = '/drive';

// The node's IOs of a motion, for a failure's message.
async function state(session) {
  const names = ['connected', 'drv_en', 'drv_opmode', 'mt_move', 'drv_motionstat', 'mt_complete', 'pl_fb'];
  const values = await Promise.all(names.map((n) => session.readValue(`${drive}/${n}`).catch((e) => `${e}`)));
  return names.map((n, i) => `${n}=${JSON.stringify(values[i])}`).join(' ');
}

async function motion(session) {
  const { page, problems } = await session.openPage(`/io${drive}.html`);
  await waitFor('connected true', async () => (await session.readValue(`${drive}/connected`)) === true);
  await page.waitForFunction((p) => document.querySelector(`x-digital[path="${p}"] input`)?.checked === true, `${drive}/connected`);

  // Drive enable: the switch of the page.
  await page.waitForFunction((p) => document.querySelector(`x-digital[path="${p}"] input`)?.disabled === false, `${drive}/drv_en`);
  await page.locator(`x-digital[path="${drive}/drv_en"] input`).click({ force: true });
  await waitFor('drv_en true', async () => (await session.readValue(`${drive}/drv_en`)) === true);

  // Operation mode 2, entered once: a poll cycle under way meanwhile reads
  // the old mode, which must neither take the IO back nor reach the drive.
  await enter(page, `${drive}/drv_opmode`, '2');
  await waitFor('drv_opmode 2', async () => (await session.readValue(`${drive}/drv_opmode`)) === 2);
  await waitShown(page, `${drive}/drv_opmode`, '2', (v) => v === 2);

  const before = await session.readValue(`${drive}/pl_fb`);
  await enter(page, `${drive}/mt_move`, '1');
  await waitFor('mt_move 1', async () => (await session.readValue(`${drive}/mt_move`)) === 1);
  // The position changes between two reads, and the task completes at 90°.
  // (mt_complete was true before the start: the drive stood at its target.)
  let after = before;
  await waitFor('the drive at 90° with mt_complete true', async () => {
    after = await session.readValue(`${drive}/pl_fb`);
    return after === 90 && (await session.readValue(`${drive}/mt_complete`)) === true;
  }).catch(async (error) => {
    throw new Error(`${error.message}; the node holds ${await state(session)}`);
  });
  if (after === before) throw new Error(`pl_fb did not change between two reads (${before})`);
  await waitShown(page, `${drive}/pl_fb`, '90', (v) => v === 90);
  await page.waitForFunction((p) => document.querySelector(`x-digital[path="${p}"] input`)?.checked === true, `${drive}/mt_complete`);
  if (problems.length) throw new Error(problems.join('\n'));
  await page.close();
}

await run({ motion });
