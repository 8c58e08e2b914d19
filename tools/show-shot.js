#!/usr/bin/env node
// Screenshots of the demo house running a picture-heavy spooky show made by the scene builder: the control window
// with the looks drawn over the house picture (test-results/show-control.png) and the projector page
// (test-results/show-projector.png). Uses build/glimmerkin, or the web folder given in GLIMMERKIN_WEB.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('../tests/browser/rig.js');
const C = require('../tests/browser/control.js');

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-shot-'));
  if (process.env.GLIMMERKIN_WEB) fs.symlinkSync(path.resolve(process.env.GLIMMERKIN_WEB), path.join(dir, 'web'));
  const host = await rig.startHost({ dir });
  const browser = await rig.launchBrowser();
  try {
    const page = await C.openControl(browser, host, { width: 1280, height: 800 });
    page.setDefaultTimeout(120000);
    await C.until('the pictures', () => C.logText(page), (l) => /Pictures: 95 built-in drawn/.test(l));
    await page.evaluate(async () => {
      Glimmerkin.boot.setPanel('AI scene builder', true);
      document.getElementById('aiPrompt').value = 'toxic green zombie slime with blood, bats and a full moon';
      document.getElementById('aiCount').value = '3';
      await Glimmerkin.composer.build('replace');
      Glimmerkin.app.pin(0);
    });
    await page.selectOption('#fxOnPic', 'all');
    const out = await C.openProjector(browser, host, { width: 960, height: 540 });
    out.setDefaultTimeout(120000);
    const lit = async () => {
      let n = 0;
      for (const [x, y] of [[0.32, 0.58], [0.66, 0.58], [0.5, 0.31], [0.49, 0.76], [0.88, 0.75], [0.1, 0.62]]) {
        if (C.bright(await C.projectorPixel(out, x, y)) > 40) n++;
      }
      return n;
    };
    await C.until('the show on the projector', lit, (n) => n >= 4, 120000);
    await page.evaluate(() => new Promise((ok) => { let k = 0; const f = () => (++k > 20 ? ok() : requestAnimationFrame(f)); f(); }));
    console.log(await rig.screenshot(page, 'show-control'));
    console.log(await rig.screenshot(out, 'show-projector'));
  } finally {
    await browser.close();
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
