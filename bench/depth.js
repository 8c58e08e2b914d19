// Depth estimation figures: `node bench/depth.js`. Prints timings; never fails.
//
// `Glimmerkin.depth.estimate` in the control window at 518 x 294 (a 1920 x 1080 picture at the default long side),
// with the tests' tiny depth network on the CPU (WASM), run against the program built with test download tables.
// The tiny network costs almost nothing, so the figures show what the page spends around the network:
// pre-processing (drawing the picture at the network's size and the normalised planar input), the run itself
// (tensor in, answer copied out, tensors freed) and post-processing (the min-max scaling), timed apart, and the
// whole call as the caller sees it.
'use strict';
const rig = require('../tests/browser/rig.js');
const C = require('../tests/browser/control.js');
const D = require('../tests/browser/depth-model.js');

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => v.toFixed(2).padStart(9) + ' ms';

async function main() {
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  try {
    const host = await D.startWithDepth(t);
    const browser = await rig.launchBrowser();
    cleanups.push(() => browser.close());
    const page = await C.openControl(browser, host, null, { paused: true });
    const runs = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 1920;
      c.height = 1080;
      const g = c.getContext('2d');
      const grad = g.createLinearGradient(0, 0, 1920, 1080);
      grad.addColorStop(0, '#102030');
      grad.addColorStop(1, '#e0d0a0');
      g.fillStyle = grad;
      g.fillRect(0, 0, 1920, 1080);
      g.fillStyle = '#fff';
      g.fillRect(700, 300, 500, 400);
      const out = [];
      await Glimmerkin.depth.estimate(c);   // the load and the first run
      for (let i = 0; i < 15; i++) {
        const t0 = performance.now();
        const m = await Glimmerkin.depth.estimate(c);
        const total = performance.now() - t0;
        out.push(Object.assign({ total, size: m.w + 'x' + m.h, backend: Glimmerkin.depth.lastBackend },
          Glimmerkin.depth.timing));
      }
      return out;
    });
    const col = (k) => median(runs.map((r) => r[k]));
    console.log('Depth estimate, 1920 x 1080 picture fed at ' + runs[0].size + ', tiny network on ' + runs[0].backend +
      ' (median of ' + runs.length + '):');
    console.log('  pre-processing  ' + ms(col('prepMs')) + '   (draw at 518 x 294, normalised planes)');
    console.log('  run             ' + ms(col('runMs')) + '   (session run, answer copied, tensors freed)');
    console.log('  answer check    ' + ms(col('checkMs')) + '   (shape, type, every value finite, spread)');
    console.log('  post-processing ' + ms(col('postMs')) + '   (min-max scaling)');
    console.log('  whole estimate  ' + ms(col('total')) + '   (as the caller sees it, heavy-job guard included)');
  } finally {
    for (const fn of cleanups.reverse()) await fn();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 0; });
