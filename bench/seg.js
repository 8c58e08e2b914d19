// Surface detection figures: `node bench/seg.js`. Prints timings; never fails.
//
// 1. Post-processing alone (regions, outlines, simplification, quads: extractSurfaces and extractRoom) on a
//    384 x 288 label grid of a busy house: walls with many windows, doors, a garage, trees, fences and specks.
// 2. The whole House detection flow in the control window (load, brightness, segmentation, extraction, draft,
//    scenes) with the tests' tiny segmentation network at Detail 768, beside the segmentation pass alone: the tiny
//    network costs almost nothing, so the difference shows what the page spends around the network.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const WEB = path.join(__dirname, '..', 'web');

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => v.toFixed(1).padStart(8) + ' ms';

async function postProcessing() {
  const { loadPage } = await import('../tests/web/page.mjs');
  const [S] = await loadPage({ console: { log() {}, error() {} }, fetch: async () => ({ ok: true }) }, 'vision/seg.js');
  const labels = JSON.parse(fs.readFileSync(path.join(WEB, 'models', 'labels.json'), 'utf8'));
  S.useLabels(labels);
  const id = (n) => labels.indexOf(n);
  const w = 384, h = 288;
  const lab = new Uint8Array(w * h).fill(id('sky'));
  const paint = (x0, y0, x1, y1, n) => {
    for (let y = Math.max(0, y0); y < Math.min(h, y1); y++) {
      for (let x = Math.max(0, x0); x < Math.min(w, x1); x++) lab[y * w + x] = id(n);
    }
  };
  let seed = 7;
  const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 4294967296);
  paint(0, 230, w, h, 'grass');
  paint(20, 90, 250, 230, 'building');
  paint(250, 130, 370, 230, 'house');
  for (let row = 0; row < 4; row++) {
    for (let col = 0; col < 8; col++) paint(30 + col * 27, 100 + row * 30, 46 + col * 27, 120 + row * 30, 'windowpane');
  }
  paint(120, 190, 140, 230, 'door');
  paint(262, 170, 350, 230, 'door');
  for (let k = 0; k < 12; k++) {
    const x = Math.floor(rnd() * w), y = 180 + Math.floor(rnd() * 90);
    paint(x, y, x + 10 + Math.floor(rnd() * 20), y + 15 + Math.floor(rnd() * 30), k % 3 ? 'tree' : 'plant');
  }
  paint(0, 225, w, 232, 'fence');
  for (let k = 0; k < 400; k++) {   // specks the network leaves in a real photo
    const x = Math.floor(rnd() * w), y = Math.floor(rnd() * h);
    paint(x, y, x + 1 + Math.floor(rnd() * 3), y + 1 + Math.floor(rnd() * 3),
      ['windowpane', 'tree', 'wall', 'car', 'pole', 'road'][k % 6]);
  }
  const grid = { labels: lab, w, h };
  const runs = (fn, n) => {
    const t = [];
    for (let i = 0; i < n; i++) { const t0 = performance.now(); fn(); t.push(performance.now() - t0); }
    return median(t);
  };
  runs(() => S.extractSurfaces(grid, 4 / 3), 2);
  const house = runs(() => S.extractSurfaces(grid, 4 / 3), 10);
  const room = runs(() => S.extractRoom(grid, 4 / 3), 10);
  const found = S.extractSurfaces(grid, 4 / 3);
  console.log('Post-processing, 384 x 288 busy house grid (median of 10):');
  console.log('  extractSurfaces ' + ms(house) + '   (' + found.length + ' surfaces)');
  console.log('  extractRoom     ' + ms(room));
}

async function wholeFlow() {
  const rig = require('../tests/browser/rig.js');
  const { segModel } = require('../tests/browser/onnx-model.js');
  const labels = JSON.parse(fs.readFileSync(path.join(WEB, 'models', 'labels.json'), 'utf8'));
  const colours = { sky: [100, 150, 230], building: [200, 80, 60], windowpane: [250, 220, 60], door: [100, 60, 20],
    grass: [60, 200, 60], tree: [20, 100, 30] };
  const model = segModel({ colours: Object.entries(colours).map(([n, rgb]) => [rgb, labels.indexOf(n)]) });
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 640 } });
    await page.route('**/models/seg-b0.onnx', (r) => r.fulfill({ status: 200, body: model,
      contentType: 'application/octet-stream' }));
    await page.goto(host.base + '/');
    await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 60000 });
    await page.evaluate(() => Glimmerkin.boot.done);
    const r = await page.evaluate(async (colours) => {
      document.getElementById('pvPause').click();
      const c = document.createElement('canvas');
      c.width = 1536;
      c.height = 1152;
      const g = c.getContext('2d');
      const box = (n, x0, y0, x1, y1) => {
        g.fillStyle = 'rgb(' + colours[n].join(',') + ')';
        g.fillRect(x0, y0, x1 - x0, y1 - y0);
      };
      box('sky', 0, 0, 1536, 1152);
      box('building', 192, 320, 1344, 960);
      for (let i = 0; i < 6; i++) box('windowpane', 256 + i * 176, 416, 352 + i * 176, 544);
      box('door', 704, 640, 832, 960);
      box('grass', 0, 960, 1536, 1152);
      box('tree', 0, 448, 128, 960);
      Glimmerkin.picture.set(c, 'photo');
      const D = Glimmerkin.detect, S = Glimmerkin.seg;
      const pic = Glimmerkin.app.state.picture;
      await D.detectHouse({ silent: true });   // warm: library, class list, network
      const flow = [], pass = [];
      for (let i = 0; i < 5; i++) {
        let t0 = performance.now();
        await D.detectHouse({ silent: true });
        flow.push(performance.now() - t0);
        t0 = performance.now();
        await S.segment(pic, 768);
        pass.push(performance.now() - t0);
      }
      return { flow, pass, backend: S.backend };
    }, colours);
    console.log('Whole House detection at Detail 768 with the tiny network, 1536 x 1152 picture (median of 5, ' +
      r.backend + '):');
    console.log('  whole flow      ' + ms(median(r.flow)));
    console.log('  segment alone   ' + ms(median(r.pass)));
  } finally {
    await browser.close();
    await host.stop();
  }
}

(async () => {
  await postProcessing();
  await wholeFlow();
})().catch((e) => { console.log('bench failed: ' + (e && e.stack ? e.stack : e)); });
