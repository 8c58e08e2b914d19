// The living photo's pure parts: camera paths, per-frame values, option checks, output sizes, file names, depth
// clean-up and the region mask from a label grid.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB } from './page.mjs';

import * as L from '../../web/vision/live.js';
const LABELS = JSON.parse(fs.readFileSync(path.join(WEB, 'models', 'labels.json'), 'utf8'));
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('every camera path is a closed loop starting at rest sideways, with the zoom the length of its z', () => {
  assert.deepEqual([...L.PATHS.keys()], ['drift', 'swing', 'orbit', 'push', 'rise']);
  for (const name of L.PATHS.keys()) {
    const a = L.path(name, 0), b = L.path(name, 1 - 1e-9), c = L.path(name, 1);
    for (const k of ['x', 'y', 'z']) {
      assert.ok(near(a[k], b[k], 1e-6), name + ' ' + k + ' at 0 and just before 1');
      assert.ok(near(a[k], c[k], 1e-9), name + ' ' + k + ' at 0 and 1');
    }
    // The loop moves: some point along it is away from the start.
    const far = [0.25, 0.5, 0.75].some((u) => { const p = L.path(name, u); return Math.hypot(p.x - a.x, p.y - a.y, p.z - a.z) > 0.1; });
    assert.ok(far, name + ' moves');
  }
  const q = L.path('orbit', 0.25);
  assert.ok(near(q.x, 1) && near(q.y, 0, 1e-12) && q.z === 0);
  // Zoom with strength 1: 1.115 + 0.06 z, from 1.115 to 1.124 on the drift and to 1.175 on the push.
  const zooms = (name) => Array.from({ length: 101 }, (_, i) => L.frameParams({ path: name, strength: 1 }, i / 100, 4, 3, false).zoom);
  assert.ok(near(Math.min(...zooms('drift')), 1.115) && near(Math.max(...zooms('drift')), 1.124));
  assert.ok(near(Math.min(...zooms('push')), 1.115) && near(Math.max(...zooms('push')), 1.175));
  const f = L.frameParams({ path: 'swing', strength: 2, fog: 0.8, flicker: 1, embers: 1 }, 0.25, 1280, 720, true);
  assert.ok(near(f.cam[0], 1) && near(f.str, 0.12) && near(f.asp, 16 / 9));
  assert.deepEqual([f.fog, f.flick, f.ember, f.reg, f.u], [0.8, 1, 1, 1, 0.25]);
});

test('options: defaults, ranges refused with a sentence, unknown and inherited paths drift', () => {
  const d = L.checkOptions(undefined);
  assert.deepEqual([d.path, d.seconds, d.strength, d.maxSide, d.fog, d.flicker, d.embers, d.regions, d.still],
    ['drift', 8, 1, 1280, 0, 0, 0, 1, null]);
  for (const name of ['constructor', '__proto__', 'toString', 'hasOwnProperty', 'wobble', '', 7, null]) {
    assert.equal(L.checkOptions({ path: name }).path, 'drift', String(name));
  }
  assert.equal(L.checkOptions({ path: 'orbit' }).path, 'orbit');
  // A path inherited through the prototype of the options object is not taken either.
  assert.equal(L.checkOptions(Object.create({ path: 'orbit' })).path, 'drift');
  const refused = [
    [{ seconds: 1.9 }, /2 to 30 seconds/], [{ seconds: 31 }, /2 to 30 seconds/], [{ seconds: NaN }, /2 to 30/],
    [{ seconds: '8 s' }, /2 to 30/], [{ strength: -0.1 }, /0 to 2/], [{ strength: 2.5 }, /0 to 2/],
    [{ strength: Infinity }, /0 to 2/], [{ maxSide: 1921 }, /at most 1920/], [{ maxSide: 40000 }, /at most 1920/],
    [{ maxSide: 0 }, /at most 1920/],
  ];
  for (const [o, re] of refused) assert.throws(() => L.checkOptions(o), re, JSON.stringify(o));
  const ok = L.checkOptions({ seconds: 2, strength: 0, maxSide: 1920, still: [0.25, 1] });
  assert.deepEqual([ok.seconds, ok.strength, ok.maxSide, ok.still], [2, 0, 1920, [0.25, 1]]);
  assert.equal(L.checkOptions({ still: [0.5, 2] }).still, null);
});

test('output sizes shrink, never grow, and keep at least 2 pixels a side', () => {
  assert.deepEqual(L.outputSize(4000, 3000, 1280), [1280, 960]);
  assert.deepEqual(L.outputSize(800, 600, 1280), [800, 600]);
  assert.deepEqual(L.outputSize(3000, 4000, 1920), [1440, 1920]);
  assert.deepEqual(L.outputSize(10000, 3, 1280), [1280, 2]);
});

test('file names: the picture name made plain, cut to 30 characters, a time code and .webm', () => {
  const now = 1765838400000;
  const code = now.toString(36);
  assert.equal(L.fileName('My Photo (1).JPG', now), 'live-my-photo-1--' + code + '.webm');
  assert.ok(L.fileName('My Photo (1).JPG', now).startsWith('live-my-photo-1--'));
  assert.equal(L.fileName('house.front.png', now), 'live-house-front-' + code + '.webm');
  assert.equal(L.fileName('a'.repeat(50) + '.png', now), 'live-' + 'a'.repeat(30) + '-' + code + '.webm');
  assert.equal(L.fileName('../Yard/Front Door.png', now), 'live--yard-front-door-' + code + '.webm');
  assert.match(L.fileName('Ünïcode Straße.webp', now), /^live-[a-z0-9-]+-[a-z0-9]+\.webm$/);
});

test('depth clean-up stretches between the 2 % and 98 % points, clamps outliers and softens edges', () => {
  // 20 x 20: left half 0.2, right half 0.6, with one huge and one negative outlier.
  const w = 20, h = 20;
  const data = new Float32Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data[y * w + x] = x < 10 ? 0.2 : 0.6;
  data[0] = 50;
  data[w * h - 1] = -50;
  const c = L.prepDepth({ w, h, data });
  assert.equal(c.w, w);
  assert.equal(c.data.length, w * h);
  for (const v of c.data) assert.ok(v >= 0 && v <= 1 && Number.isFinite(v));
  // Far from the step and the outliers: the stretched levels 0 and 1.
  assert.ok(near(c.data[10 * w + 2], 0, 1e-6), String(c.data[10 * w + 2]));
  assert.ok(near(c.data[10 * w + 17], 1, 1e-6), String(c.data[10 * w + 17]));
  // At the step the two box passes give a ramp: 1/2 of the way across it, rising monotonically.
  const row = Array.from({ length: w }, (_, x) => c.data[10 * w + x]);
  for (let x = 1; x < w; x++) assert.ok(row[x] >= row[x - 1] - 1e-6, 'monotonic at ' + x);
  assert.ok(row[9] > 0.1 && row[9] < 0.5 && row[10] > 0.5 && row[10] < 0.9, JSON.stringify(row));
  // A flat map is all zeros, not a division by zero.
  const flat = L.prepDepth({ w: 4, h: 3, data: new Float32Array(12).fill(0.7) });
  assert.deepEqual(Array.from(flat.data), new Array(12).fill(0));
  // Border cells average only what lies inside: a constant map stays constant to the corner.
  const one = L.boxMean(new Float32Array(25).fill(1), 5, 5, 2, 2);
  assert.deepEqual(Array.from(one), new Array(25).fill(1));
});

test('region mask: sky, water and swaying classes in the red, green and blue channels with percentages', () => {
  const id = (n) => LABELS.indexOf(n);
  const w = 20, h = 10;
  const labels = new Uint8Array(w * h).fill(id('wall'));
  for (let x = 0; x < w; x++) for (let y = 0; y < 3; y++) labels[y * w + x] = id('sky');       // 30 %
  for (let x = 0; x < 4; x++) for (let y = 3; y < 10; y++) labels[y * w + x] = id('tree');     // 14 %
  for (let x = 15; x < 20; x++) labels[9 * w + x] = id('swimming pool');                       // 2.5 %
  labels[5 * w + 10] = id('curtain');
  const m = L.maskFromGrid({ w, h, labels }, LABELS);
  assert.deepEqual(m.pct, { sky: 30, water: 3, sway: 15 });
  assert.deepEqual(m.found, { sky: true, water: true, sway: true });
  assert.equal(m.data.length, w * h * 3);
  const at = (x, y, k) => m.data[(y * w + x) * 3 + k];
  assert.ok(at(10, 0, 0) > 180, 'in the sky');
  assert.equal(at(10, 8, 0), 0);        // far below it
  assert.ok(at(10, 3, 0) > 0 && at(10, 3, 0) < 255, 'soft edge');
  assert.ok(at(0, 7, 2) > 200 && at(0, 0, 1) === 0);
  const none = L.maskFromGrid({ w: 4, h: 4, labels: new Uint8Array(16).fill(id('wall')) }, LABELS);
  assert.deepEqual(none.pct, { sky: 0, water: 0, sway: 0 });
  assert.deepEqual(none.found, { sky: false, water: false, sway: false });
});
