// Takes the screenshots of the show mode work for people to look at (day, night, big, show screen, palette, sheet):
// node tests/browser/showmode.shots.js [folder]. Not a test: it asserts nothing.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const SM = require('./showmode.js');

async function main() {
  const dir = process.argv[2] || path.join(rig.RESULTS, 'showmode');
  fs.mkdirSync(dir, { recursive: true });
  const browser = await rig.launchBrowser();
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  try {
    const { page } = await SM.open(t, browser, { projector: true, preview: true, size: { width: 1280, height: 800 } });
    const shot = async (name) => {
      await page.evaluate(() => document.querySelectorAll('.toasts .toast').forEach((x) => x.remove()));
      await rig.sleep(400);
      fs.writeFileSync(path.join(dir, name + '.png'), await page.screenshot());
    };
    await page.evaluate(() => {
      Glimmerkin.toast('Night mode on');
      Glimmerkin.toast('Saved project Demo', 'ok');
      Glimmerkin.toast('Command failed: the "Auto setup" button is not in this version of the control window.', 'bad');
    });
    await rig.sleep(500);
    fs.writeFileSync(path.join(dir, 'toasts.png'), await page.screenshot());
    await shot('day');
    await page.keyboard.press('Control+k');
    await page.keyboard.type('s');
    await shot('palette');
    await page.keyboard.press('Escape');
    await page.locator('#vProj').focus();
    await page.keyboard.press('?');
    await shot('sheet');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Night', exact: true }).click();
    await shot('night');
    await page.check('#pvPause');
    await page.evaluate(() => Glimmerkin.showMode.open());
    await shot('show-night');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Night', exact: true }).click();
    await page.getByRole('button', { name: 'Big', exact: true }).click();
    await shot('big');
    await page.evaluate(() => Glimmerkin.showMode.open());
    await page.evaluate(() => Glimmerkin.app.log('ERROR demo <b>error</b> line for the footer'));
    await rig.sleep(700);
    await shot('show');
  } finally {
    for (const fn of cleanups.reverse()) await fn();
    await browser.close();
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
