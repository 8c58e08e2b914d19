// Frame composition figures: `node bench/frame.js`. Prints timings beside their goals; never fails.
//
// 1. buildFrame for 50 surfaces during a crossfade (100 items), with the mapping cache warm.
// 2. Rebuilding every mapping after a project change: 420 calibration pairs and 50 local fits.
'use strict';
const { performance } = require('node:perf_hooks');

// The page modules are ES modules: imported before anything else runs.
let P, F, M;

function makeProject() {
  const p = P.newProject('Bench');
  const classes = ['wall', 'window', 'door', 'garage', 'tree', 'roofline', 'lawn', 'trim', 'window', 'wall'];
  for (let i = 0; i < 50; i++) {
    // Neighbours overlap a little, so the walls find window-like surfaces to cut out.
    const x = 0.02 + (i % 10) * 0.085, y = 0.05 + Math.floor(i / 10) * 0.15;
    const poly = [[x, y], [x + 0.09, y], [x + 0.09, y + 0.16], [x + 0.045, y + 0.17], [x, y + 0.16]];
    const cls = classes[i % classes.length];
    p.surfaces.push({ id: 'sf' + i, name: 'S' + i, cls, poly, quad: M.quadOf(poly), visible: true,
      cutouts: cls === 'wall', feather: 2, brightness: 1, opacity: 1, rev: 1 });
  }
  const a = {}, b = {};
  for (const s of p.surfaces) {
    a[s.id] = { type: 'fx', id: 'fx:fog' };
    b[s.id] = { type: 'media', src: { kind: 'image', url: '/media/pumpkin.png' }, fit: 'cover' };
  }
  p.scenes = [{ id: 'a', name: 'A', duration: 20, assign: a }, { id: 'b', name: 'B', duration: 20, assign: b }];
  // A gently curved wall seen by the camera: 21 x 20 = 420 pairs.
  p.map.mode = 'camera';
  p.map.local = true;
  p.map.sigma = 0.3;
  for (let i = 0; i < 21; i++) {
    for (let j = 0; j < 20; j++) {
      const cx = i / 20, cy = j / 19;
      const w = 1 + 0.12 * cx - 0.08 * cy;
      p.map.pairs.push({ c: [cx, cy], p: [(0.05 + 0.9 * cx + 0.02 * Math.sin(3 * cy)) / w, (0.04 + 0.88 * cy + 0.015 * cx * cx) / w] });
    }
  }
  p.audio.spectrum = true;
  return p;
}

(async () => {
  [P, F, M] = await Promise.all(['project', 'frame', 'math'].map((m) => import('../web/projection/' + m + '.js')));
  const median = (xs) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];

  const p = makeProject();
  const live = { playStart: 0, t0: 0, C: [1, 0, 0.002, 0, 1, -0.001, 0, 0, 1], bands: [0.4, 0.6, 0.2], audio: 0.3 };
  const now = 20750; // 0.75 s into the crossfade from A to B

  let f = F.buildFrame(p, live, now, 'projector');
  for (let i = 0; i < 200; i++) f = F.buildFrame(p, live, now + i, 'projector');
  const runs = [];
  for (let r = 0; r < 7; r++) {
    const n = 2000;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) f = F.buildFrame(p, live, now + (i % 500), 'projector');
    runs.push((performance.now() - t0) / n);
  }
  console.log(`buildFrame, 50 surfaces in a crossfade (${f.items.length} items), warm mappings: ` +
    `${median(runs).toFixed(4)} ms per frame (goal: under 0.5 ms)`);

  const rebuilds = [];
  for (let r = 0; r < 15; r++) {
    F.bumpMap();
    const t0 = performance.now();
    for (const s of p.surfaces) F.sceneH(p, s);
    rebuilds.push(performance.now() - t0);
  }
  console.log(`mapping rebuild after a change, ${p.map.pairs.length} pairs, ${p.surfaces.length} local fits: ` +
    `${median(rebuilds).toFixed(2)} ms (goal: under 20 ms)`);
})();
