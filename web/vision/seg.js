// web/vision/seg.js: surface detection: the segmentation network, regions and outlines of
// its label grid, house and room surfaces, tap to select and the colour wand.
//
// Uses the geometry kit (quads, rdp, rotated rectangles), the project's surface ids, the page's ONNX Runtime set-up
// and picture helpers (runtime.js) and the host calls when a network is loaded.
//
// A label grid is {labels: Uint8Array (class index per cell, row-major), w, h}; masks are one byte per cell; all
// connectivity is 4-neighbour. Outlines run on the lattice of cell corners 0..w x 0..h and are divided by w and h
// before they leave, so surfaces are in picture fractions. Everything below `load` and `segment` is a pure function
// of its inputs. Flood fill, tracing and simplification all use explicit stacks: a 1024-wide picture with one huge
// region must not exhaust the call stack.
import * as M from '../projection/math.js';
import * as P from '../projection/project.js';
import * as R from './runtime.js';
import * as H from '../link/host.js';
import { log as pageLog } from '../link/net.js';

const CLASSES = 150;
export const MODELS = Object.freeze({
  b0: Object.freeze({ file: '/models/seg-b0.onnx', name: 'SegFormer-B0 (ADE20K)', size: '4 MB' }),
});

const msg = (e) => (e && e.message ? e.message : String(e));
const log = (line) => pageLog(line);
const say = (progress, text) => { if (typeof progress === 'function') progress(text); };
const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// ---- Groups ----------------------------------------------------------------------------------------------------

export const HOUSE_GROUPS = [
  ['wall', 'wall,building,house,skyscraper,hovel,tower', 0.012, 3, 'Wall'],
  ['window', 'windowpane', 0.0004, 14, 'Window'],
  ['door', 'door,screen door', 0.0012, 4, 'Door'],
  ['tree', 'tree,plant,palm,flower', 0.004, 6, 'Tree/bush'],
  ['lawn', 'grass,field', 0.01, 2, 'Lawn'],
  ['fence', 'fence,railing,bannister', 0.003, 3, 'Fence'],
  ['trim', 'awning,column,pole,streetlight', 0.002, 4, 'Trim/post'],
  ['ground', 'stairs,stairway,step,path,sidewalk,road,earth,floor', 0.008, 3, 'Ground/steps'],
  ['car', 'car,truck,van,bus', 0.008, 2, 'Car'],
].map(([cls, names, min, count, display]) => ({ cls, names: names.split(','), min, count, display }));

// Lamp shades are small and often mistaken: the automatic room extraction keeps none (count 0); they come from
// taps, which still use this row for their kind and name.
export const ROOM_GROUPS = [
  ['mirror', 'mirror', 0.0008, 4, true, 'Mirror'],
  ['frame', 'painting,poster,bulletin board', 0.0005, 10, true, 'Picture frame'],
  ['fireplace', 'fireplace', 0.003, 2, true, 'Fireplace / mantel'],
  ['screen', 'television receiver,screen,crt screen,monitor,computer', 0.001, 3, true, 'Screen (off by default)'],
  ['window', 'windowpane', 0.0008, 6, true, 'Window'],
  ['door', 'door,screen door', 0.003, 3, true, 'Door'],
  ['shelf', 'shelf,bookcase', 0.003, 4, true, 'Shelf'],
  ['curtain', 'curtain,blind', 0.004, 4, false, 'Curtain'],
  ['furniture', 'sofa,armchair,cabinet,chest of drawers,desk,table,coffee table,bed', 0.015, 6, false, 'Furniture'],
  ['lamp', 'lamp,chandelier,sconce', 0.0006, 0, false, 'Lamp shade'],
  ['wall', 'wall', 0.02, 4, false, 'Wall'],
  ['floor', 'floor,rug', 0.02, 2, false, 'Floor'],
  ['ceiling', 'ceiling', 0.02, 1, false, 'Ceiling'],
].map(([cls, names, min, count, rect, display]) => ({ cls, names: names.split(','), min, count, rect, display,
  hidden: cls === 'screen' }));

export const DISPLAY = new Map([...HOUSE_GROUPS, ...ROOM_GROUPS].map((g) => [g.cls, g.display]));
DISPLAY.set('garage', 'Garage door');
DISPLAY.set('other', 'Selection');
DISPLAY.set('roofline', 'Roofline');

const HOUSE_ORDER = new Map(Object.entries({ wall: 0, lawn: 1, ground: 2, fence: 3, tree: 4, car: 5, trim: 6,
  garage: 7, door: 8, window: 9, roofline: 10 }));
const ROOM_ORDER = new Map(Object.entries({ ceiling: 0, wall: 1, floor: 2, furniture: 3, lamp: 3.5, curtain: 4,
  shelf: 5, fireplace: 6, door: 7, window: 8, mirror: 9, frame: 10, screen: 11 }));
const QUAD_KINDS = new Set(['wall', 'window', 'door', 'garage', 'mirror', 'frame', 'fireplace', 'screen', 'shelf']);

// Stable sort by kind; kinds outside the table rank `other`.
function ordered(list, table, other) {
  const rank = (s) => (table.has(s.cls) ? table.get(s.cls) : other);
  return list.map((s, i) => [s, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map((x) => x[0]);
}
export const houseOrder = (list) => ordered(list, HOUSE_ORDER, 5);
export const roomOrder = (list) => ordered(list, ROOM_ORDER, 5);

// ---- The class list ----------------------------------------------------------------------------------------------

export let labels = null;   // the class names, index = class (null until the list is read)
let indexOf = new Map();    // first index of each name

export function useLabels(list) {
  if (!Array.isArray(list) || list.length !== CLASSES || !list.every((n) => typeof n === 'string' && n)) {
    throw new Error('The class list (/models/labels.json) is damaged: it must list ' + CLASSES + ' class names.');
  }
  labels = list.slice();
  indexOf = new Map();
  labels.forEach((n, i) => { if (!indexOf.has(n)) indexOf.set(n, i); });
}

function needLabels() {
  if (!labels) throw new Error('The surface class list is not loaded yet.');
}

// A 256-entry lookup of the classes named (names the list lacks are ignored).
function classTable(names) {
  const t = new Uint8Array(256);
  for (const n of names) if (indexOf.has(n)) t[indexOf.get(n)] = 1;
  return t;
}

function maskOf(grid, table) {
  const { labels: lab, w, h } = grid;
  const m = new Uint8Array(w * h);
  for (let i = 0; i < m.length; i++) m[i] = table[lab[i]];
  return m;
}

// ---- Regions -----------------------------------------------------------------------------------------------------

// The 4-connected region of inside cells around `start`, marking them in `seen`.
function flood(mask, w, h, start, seen, stack) {
  const cells = [];
  let top = 0;
  stack[top++] = start;
  seen[start] = 1;
  while (top > 0) {
    const i = stack[--top];
    cells.push(i);
    const x = i % w;
    if (x > 0 && mask[i - 1] && !seen[i - 1]) { seen[i - 1] = 1; stack[top++] = i - 1; }
    if (x < w - 1 && mask[i + 1] && !seen[i + 1]) { seen[i + 1] = 1; stack[top++] = i + 1; }
    if (i >= w && mask[i - w] && !seen[i - w]) { seen[i - w] = 1; stack[top++] = i - w; }
    if (i + w < w * h && mask[i + w] && !seen[i + w]) { seen[i + w] = 1; stack[top++] = i + w; }
  }
  return cells;
}

// All regions of a mask, in the row order of their first cell; each a list of cell indices.
export function regions(mask, w, h) {
  const seen = new Uint8Array(w * h);
  const stack = new Int32Array(w * h);
  const out = [];
  for (let i = 0; i < w * h; i++) if (mask[i] && !seen[i]) out.push(flood(mask, w, h, i, seen, stack));
  return out;
}

function regionOf(mask, w, h, start) {
  return flood(mask, w, h, start, new Uint8Array(w * h), new Int32Array(w * h));
}

// The nearest inside cell within 4 cells each way of (x, y): smallest squared distance, first in row order.
export function seedNear(mask, w, h, x, y) {
  if (mask[y * w + x]) return y * w + x;
  let best = -1, bestD = Infinity;
  for (let yy = Math.max(0, y - 4); yy <= Math.min(h - 1, y + 4); yy++) {
    for (let xx = Math.max(0, x - 4); xx <= Math.min(w - 1, x + 4); xx++) {
      const d = (xx - x) * (xx - x) + (yy - y) * (yy - y);
      if (mask[yy * w + xx] && d < bestD) { bestD = d; best = yy * w + xx; }
    }
  }
  return best;
}

// ---- Outline -----------------------------------------------------------------------------------------------------

const DX = [1, 0, -1, 0];   // directions: right, down, left, up (y grows downwards)
const DY = [0, 1, 0, -1];
const MAX_STEPS = 200000;

// Crack following: the boundary edges of the region's cells, clockwise around each cell on screen, joined into
// loops that prefer a right turn, then straight on, then a left turn. Returns the loop of largest area as corner
// points [x, y], or null. Holes are dropped.
export function outline(cells, w, h) {
  if (!cells.length) return null;
  // Work inside the region's bounding box: the grid border and the box border are both "outside".
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (const i of cells) {
    const x = i % w, y = (i - x) / w;
    if (x < x0) x0 = x; if (x > x1) x1 = x;
    if (y < y0) y0 = y; if (y > y1) y1 = y;
  }
  const bw = x1 - x0 + 1, bh = y1 - y0 + 1, cw = bw + 1;
  const inReg = new Uint8Array(bw * bh);
  for (const i of cells) { const x = i % w; inReg[((i - x) / w - y0) * bw + x - x0] = 1; }
  const cap = cells.length * 4;
  const ex = new Int32Array(cap), ey = new Int32Array(cap), ed = new Uint8Array(cap), next = new Int32Array(cap);
  const head = new Int32Array(cw * (bh + 1)).fill(-1), tail = new Int32Array(cw * (bh + 1)).fill(-1);
  let count = 0;
  // Edges are filed under their start corner, in filing order.
  const file = (x, y, d) => {
    const id = count++;
    ex[id] = x; ey[id] = y; ed[id] = d; next[id] = -1;
    const k = y * cw + x;
    if (tail[k] < 0) head[k] = id; else next[tail[k]] = id;
    tail[k] = id;
  };
  for (let y = 0; y < bh; y++) {
    for (let x = 0; x < bw; x++) {
      const i = y * bw + x;
      if (!inReg[i]) continue;
      if (y === 0 || !inReg[i - bw]) file(x, y, 0);
      if (x === bw - 1 || !inReg[i + 1]) file(x + 1, y, 1);
      if (y === bh - 1 || !inReg[i + bw]) file(x + 1, y + 1, 2);
      if (x === 0 || !inReg[i - 1]) file(x, y + 1, 3);
    }
  }
  const used = new Uint8Array(count);
  let best = null, bestArea = -1;
  for (let e0 = 0; e0 < count; e0++) {
    if (used[e0]) continue;
    used[e0] = 1;
    const sx = ex[e0], sy = ey[e0];
    const loop = [[sx + x0, sy + y0]];
    let e = e0;
    for (let step = 0; step < MAX_STEPS; step++) {
      const x = ex[e] + DX[ed[e]], y = ey[e] + DY[ed[e]];
      if (x === sx && y === sy) break;
      loop.push([x + x0, y + y0]);
      let pick = -1, rank = 9;
      for (let c = head[y * cw + x]; c >= 0; c = next[c]) {
        if (used[c]) continue;
        const cr = DX[ed[e]] * DY[ed[c]] - DY[ed[e]] * DX[ed[c]];
        const dot = DX[ed[e]] * DX[ed[c]] + DY[ed[e]] * DY[ed[c]];
        const r = cr > 0 ? 0 : cr === 0 && dot > 0 ? 1 : cr < 0 ? 2 : 3;
        if (r < rank) { rank = r; pick = c; }
      }
      if (pick < 0) break;
      used[pick] = 1;
      e = pick;
    }
    if (loop.length > 3) {
      const a = Math.abs(M.area(loop));
      if (a > bestArea) { bestArea = a; best = loop; }
    }
  }
  return best;
}

// A closed outline simplified and normalised, or null when fewer than 3 points remain.
function polygonOf(loop, eps, w, h) {
  if (!loop) return null;
  const pts = M.rdp(loop, eps, true);
  const n = pts.length;
  if (n > 1 && pts[0][0] === pts[n - 1][0] && pts[0][1] === pts[n - 1][1]) pts.pop();
  if (pts.length < 3) return null;
  return pts.map((p) => [p[0] / w, p[1] / h]);
}

const epsFor = (kind) => (kind === 'window' || kind === 'door' ? 0.7 : 1.0);

function bbox(pts) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of pts) {
    if (p[0] < x0) x0 = p[0]; if (p[0] > x1) x1 = p[0];
    if (p[1] < y0) y0 = p[1]; if (p[1] > y1) y1 = p[1];
  }
  return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];
}

// A door region more than 1.35 times as wide as high (width corrected by the aspect) and over 1 % of the grid.
function isGarage(cells, w, h, aspect) {
  if (cells.length <= 0.01 * w * h) return false;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const i of cells) {
    const x = i % w, y = (i - x) / w;
    if (x < x0) x0 = x; if (x > x1) x1 = x;
    if (y < y0) y0 = y; if (y > y1) y1 = y;
  }
  const bw = ((x1 + 1 - x0) / w) * aspect, bh = (y1 + 1 - y0) / h;
  return bw > 1.35 * bh;
}

function record(name, cls, poly, quad, extra) {
  return Object.assign({
    id: P.uid('sf'), name, cls, poly, quad, visible: true, cutouts: cls === 'wall', feather: 2, brightness: 1,
    opacity: 1, rev: 1, auto: true,
  }, extra || {});
}

// Regions of a group: at least `min` of the grid, largest first, at most `count`.
function keptRegions(grid, group) {
  const { w, h } = grid;
  const all = regions(maskOf(grid, classTable(group.names)), w, h);
  const big = all.filter((r) => r.length / (w * h) >= group.min);
  big.sort((a, b) => b.length - a.length);
  return big.slice(0, group.count);
}

// ---- House surfaces ----------------------------------------------------------------------------------------------

export function extractSurfaces(grid, aspect) {
  needLabels();
  const { w, h } = grid;
  const out = [];
  const summary = {};
  for (const g of HOUSE_GROUPS) {
    const kept = keptRegions(grid, g);
    summary[g.cls] = kept.length;
    kept.forEach((cells, k) => {
      const n = k + 1;
      const poly = polygonOf(outline(cells, w, h), epsFor(g.cls), w, h);
      if (!poly) return;
      if (g.cls === 'door' && isGarage(cells, w, h, aspect)) {
        out.push(record('Garage door ' + n, 'garage', poly, M.quadOf(poly)));
        return;
      }
      const quad = g.cls === 'wall' || g.cls === 'window' || g.cls === 'door' ? M.quadOf(poly) : bbox(poly);
      out.push(record(g.display + ' ' + n, g.cls, poly, quad));
    });
  }
  const roof = roofline(grid);
  if (roof) { out.push(roof); summary.roofline = 1; }
  log('AI surfaces found: ' + JSON.stringify(summary));
  return houseOrder(out);
}

// The band along the top edge of the largest wall region, when it covers more than 3 % of the grid.
function roofline(grid) {
  const { w, h } = grid;
  const all = regions(maskOf(grid, classTable(HOUSE_GROUPS[0].names)), w, h);
  let big = null;
  for (const r of all) if (!big || r.length > big.length) big = r;
  if (!big || big.length <= 0.03 * w * h) return null;
  const top = new Int32Array(w).fill(-1);
  for (const i of big) {
    const x = i % w, y = (i - x) / w;
    if (top[x] < 0 || y < top[x]) top[x] = y;
  }
  const xs = [], ys = [];
  for (let x = 0; x < w; x++) if (top[x] >= 0) { xs.push(x + 0.5); ys.push(top[x]); }
  const n = xs.length;
  const pts = xs.map((x, i) => {
    const win = [];
    for (let d = -3; d <= 3; d++) win.push(ys[clamp(i + d, 0, n - 1)]);
    win.sort((a, b) => a - b);
    return [x, win[3]];
  });
  const line = M.rdp(pts, 0.9, false);
  if (line.length < 2) return null;
  const upper = line.map((p) => [p[0] / w, (p[1] - 1.1) / h]);
  const lower = line.slice().reverse().map((p) => [p[0] / w, (p[1] + 1.1) / h]);
  const poly = upper.concat(lower);
  return record('Roofline', 'roofline', poly, bbox(poly), {
    cutouts: false, feather: 1, edgePath: line.map((p) => [p[0] / w, p[1] / h]),
  });
}

// ---- Room surfaces -----------------------------------------------------------------------------------------------

export function extractRoom(grid, aspect) {
  needLabels();
  const { w, h } = grid;
  const out = [];
  const summary = {};
  for (const g of ROOM_GROUPS) {
    const kept = keptRegions(grid, g);
    summary[g.cls] = kept.length;
    kept.forEach((cells, k) => {
      const n = k + 1;
      const loop = outline(cells, w, h);
      const poly = polygonOf(loop, 1.0, w, h);
      if (!poly) return;
      let quad, shape = poly;
      if (g.rect) {
        quad = uprightOrRotated(loop, poly, w, h, aspect, g.cls === 'frame' || g.cls === 'mirror' ? 25 : 8);
        shape = quad.map((p) => [p[0], p[1]]);
      } else quad = M.quadOf(poly);
      let cls = g.cls, name = g.display + ' ' + n;
      if (cls === 'mirror' && cells.length < 0.004 * w * h) { cls = 'frame'; name = 'Picture frame (small) ' + n; }
      if (cls === 'shelf') {
        const top = Math.hypot((quad[1][0] - quad[0][0]) * aspect, quad[1][1] - quad[0][1]);
        const left = Math.hypot((quad[3][0] - quad[0][0]) * aspect, quad[3][1] - quad[0][1]);
        if (top > 3.2 * left) name = 'Mantel / shelf board ' + n;
      }
      out.push(record(name, cls, shape, quad, { visible: !g.hidden }));
    });
  }
  log('AI room objects found: ' + JSON.stringify(summary));
  return roomOrder(out);
}

// The smallest rotated rectangle of the outline (in aspect-corrected units), or the upright box of the simplified
// polygon when its top edge leans more than maxTilt degrees.
function uprightOrRotated(loop, poly, w, h, aspect, maxTilt) {
  const r = M.minAreaRect(loop.map((p) => [(p[0] / w) * aspect, p[1] / h]));
  if (!r) return bbox(poly);
  const quad = r.map((p) => [p[0] / aspect, p[1]]);
  const tilt = Math.abs(Math.atan2(quad[1][1] - quad[0][1], (quad[1][0] - quad[0][0]) * aspect)) * 180 / Math.PI;
  return tilt > maxTilt ? bbox(poly) : quad;
}

// ---- Tap tools ---------------------------------------------------------------------------------------------------

// One region (cell list) of a w x h grid to a surface, or null when it is too small or its outline degenerate.
export function regionSurface(cells, w, h, kind, nameHint, aspect) {
  if (cells.length < 6) return null;
  const poly = polygonOf(outline(cells, w, h), epsFor(kind), w, h);
  if (!poly) return null;
  let cls = kind;
  if (kind === 'door' && isGarage(cells, w, h, aspect)) cls = 'garage';
  const quad = QUAD_KINDS.has(cls) ? M.quadOf(poly) : bbox(poly);
  const name = nameHint || DISPLAY.get(cls) || 'Selection';
  return record(name, cls, poly, quad, { area: cells.length / (w * h) });
}

const capital = (s) => s.charAt(0).toUpperCase() + s.slice(1);

export function pickSurface(grid, nx, ny, aspect, room) {
  needLabels();
  const { w, h } = grid;
  const x = clamp(Math.floor(nx * w), 0, w - 1), y = clamp(Math.floor(ny * h), 0, h - 1);
  const idx = grid.labels[y * w + x];
  const label = idx < labels.length ? labels[idx] : 'object';
  let table = new Uint8Array(256);
  table[idx] = 1;
  let kind = 'other', name = capital(label);
  const use = (g) => { table = classTable(g.names); kind = g.cls; name = g.display; };
  const house = HOUSE_GROUPS.find((g) => g.names.includes(label));
  if (house) use(house);
  if (room) {
    const rg = ROOM_GROUPS.find((g) => g.names.includes(label));
    if (rg) use(rg);
  }
  const mask = maskOf(grid, table);
  const seed = seedNear(mask, w, h, x, y);
  if (seed < 0) return null;
  const s = regionSurface(regionOf(mask, w, h, seed), w, h, kind, name, aspect);
  if (s) s.label = label;
  return s;
}

// The wand on pixels already read: {data (RGBA bytes), width, height}.
export function wandFromPixels(img, nx, ny, tolerance, aspect) {
  const { data, width: w, height: h } = img;
  const px = clamp(Math.floor(nx * w), 0, w - 1), py = clamp(Math.floor(ny * h), 0, h - 1);
  const seedC = [0, 0, 0];
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const o = (clamp(py + dy, 0, h - 1) * w + clamp(px + dx, 0, w - 1)) * 4;
      for (let c = 0; c < 3; c++) seedC[c] += data[o + c] / 9;
    }
  }
  const limit = 3 * tolerance * tolerance;
  const near = new Uint8Array(w * h);
  for (let i = 0; i < w * h; i++) {
    const r = data[i * 4] - seedC[0], g = data[i * 4 + 1] - seedC[1], b = data[i * 4 + 2] - seedC[2];
    near[i] = r * r + g * g + b * b <= limit ? 1 : 0;
  }
  const grow = (m) => {
    const seed = seedNear(m, w, h, px, py);
    if (seed < 0) return null;
    const out = new Uint8Array(w * h);
    for (const i of regionOf(m, w, h, seed)) out[i] = 1;
    return out;
  };
  const first = grow(near);
  if (!first) return null;
  // One 3x3 majority pass; the outermost ring of pixels is outside.
  const clean = new Uint8Array(w * h);
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      let n = 0;
      for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) n += first[(y + dy) * w + x + dx];
      clean[y * w + x] = n >= 5 ? 1 : 0;
    }
  }
  const second = grow(clean);
  if (!second) return null;
  const cells = [];
  for (let i = 0; i < w * h; i++) if (second[i]) cells.push(i);
  return regionSurface(cells, w, h, 'other', 'Wand selection', aspect);
}

// Shared with the other networks of the page (vision/runtime.js).
const pixels = (src, w, h) => R.pixels(src, w, h);
const widthOf = (src) => R.widthOf(src);
const heightOf = (src) => R.heightOf(src);

export function wandSurface(src, nx, ny, tolerance, aspect) {
  const W = widthOf(src), H = heightOf(src);
  const s = 256 / Math.max(W, H);
  const w = Math.max(16, Math.round(W * s)), h = Math.max(16, Math.round(H * s));
  return wandFromPixels(pixels(src, w, h), nx, ny, tolerance, aspect);
}

// ---- The network -------------------------------------------------------------------------------------------------

let net = null;       // { session, key, backend, input, output }
// The key of the loaded network, or null.
export let key = null;
function setNet(n) {
  net = n;
  key = n ? n.key : null;
}
let pending = null;   // { key, promise } of the load in progress

// Set after a GPU run failed or answered blank: from then on the page's surface network runs on the CPU.
export let forceWasm = false;
// The loaded network's backend, and the one the last run answered on ("webgpu" or "wasm"), for the model list's
// "Last ran on" line.
export let backend = null;
export let lastBackend = null;

async function waitForAssets(progress) {
  for (let i = 0; i < 1800; i++) {
    const a = await H.json('/api/assets');
    if (a && a.ready) return;
    if (a && typeof a.error === 'string' && a.error) throw new Error(a.error);
    say(progress, 'First run: downloading AI files (' + (a && Number.isFinite(a.percent) ? a.percent : 0) +
      '%)... one time only');
    await sleep(1000);
  }
  throw new Error('The AI files did not become ready in 30 minutes.');
}

async function loadLabels() {
  if (labels) return;
  const list = await H.json('/models/labels.json');
  useLabels(list);
}

// A second caller while the same network is being loaded waits for that load instead of starting another.
export async function load(key, progress) {
  if (!Object.hasOwn(MODELS, key)) throw new Error('There is no surface model called "' + key + '".');
  if (net && net.key === key) return net;
  if (pending && pending.key === key) return pending.promise;
  const promise = loadNow(key, progress);
  pending = { key, promise };
  try {
    return await promise;
  } finally {
    if (pending && pending.promise === promise) pending = null;
  }
}

async function loadNow(key, progress) {
  await waitForAssets(progress);
  await R.ready();
  await loadLabels();
  const m = MODELS[key];
  say(progress, 'Loading ' + m.name + ' (' + m.size + ')...');
  let bytes;
  try {
    bytes = new Uint8Array(await (await H.request(m.file)).arrayBuffer());
  } catch (e) {
    if (e && e.status === 404) e.noModel = true;
    throw e;
  }
  await release();
  const made = await R.createSession(bytes, { name: key, forceWasm, progress });
  const session = made.session;
  setNet({ session, key, backend: made.backend, input: session.inputNames[0], output: session.outputNames[0] });
  backend = made.backend;
  return net;
}

export async function release() {
  if (!net) return;
  const old = net;
  setNet(null);
  // A run under way finishes on the session it started on before that session goes.
  await turn;
  await R.release(old.session);
}

// Network input size for a picture: long side first, then multiples of 32, at least 64.
export function sizeFor(width, height, longSide) {
  const s = longSide / Math.max(width, height);
  return [Math.max(64, Math.round((width * s) / 32) * 32), Math.max(64, Math.round((height * s) / 32) * 32)];
}

// Planar normalised float tensor data [3, H, W] from RGBA bytes (ImageNet mean and spread).
export const tensorData = (img) => R.imageNetPlanes(img);

// Labels from the logits [1, classes, h, w], after checking them against the network contract.
// Returns { grid, finite (every value is a number), flat (every value equal), top (largest class share) }.
export function labelsFrom(out, W, H) {
  R.float32Of(out, 'The surface model');
  const dims = Array.from(out.dims || [], Number);
  const h = H / 4, w = W / 4;
  if (dims.length !== 4 || dims[0] !== 1 || dims[1] !== CLASSES || dims[2] !== h || dims[3] !== w) {
    throw new Error('The surface model answered in the wrong shape [' + dims.join(', ') + '] where [1, ' + CLASSES +
      ', ' + h + ', ' + w + '] was expected, so it does not fit this program.');
  }
  const data = out.data;
  const n = w * h;
  if (!data || data.length !== CLASSES * n) throw new Error('The surface model answered with too few values.');
  const best = new Float32Array(n).fill(-Infinity);
  const lab = new Uint8Array(n);
  let finite = true;
  const first = data[0];
  let flat = true;
  for (let k = 0; k < CLASSES; k++) {
    const o = k * n;
    for (let i = 0; i < n; i++) {
      const v = data[o + i];
      if (v > best[i]) { best[i] = v; lab[i] = k; }
      if (v - v !== 0) finite = false;   // NaN and both infinities
      if (v !== first) flat = false;
    }
  }
  const count = new Uint32Array(CLASSES);
  for (let i = 0; i < n; i++) count[lab[i]]++;
  let top = 0;
  for (let k = 0; k < CLASSES; k++) if (count[k] > top) top = count[k];
  return { grid: { labels: lab, w, h }, finite, flat, top: top / n };
}

// Runs take turns: a session runs one inference at a time, and a tap, a detection and the living photo's mask may
// ask at once. A run asked for after the network was released is told so. Answers {out, ran}: the answer and the
// network that gave it (the open network may have changed by the time the caller reads it).
let turn = Promise.resolve();
function run(tensor) {
  const mine = turn.then(async () => {
    if (!net) throw new Error('The surface model is not loaded.');
    const ran = net;
    const result = await ran.session.run({ [ran.input]: tensor });
    return { out: result[ran.output], ran };
  });
  turn = mine.catch(() => {});
  return mine;
}

export async function segment(src, longSide, progress) {
  if (!net) throw new Error('The surface model is not loaded.');
  const ort = await R.ready();
  const [W, H] = sizeFor(widthOf(src), heightOf(src), longSide);
  const input = tensorData(pixels(src, W, H));
  const t0 = performance.now();
  for (let attempt = 0; ; attempt++) {
    say(progress, 'Analyzing the photo (' + W + 'x' + H + ')...');
    const tensor = new ort.Tensor('float32', input, [1, 3, H, W]);
    let out, ran;
    try {
      ({ out, ran } = await run(tensor));
    } catch (e) {
      if (!net || net.backend !== 'webgpu') throw e;
      log('WARN GPU AI run failed (' + msg(e) + '), retrying on CPU');
      forceWasm = true;
      const key = net.key;
      await release();
      await load(key, progress);
      ({ out, ran } = await run(new ort.Tensor('float32', input, [1, 3, H, W])));
    }
    // The backend that actually answered: after a GPU failure that is the CPU rerun's.
    lastBackend = ran.backend;
    let got;
    try {
      got = labelsFrom(out, W, H);
    } finally {
      if (out && typeof out.dispose === 'function') out.dispose();
    }
    if (ran.backend === 'webgpu' && attempt === 0 && (got.top > 0.97 || !got.finite)) {
      log('WARN GPU result looks blank, redoing on CPU');
      forceWasm = true;
      const key = ran.key;
      await release();
      await load(key, progress);
      continue;
    }
    // On the CPU there is nothing to retry with: a result that is not a number or one value everywhere is refused
    // instead of being read as a photo of one giant wall.
    if (!got.finite) {
      throw new Error('The surface model gave no usable answer for this photo (values that are not numbers).');
    }
    if (got.flat) {
      throw new Error('The surface model gave a blank answer for this photo (the same score everywhere).');
    }
    const ms = Math.round(performance.now() - t0);
    log('AI segmentation ' + W + 'x' + H + ' -> ' + got.grid.w + 'x' + got.grid.h + ' in ' + ms + ' ms on ' +
      ran.backend);
    return got.grid;
  }
}

// Whether the surface network is in memory now (the diagnostics snapshot asks).
export const loaded = () => !!net;
// Surface detection is part of every build (a build without the model file says so when it loads).
export const available = () => true;
