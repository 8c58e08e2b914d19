// Show mode figures (prints, never fails):
// 1. N on the show mode screen -> the new scene's first pixels on the projector page (a wall of three one-colour
//    scenes, crossfade 0): median and worst of 50 presses. The press time is taken in this process just before the
//    key goes out, the pixel time in the projector page on the first animation frame that shows the new colour; both
//    are the machine's real clock.
// 2. The control window's light at night: mean luminance of a full-window screenshot in the night theme as a share
//    of the day theme's, preview running on the demo house.
// Run: node bench/showmode.js   (GLIMMERKIN_EXE picks another build than build/glimmerkin.)
'use strict';
const rig = require('../tests/browser/rig.js');
const SM = require('../tests/browser/showmode.js');

const PRESSES = 50;
const COLOURS = ['blue', 'green', 'red'];

function median(xs) { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

// The real time of the first projector frame whose centre shows `colour`.
function watch(out, colour) {
  return out.evaluate((colour) => {
    const src = document.getElementById('gl');
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    const g = c.getContext('2d', { willReadFrequently: true });
    window.__seenAt = 0;
    const want = { blue: [0, 0, 1], green: [0, 1, 0], red: [1, 0, 0] }[colour];
    const look = () => {
      g.drawImage(src, src.width / 2, src.height / 2, 1, 1, 0, 0, 1, 1);
      const d = g.getImageData(0, 0, 1, 1).data;
      if ([0, 1, 2].every((i) => (want[i] ? d[i] > 150 : d[i] < 60))) {
        window.__seenAt = performance.timeOrigin + performance.now();
      } else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, colour);
}

async function untilSeen(out) {
  const end = Date.now() + 10000;
  for (;;) {
    const at = await out.evaluate(() => window.__seenAt);
    if (at) return at;
    if (Date.now() > end) throw new Error('the projector never showed the next scene');
    await rig.sleep(5);
  }
}

// Mean relative luminance (0..1) of a PNG, decoded and summed in the page.
function meanLuminance(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const lin = new Float64Array(256).map((_, v) => { const x = v / 255; return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; });
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += 0.2126 * lin[d[i]] + 0.7152 * lin[d[i + 1]] + 0.0722 * lin[d[i + 2]];
    return sum / (d.length / 4);
  }, png.toString('base64'));
}

async function main() {
  const browser = await rig.launchBrowser();
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  try {
    // 1. N -> projector pixels.
    const { page, out } = await SM.open(t, browser, { show: SM.colourShow(), projector: true });
    await page.evaluate(() => Glimmerkin.showMode.open());
    const delays = [];
    let k = await page.evaluate(() => Glimmerkin.app.live().pin);
    if (k == null) k = 0;
    await watch(out, COLOURS[k]);
    await untilSeen(out);
    for (let i = 0; i < PRESSES; i++) {
      k = (k + 1) % COLOURS.length;
      await watch(out, COLOURS[k]);
      const pressed = Date.now();
      await page.keyboard.press('n');
      delays.push((await untilSeen(out)) - pressed);
    }
    console.log('N on the show screen -> new scene on the projector page (' + PRESSES + ' presses): median ' +
      median(delays).toFixed(0) + ' ms, worst ' + Math.max(...delays).toFixed(0) + ' ms');

    // 2. Night light as a share of the day theme's.
    const demo = await SM.open(t, browser, { preview: true, size: { width: 1280, height: 800 } });
    const p = demo.page;
    const shoot = async () => {
      await p.evaluate(() => document.querySelectorAll('.toasts .toast').forEach((x) => x.remove()));
      await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
      return meanLuminance(p, await p.screenshot());
    };
    await rig.sleep(1500);   // a few preview frames
    const day = await shoot();
    await p.getByRole('button', { name: 'Night', exact: true }).click();
    const night = await shoot();
    console.log('Control window light at night: mean luminance ' + night.toFixed(4) + ' vs day ' + day.toFixed(4) +
      ' = ' + (100 * night / day).toFixed(1) + ' % of the day theme');
  } finally {
    for (const fn of cleanups.reverse()) await fn();
    await browser.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
