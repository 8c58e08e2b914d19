// Surface detection without a network: label grids and small pictures made by hand go through regions, outlines,
// house and room extraction, the tap tool, the colour wand and the checks on the network's answer.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPage, WEB } from './page.mjs';

import * as M from '../../web/projection/math.js';

const logs = [];
const [S, R] = await loadPage({ console: { log: (l) => logs.push(l), error() {} }, fetch: async () => ({ ok: true }) },
  'vision/seg.js', 'vision/runtime.js');
const LABELS = JSON.parse(fs.readFileSync(path.join(WEB, 'models', 'labels.json'), 'utf8'));
S.useLabels(LABELS);
const ID = (name) => { const i = LABELS.indexOf(name); assert.ok(i >= 0, name); return i; };

// A label grid filled with `bg`, painted with blocks: paint(x0, y0, x1, y1, name) covers x0 <= x < x1.
function grid(w, h, bg) {
  const g = { labels: new Uint8Array(w * h).fill(ID(bg || 'sky')), w, h };
  g.paint = (x0, y0, x1, y1, name) => {
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) g.labels[y * w + x] = ID(name);
    return g;
  };
  // Cells whose centre lies inside a rectangle of size rw x rh centred on (cx, cy), turned by deg degrees.
  g.tilted = (cx, cy, rw, rh, deg, name) => {
    const a = (deg * Math.PI) / 180, c = Math.cos(a), s = Math.sin(a);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const u = dx * c + dy * s, v = -dx * s + dy * c;
        if (Math.abs(u) <= rw / 2 && Math.abs(v) <= rh / 2) g.labels[y * w + x] = ID(name);
      }
    }
    return g;
  };
  return g;
}

// A mask from rows of '#' and '.'.
function mask(rows) {
  const h = rows.length, w = rows[0].length;
  const m = new Uint8Array(w * h);
  rows.forEach((r, y) => { for (let x = 0; x < w; x++) m[y * w + x] = r[x] === '#' ? 1 : 0; });
  return { m, w, h };
}

const topTilt = (q, aspect) => Math.abs(Math.atan2(q[1][1] - q[0][1], (q[1][0] - q[0][0]) * aspect)) * 180 / Math.PI;

test('the class list: 150 names in the standard order', () => {
  assert.equal(LABELS.length, 150);
  assert.equal(new Set(LABELS).size, 150);
  const anchors = { 0: 'wall', 1: 'building', 2: 'sky', 3: 'floor', 4: 'tree', 8: 'windowpane', 14: 'door',
    22: 'painting', 27: 'mirror', 36: 'lamp', 49: 'fireplace', 89: 'television receiver', 149: 'flag' };
  for (const [i, name] of Object.entries(anchors)) assert.equal(LABELS[i], name, 'class ' + i);
  // Every name a group asks for is in the list (a missing one would silently shrink the group).
  for (const g of [...S.HOUSE_GROUPS, ...S.ROOM_GROUPS]) for (const n of g.names) assert.ok(LABELS.includes(n), n);
});

test('regions are 4-connected and listed in row order of their first cell', () => {
  const cases = [
    ['two blocks', ['##..#', '##..#', '.....'], [[0, 1, 5, 6], [4, 9]]],
    ['diagonal cells stay apart', ['#.', '.#'], [[0], [3]]],
    ['a U is one region', ['#.#', '#.#', '###'], [[0, 2, 3, 5, 6, 7, 8]]],
    ['nothing inside', ['...'], []],
  ];
  for (const [name, rows, want] of cases) {
    const { m, w, h } = mask(rows);
    const got = S.regions(m, w, h).map((r) => Array.from(r).sort((a, b) => a - b));
    assert.deepEqual(got, want, name);
  }
});

test('one region filling a 1024-wide grid is flooded and traced without running out of stack', () => {
  const w = 1024, h = 768;
  const m = new Uint8Array(w * h).fill(1);
  const rs = S.regions(m, w, h);
  assert.equal(rs.length, 1);
  assert.equal(rs[0].length, w * h);
  const loop = S.outline(rs[0], w, h);
  assert.equal(Math.abs(M.area(loop)), w * h);
  // A one-cell-wide snake: the longest outline for its size (about 80,000 corners, within the tracer's step limit).
  const sw = 400, sh = 200;
  const snake = new Uint8Array(sw * sh);
  for (let y = 0; y < sh; y += 2) for (let x = 0; x < sw; x++) snake[y * sw + x] = 1;
  for (let y = 1; y < sh; y += 2) snake[y * sw + (y % 4 === 1 ? sw - 1 : 0)] = 1;
  const [one] = S.regions(snake, sw, sh);
  assert.equal(Math.abs(M.area(S.outline(one, sw, sh))), one.length);
});

test('outlines: the outer loop of the region, on cell corners, holes dropped', () => {
  const cases = [
    ['one cell', ['...', '.#.', '...'], 1, [[1, 1], [2, 1], [2, 2], [1, 2]]],
    ['a block on the border', ['##.', '##.'], 4, [[0, 0], [1, 0], [2, 0], [2, 1], [2, 2], [1, 2], [0, 2], [0, 1]]],
    ['a ring keeps its outer loop', ['#####', '#...#', '#.#.#', '#...#', '#####'], 25, null],
    ['an L', ['#..', '#..', '###'], 5, null],
    ['cells touching at a corner only are traced apart', ['##.', '###', '.##'], 7, null],
  ];
  for (const [name, rows, area, corners] of cases) {
    const { m, w, h } = mask(rows);
    const cells = S.regions(m, w, h)[0];
    const loop = S.outline(cells, w, h);
    assert.equal(Math.abs(M.area(loop)), area, name);
    if (corners) assert.deepEqual(loop, corners, name);
    // Clockwise on screen (y down): positive shoelace area.
    assert.ok(M.area(loop) > 0, name + ' runs clockwise');
  }
});

test('house extraction: groups, minimums, counts, garage test, names and order', async (t) => {
  await t.test('a wide door is a garage door from 1 % of the picture up', () => {
    const cases = [
      // [door width, height, aspect, expected kind]
      [21, 14, 1, 'garage'],     // 2.94 %, 1.5 times as wide as high
      [12, 8, 1, 'door'],        // 0.96 %: same shape, too small
      [14, 21, 1, 'door'],       // tall
      [14, 14, 1.5, 'garage'],   // square cells of a wide picture: 1.5 times as wide after the aspect
    ];
    for (const [dw, dh, aspect, kind] of cases) {
      const g = grid(100, 100).paint(10, 10, 10 + dw, 10 + dh, 'door');
      const doors = S.extractSurfaces(g, aspect).filter((s) => s.cls === 'door' || s.cls === 'garage');
      assert.equal(doors.length, 1);
      assert.equal(doors[0].cls, kind, dw + 'x' + dh + ' at ' + aspect);
      assert.equal(doors[0].name, kind === 'garage' ? 'Garage door 1' : 'Door 1');
    }
  });

  await t.test('twenty windows keep the 14 largest; one of 0.03 % is dropped', () => {
    const g = grid(200, 200);
    const sizes = [];
    for (let k = 0; k < 20; k++) {
      const side = 4 + (k % 7);   // 16..100 cells, all above the 0.04 % minimum of 16 cells
      const x = 5 + (k % 10) * 19, y = 5 + Math.floor(k / 10) * 19;
      g.paint(x, y, x + side, y + side, 'windowpane');
      sizes.push(side * side);
    }
    g.paint(5, 100, 8, 104, 'windowpane');   // 12 cells = 0.03 %
    const wins = S.extractSurfaces(g, 1).filter((s) => s.cls === 'window');
    assert.equal(wins.length, 14);
    assert.deepEqual(wins.map((s) => s.name), Array.from({ length: 14 }, (_, i) => 'Window ' + (i + 1)));
    const kept = wins.map((s) => Math.round(Math.abs(M.area(s.poly)) * 200 * 200));
    assert.deepEqual(kept, sizes.sort((a, b) => b - a).slice(0, 14));
    assert.match(logs[logs.length - 1], /^AI surfaces found: \{.*"window":14/);
  });

  await t.test('a wall with a hole gives its outer outline; fields of the records', () => {
    const g = grid(100, 100).paint(10, 20, 90, 90, 'building').paint(40, 40, 60, 60, 'sky');
    const [wall] = S.extractSurfaces(g, 1).filter((s) => s.cls === 'wall');
    assert.ok(Math.abs(Math.abs(M.area(wall.poly)) - 0.56) < 1e-9, 'outer area');
    assert.match(wall.id, /^sf/);
    assert.deepEqual([wall.name, wall.visible, wall.cutouts, wall.feather, wall.brightness, wall.opacity, wall.rev,
      wall.auto], ['Wall 1', true, true, 2, 1, 1, 1, true]);
    assert.deepEqual(wall.quad, [[0.1, 0.2], [0.9, 0.2], [0.9, 0.9], [0.1, 0.9]]);
  });

  await t.test('the roofline: none from a building of 2 %, a 2.2-cell band along the top from 4 %', () => {
    const small = S.extractSurfaces(grid(100, 100).paint(40, 50, 60, 60, 'building'), 1);
    assert.equal(small.filter((s) => s.cls === 'roofline').length, 0);
    const list = S.extractSurfaces(grid(100, 100).paint(40, 40, 60, 60, 'house'), 1);
    const roof = list.find((s) => s.cls === 'roofline');
    assert.ok(roof, 'a roofline');
    assert.deepEqual([roof.name, roof.cutouts, roof.feather], ['Roofline', false, 1]);
    assert.deepEqual(roof.edgePath, [[0.405, 0.4], [0.595, 0.4]]);
    const ys = roof.poly.map((p) => p[1]);
    assert.ok(Math.abs(Math.max(...ys) - Math.min(...ys) - 0.022) < 1e-12, 'band 2.2 cells thick');
    assert.equal(list[list.length - 1], roof, 'drawn last');
  });

  await t.test('drawing order by kind, whatever the group order', () => {
    const g = grid(120, 100, 'sky')
      .paint(0, 30, 120, 80, 'wall').paint(0, 80, 120, 100, 'grass').paint(10, 40, 20, 50, 'windowpane')
      .paint(30, 50, 40, 80, 'door').paint(60, 55, 100, 80, 'door').paint(100, 10, 110, 30, 'tree')
      .paint(50, 85, 70, 95, 'car');
    const kinds = S.extractSurfaces(g, 1.2).map((s) => s.cls);
    assert.deepEqual(kinds, ['wall', 'lawn', 'tree', 'car', 'garage', 'door', 'window', 'roofline']);
    // Lawns, trees and cars get their bounding box as the quad.
    const tree = S.extractSurfaces(g, 1.2).find((s) => s.cls === 'tree');
    assert.deepEqual(tree.quad, [[100 / 120, 0.1], [110 / 120, 0.1], [110 / 120, 0.3], [100 / 120, 0.3]]);
  });
});

test('room extraction: rotated rectangles, upright boxes, small mirrors, hidden screens', () => {
  const g = grid(200, 200, 'wall')
    .tilted(50, 50, 60, 30, 20, 'painting')
    .tilted(150, 60, 60, 20, 12, 'shelf')
    .paint(20, 120, 31, 131, 'mirror')       // 121 cells = 0.3 %
    .paint(120, 120, 160, 150, 'television receiver')
    .paint(60, 150, 70, 160, 'lamp');
  const list = S.extractRoom(g, 1);
  const by = (cls) => list.filter((s) => s.cls === cls);
  const frames = by('frame');
  const big = frames.find((s) => s.name === 'Picture frame 1');
  assert.ok(big, 'the painting is a frame');
  const tilt = topTilt(big.quad, 1);
  assert.ok(tilt > 15 && tilt < 25, 'the frame keeps its rotated rectangle (' + tilt + ')');
  assert.deepEqual(big.poly, big.quad);
  const small = frames.find((s) => s.name === 'Picture frame (small) 1');
  assert.ok(small, 'a mirror of 0.3 % is a small frame');
  const [shelf] = by('shelf');
  assert.equal(topTilt(shelf.quad, 1), 0, 'the shelf tilted 12 degrees becomes an upright box');
  assert.equal(shelf.name, 'Shelf 1');
  const [screen] = by('screen');
  assert.deepEqual([screen.visible, screen.name], [false, 'Screen (off by default) 1']);
  assert.equal(by('lamp').length, 0, 'lamp shades come from taps only');
  assert.deepEqual(list.map((s) => s.cls), ['wall', 'shelf', 'frame', 'frame', 'screen']);
  assert.deepEqual(list.map((s) => s.cutouts), [true, false, false, false, false]);
});

test('a long flat shelf is named as a mantel board', () => {
  const list = S.extractRoom(grid(200, 100, 'wall').paint(20, 40, 120, 46, 'shelf'), 2);
  assert.equal(list.find((s) => s.cls === 'shelf').name, 'Mantel / shelf board 1');
});

test('tap to select: the group of the tapped class, or the class alone as "other"', () => {
  const g = grid(100, 100, 'sky')
    .paint(0, 50, 50, 100, 'wall').paint(50, 50, 100, 100, 'building')
    .paint(10, 60, 20, 75, 'windowpane').paint(60, 10, 80, 40, 'plant').paint(30, 10, 45, 20, 'lamp')
    .paint(55, 70, 95, 90, 'door');
  const cases = [
    // [nx, ny, room, kind, name, label, area]
    [0.15, 0.65, false, 'window', 'Window', 'windowpane', 0.015],
    [0.7, 0.2, false, 'tree', 'Tree/bush', 'plant', 0.06],
    [0.05, 0.05, false, 'other', 'Sky', 'sky', null],
    [0.35, 0.15, true, 'lamp', 'Lamp shade', 'lamp', 0.015],
    [0.35, 0.15, false, 'other', 'Lamp', 'lamp', 0.015],
    // A house tap on a wall takes the whole wall group; a room tap takes class "wall" alone.
    [0.3, 0.9, false, 'wall', 'Wall', 'wall', 0.5 - 0.015 - 0.08],
    [0.3, 0.9, true, 'wall', 'Wall', 'wall', 0.25 - 0.015],
    [0.75, 0.8, false, 'garage', 'Door', 'door', 0.08],
  ];
  for (const [nx, ny, room, kind, name, label, area] of cases) {
    const s = S.pickSurface(g, nx, ny, 1, room);
    const what = label + (room ? ' in a room' : '');
    assert.ok(s, what);
    assert.deepEqual([s.cls, s.name, s.label], [kind, name, label], what);
    if (area != null) assert.ok(Math.abs(s.area - area) < 1e-9, what + ': area ' + s.area);
  }
  assert.equal(S.pickSurface(grid(10, 10).paint(4, 4, 6, 6, 'door'), 0.45, 0.45, 1, false), null, 'under 6 cells');
});

test('the nearest seed: a tap just beside an object seeds on it, one too far finds nothing', () => {
  const { m, w, h } = mask(['..........', '..........', '..##......', '..##......', '..........', '..........',
    '..........', '..........', '..........', '..........']);
  const cases = [
    [3, 3, 3 * w + 3],      // inside
    [4, 3, 3 * w + 3],      // one cell beside
    [1, 1, 2 * w + 2],      // diagonal: nearest corner cell
    [7, 2, 2 * w + 3],      // four to the right
    [9, 3, -1],             // six to the right
    [3, 9, -1],             // six below
  ];
  for (const [x, y, want] of cases) assert.equal(S.seedNear(m, w, h, x, y), want, x + ',' + y);
});

test('the colour wand: tolerance as a squared distance of 3 x tolerance squared', () => {
  // 64 x 32 picture: left half the tapped colour, right half another; accepted means the wand takes both halves.
  function picture(right) {
    const w = 64, h = 32, data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const c = x < 32 ? [100, 100, 100] : right;
        data.set([c[0], c[1], c[2], 255], (y * w + x) * 4);
      }
    }
    return { data, width: w, height: h };
  }
  const cases = [
    ['36 on every channel (3888)', [136, 136, 136], 36, true],
    ['37 on every channel', [137, 137, 137], 36, false],
    ['62 on one channel (3844)', [162, 100, 100], 36, true],
    ['63 on one channel', [163, 100, 100], 36, false],
    ['a wider tolerance takes more', [160, 160, 160], 60, true],
  ];
  for (const [name, right, tol, both] of cases) {
    const s = S.wandFromPixels(picture(right), 0.2, 0.5, tol, 2);
    assert.deepEqual([s.cls, s.name], ['other', 'Wand selection'], name);
    // The outermost ring of pixels is always cleared.
    const inner = both ? (62 * 30) / (64 * 32) : (31 * 30) / (64 * 32);
    assert.ok(Math.abs(s.area - inner) < 1e-9, name + ': area ' + s.area);
  }
  // A speck of colour in a different field: too small after cleaning, nothing found.
  const speck = picture([0, 0, 0]);
  for (let i = 0; i < speck.data.length; i += 4) speck.data.set([250, 250, 250], i);
  speck.data.set([0, 0, 0], (16 * 64 + 16) * 4);
  assert.equal(S.wandFromPixels(speck, 16.5 / 64, 16.5 / 32, 8, 2), null);
});

test('network input sizes: long side first, then multiples of 32, at least 64', () => {
  const cases = [[4000, 3000, 768, [768, 576]], [100, 30, 512, [512, 160]], [3000, 4000, 1024, [768, 1024]],
    [1000, 20, 512, [512, 64]], [640, 480, 768, [768, 576]]];
  for (const [w, h, long, want] of cases) assert.deepEqual(S.sizeFor(w, h, long), want, w + 'x' + h);
});

test('the tensor is planar, RGB, normalised with the ImageNet mean and spread', () => {
  const img = { data: new Uint8ClampedArray([255, 0, 0, 255, 0, 255, 128, 255]), width: 2, height: 1 };
  const t = Array.from(S.tensorData(img));
  const want = [(1 - 0.485) / 0.229, (0 - 0.485) / 0.229, (0 - 0.456) / 0.224, (1 - 0.456) / 0.224,
    (0 - 0.406) / 0.225, (128 / 255 - 0.406) / 0.225];
  t.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 1e-5, 'value ' + i));
});

test('the network answer is checked against the contract before it is read', () => {
  const W = 32, H = 16, w = 8, h = 4, n = w * h;
  const out = (fill, dims, type) => ({ type: type || 'float32', dims: dims || [1, 150, h, w],
    data: Float32Array.from({ length: (dims ? dims.reduce((a, b) => a * b, 1) : 150 * n) }, fill) });
  const refused = [
    ['float16', out(() => 0, null, 'float16'), /^fp16 output not supported$/],
    ['149 classes', out(() => 0, [1, 149, h, w]), /wrong shape \[1, 149, 4, 8\].*\[1, 150, 4, 8\]/],
    ['half size', out(() => 0, [1, 150, h * 2, w * 2]), /wrong shape/],
    ['three dimensions', out(() => 0, [150, h, w]), /wrong shape/],
    ['int64', out(() => 0, null, 'int64'), /int64 values; it must answer float32/],
  ];
  for (const [name, o, re] of refused) assert.throws(() => S.labelsFrom(o, W, H), { message: re }, name);
  // Class k wins cell k % 150... here: class 3 for the first half of the cells, ties resolved to the lowest index.
  const o = out((_, i) => {
    const k = Math.floor(i / n), cell = i % n;
    if (cell < n / 2) return k === 3 ? 5 : 1;
    return k === 7 || k === 9 ? 2 : 0;
  });
  const got = S.labelsFrom(o, W, H);
  assert.deepEqual([got.grid.w, got.grid.h, got.finite, got.flat, got.top], [w, h, true, false, 0.5]);
  assert.deepEqual(Array.from(got.grid.labels), Array.from({ length: n }, (_, i) => (i < n / 2 ? 3 : 7)));
  const flags = [
    ['one NaN', out((_, i) => (i === 1234 ? NaN : i % 3)), false, false],
    ['one Infinity', out((_, i) => (i === 77 ? Infinity : i % 3)), false, false],
    ['constant', out(() => 0.5), true, true],
  ];
  for (const [name, x, finite, flat] of flags) {
    const r = S.labelsFrom(x, W, H);
    assert.deepEqual([r.finite, r.flat], [finite, flat], name);
  }
});

test('backends: WebGPU only when offered, opted in and not ruled out', () => {
  // Node offers no WebGPU, so the CPU alone, whatever the switches say.
  assert.deepEqual(R.backends(false), ['wasm']);
  assert.equal(R.threads, 1, 'one thread without cross-origin isolation');
});

// ---- Loading and the segmentation pass, with a stand-in runtime and host ----------------------------------------

// A page whose ONNX Runtime library and host are stand-ins (the page's own runtime set-up and host calls run on
// them): `answers.webgpu` / `answers.wasm` make the logits of one run (or throw), `assets` lists the /api/assets
// replies in turn, `model404` makes the model file missing, `gpu` offers WebGPU and opts in to it.
async function stubPage(opts) {
  const lines = [];
  const said = [];
  const calls = { sessions: [], modelFetches: 0, running: 0, most: 0 };
  const assets = (opts.assets || [{ ready: true, percent: 100 }]).slice();
  class Tensor { constructor(type, data, dims) { Object.assign(this, { type, data, dims }); } }
  const ort = {
    env: { wasm: {}, webgpu: {} },
    Tensor,
    InferenceSession: {
      async create(bytes, o) {
        const backend = o.executionProviders[0];
        calls.sessions.push(backend);
        return { inputNames: ['pixel_values'], outputNames: ['logits'], async release() {},
          async run(feeds) {
            // A run takes a moment, so two callers asking together would overlap here unless they take turns.
            calls.running++;
            calls.most = Math.max(calls.most, calls.running);
            await new Promise((ok) => setTimeout(ok, 5));
            calls.running--;
            const dims = feeds.pixel_values.dims;
            const out = opts.answers[backend](dims[2] / 4, dims[3] / 4);
            return { logits: out };
          } };
      },
    },
  };
  const reply = (status, text) => ({ ok: status < 300, status, text: async () => text,
    arrayBuffer: async () => new ArrayBuffer(8) });
  const page = {
    ort, console: { log: (l) => lines.push(l), error() {} },
    navigator: opts.gpu ? { gpu: {} } : {}, Glimmerkin_GPU: !!opts.gpu,
    async fetch(url) {
      const p = String(url).split('?')[0];
      if (p === '/api/log') return reply(200, 'ok');
      if (p === '/api/assets') return reply(200, JSON.stringify(assets.length > 1 ? assets.shift() : assets[0]));
      if (p === '/models/labels.json') return reply(200, JSON.stringify(LABELS));
      if (p === '/models/seg-b0.onnx') {
        calls.modelFetches++;
        return opts.model404 ? reply(404, 'This build of Glimmerkin does not include the surface model.') : reply(200, '');
      }
      return reply(404, 'unexpected ' + p);
    },
  };
  const [seg] = await loadPage(page, 'vision/seg.js');
  return { seg, lines, said, calls, progress: (t) => said.push(t) };
}

// Logits [1, 150, h, w] where `fill(k, i)` scores class k at cell i.
const logits = (fill) => (h, w) => {
  const n = h * w, data = new Float32Array(150 * n);
  for (let k = 0; k < 150; k++) for (let i = 0; i < n; i++) data[k * n + i] = fill(k, i, w);
  return { type: 'float32', dims: [1, 150, h, w], data };
};
const HALVES = logits((k, i, w) => ((i % w) < w / 2 ? (k === 8 ? 1 : 0) : (k === 14 ? 1 : 0)));
const ONE_CLASS = logits((k) => (k === 2 ? 1 : 0));
const NAN = logits((k, i) => (i === 5 && k === 3 ? NaN : k === 0 ? 1 : 0));

// The pass draws the picture on a canvas; a blank one of the right size stands in for the browser's.
global.OffscreenCanvas = class {
  constructor(w, h) { this.width = w; this.height = h; }
  getContext() {
    const blank = (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4), width: w, height: h });
    return { drawImage() {}, getImageData: blank };
  }
};
const PICTURE = { width: 400, height: 300 };

test('segment: GPU failures and blank GPU answers are redone on the CPU for good; the CPU answer stands', async () => {
  const cases = [
    // [name, GPU answer, CPU answer, warning]; the CPU answer labels the left half windowpane, the right half door.
    ['a run that throws', () => { throw new Error('device lost'); }, HALVES,
      'WARN GPU AI run failed (device lost), retrying on CPU'],
    ['one class everywhere', ONE_CLASS, HALVES, 'WARN GPU result looks blank, redoing on CPU'],
    ['a value that is not a number', NAN, HALVES, 'WARN GPU result looks blank, redoing on CPU'],
  ];
  for (const [name, gpu, wasm, warning] of cases) {
    const p = await stubPage({ gpu: true, answers: { webgpu: gpu, wasm } });
    await p.seg.load('b0', p.progress);
    assert.equal(p.seg.backend, 'webgpu', name);
    const g = await p.seg.segment(PICTURE, 512, p.progress);
    assert.deepEqual([g.w, g.h, g.labels[0], g.labels[g.w - 1]], [128, 96, 8, 14], name);
    assert.ok(p.lines.includes(warning), name + ': ' + p.lines.join(' | '));
    assert.deepEqual(p.calls.sessions, ['webgpu', 'wasm'], name);
    assert.deepEqual([p.seg.forceWasm, p.seg.lastBackend], [true, 'wasm'], name);
    assert.match(p.lines[p.lines.length - 1], /^AI segmentation 512x384 -> 128x96 in \d+ ms on wasm$/, name);
    assert.deepEqual(p.said.filter((t) => t.startsWith('Analyzing')), ['Analyzing the photo (512x384)...'].concat(
      warning.includes('blank') ? ['Analyzing the photo (512x384)...'] : []), name);
  }
});

test('segment on the CPU: one class everywhere is a result, values that are not numbers are refused', async () => {
  const one = await stubPage({ answers: { wasm: ONE_CLASS } });
  await one.seg.load('b0');
  const g = await one.seg.segment(PICTURE, 512);
  assert.ok(g.labels.every((v) => v === 2));
  const bad = await stubPage({ answers: { wasm: NAN } });
  await bad.seg.load('b0');
  await assert.rejects(bad.seg.segment(PICTURE, 512), { message: /no usable answer for this photo/ });
  const flat = await stubPage({ answers: { wasm: logits(() => 0) } });
  await flat.seg.load('b0');
  await assert.rejects(flat.seg.segment(PICTURE, 512), { message: /blank answer for this photo/ });
});

test('load: asset polling, progress texts, reuse, a missing model', async () => {
  const p = await stubPage({ answers: { wasm: HALVES },
    assets: [{ ready: false, percent: 40 }, { ready: true, percent: 100 }] });
  const net = await p.seg.load('b0', p.progress);
  assert.deepEqual(p.said, ['First run: downloading AI files (40%)... one time only',
    'Loading SegFormer-B0 (ADE20K) (4 MB)...', 'Starting AI on CPU...']);
  assert.equal(await p.seg.load('b0', p.progress), net, 'the loaded network is reused');
  assert.equal(p.calls.modelFetches, 1);
  assert.deepEqual(p.lines, ['AI model b0 ready on backend=wasm']);
  await assert.rejects(p.seg.load('b7'), { message: 'There is no surface model called "b7".' });

  const failing = await stubPage({ answers: {}, assets: [{ ready: false, percent: 3, error: 'The disk is full.' }] });
  await assert.rejects(failing.seg.load('b0'), { message: 'The disk is full.' });
  const missing = await stubPage({ answers: {}, model404: true });
  await assert.rejects(missing.seg.load('b0'), (e) => e.noModel === true && /does not include/.test(e.message));
});

test('load: two callers at once share one load of the network', async () => {
  const p = await stubPage({ answers: { wasm: HALVES } });
  const [a, b] = await Promise.all([p.seg.load('b0'), p.seg.load('b0')]);
  assert.equal(a, b);
  assert.deepEqual([p.calls.modelFetches, p.calls.sessions], [1, ['wasm']]);
});

test('segment: callers asking at once (a tap, a detection, the living photo) take turns on the one session', async () => {
  const p = await stubPage({ answers: { wasm: HALVES } });
  await p.seg.load('b0');
  const grids = await Promise.all([p.seg.segment(PICTURE, 512), p.seg.segment(PICTURE, 256), p.seg.segment(PICTURE, 512)]);
  assert.deepEqual(grids.map((g) => [g.w, g.h]), [[128, 96], [64, 48], [128, 96]]);
  assert.equal(p.calls.most, 1, 'runs overlapped on one session');
  // A release waits for the run under way, and a run asked after it is told the model is not loaded.
  const running = p.seg.segment(PICTURE, 512);
  while (p.calls.running === 0) await new Promise((ok) => setImmediate(ok));
  await p.seg.release();
  assert.equal(p.calls.running, 0, 'the session was released during a run');
  assert.equal((await running).w, 128);
  await assert.rejects(p.seg.segment(PICTURE, 512), { message: 'The surface model is not loaded.' });
});
