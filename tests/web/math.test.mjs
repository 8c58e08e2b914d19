import test from 'node:test';
import assert from 'node:assert/strict';
import { rect, ellipse, band, HOUSE, rng, gauss, applyH, near, deepFreeze } from './fixtures.js';

import * as M from '../../web/projection/math.js';

// A perspective transform of the kind a projector aimed up at a wall gives.
const H0 = [1.1, 0.08, 0.05, -0.04, 0.9, 0.12, 0.15, -0.1, 1];
const grid = (n) => {
  const pts = [];
  for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) pts.push([0.05 + 0.9 * i / (n - 1), 0.05 + 0.9 * j / (n - 1)]);
  return pts;
};
const mapAll = (H, pts) => pts.map(([x, y]) => applyH(H, x, y));
// Largest distance between two mappings over a grid of probe points: the fair way to compare homographies.
const mapDist = (A, B) => Math.max(...grid(9).map(([x, y]) => {
  const a = applyH(A, x, y), b = applyH(B, x, y);
  return Math.hypot(a[0] - b[0], a[1] - b[1]);
}));

test('matrix basics: product order, inverse, singular inverse, normalize', () => {
  const A = [2, 0, 1, 0, 3, 0, 0, 0, 1], B = [1, 0.5, 0, 0, 1, 0, 0.1, 0, 1];
  const p = M.apply(M.mul(A, B), 0.3, 0.7);
  const q = M.apply(A, ...M.apply(B, 0.3, 0.7));
  near(p, q, 1e-12, 'mul applies b first');
  assert.deepEqual(M.inv(M.I()), M.I());
  near(M.mul(H0, M.inv(H0)), M.I(), 1e-12);
  assert.equal(M.inv([1e-19 ** (1 / 3), 0, 0, 0, 1e-19 ** (1 / 3), 0, 0, 0, 1e-19 ** (1 / 3)]), null);
  assert.equal(M.inv([1, 2, 3, 2, 4, 6, 0, 0, 1]), null);
  near(M.normalize([2, 0, 0, 0, 2, 0, 0, 0, 2]), M.I(), 0);
  assert.notEqual(M.I(), M.I(), 'I returns a new matrix each time');
});

test('solve: pivoting, singular systems', () => {
  // A zero on the first diagonal needs a row swap.
  near(M.solve([[0, 1], [1, 0]], [2, 3]), [3, 2], 1e-15);
  near(M.solve([[2, 1, -1], [-3, -1, 2], [-2, 1, 2]], [8, -11, -3]), [2, 3, -1], 1e-12);
  assert.equal(M.solve([[1, 2], [2, 4]], [1, 2]), null);
  assert.equal(M.solve([[1e-15, 0], [0, 1]], [1, 1]), null);
});

test('applyFinite flags points at the horizon instead of returning Infinity or NaN', () => {
  const H = [1, 0, 0, 0, 1, 0, 1, 0, 0]; // w = x
  assert.equal(M.applyFinite(H, 0, 0.5), null);
  assert.ok(!Number.isFinite(M.apply(H, 0, 0.5)[1]));
  near(M.applyFinite(H, 2, 1), [1, 0.5], 0);
  assert.equal(M.applyFinite(M.I(), NaN, 0), null);
});

test('fitH recovers a homography from exact pairs, in any units', () => {
  assert.equal(M.fitH(rect(0, 0, 1, 1).slice(0, 3), rect(0, 0, 1, 1).slice(0, 3)), null);
  const id = M.fitH(rect(0, 0, 1, 1), rect(0, 0, 1, 1));
  near(id, M.I(), 1e-8);
  assert.equal(id[8], 1);
  const src = grid(6);
  near(M.fitH(src, mapAll(H0, src)), H0, 1e-7, 'many exact pairs');
  const four = rect(0.1, 0.1, 0.9, 0.8);
  assert.ok(mapDist(M.homographyFrom4(four, mapAll(H0, four)), H0) < 1e-8, 'four pairs are exact');
  // Pixel-sized coordinates: the normalisation keeps the system well conditioned.
  const S = [1920, 0, 0, 0, 1080, 0, 0, 0, 1];
  const Hp = M.mul(S, M.mul(H0, M.inv(S)));
  const srcPx = src.map(([x, y]) => [x * 1920, y * 1080]);
  const fit = M.fitH(srcPx, mapAll(Hp, srcPx));
  assert.ok(mapDist(M.mul(M.inv(S), M.mul(fit, S)), H0) < 1e-7);
  // The ridge keeps a degenerate set solvable; what comes out collapses the plane and cannot be inverted.
  const flat = M.fitH([[0.3, 0.3], [0.3, 0.3], [0.3, 0.3], [0.3, 0.3]], rect(0, 0, 1, 1));
  assert.ok(flat === null || M.inv(flat) === null, 'degenerate set');
  assert.equal(M.fitH(src, mapAll(H0, src).slice(1)), null, 'mismatched lists');
});

test('fitH with noisy pairs: the fit error stays well below the noise', () => {
  const r = rng(7), noise = 0.003;
  const src = grid(12); // 144 pairs
  const dst = mapAll(H0, src).map(([x, y]) => [x + noise * gauss(r), y + noise * gauss(r)]);
  const H = M.fitH(src, dst);
  const e = M.reprojErr(H, src, dst);
  const rms = Math.sqrt(e.reduce((s, v) => s + v * v, 0) / e.length);
  // Residuals of a least-squares fit of 2-D noise sit just under sqrt(2) x noise; the mapping itself is far closer
  // to the truth than any single pair.
  assert.ok(rms / noise > 1.1 && rms / noise < 1.6, `residual/noise ${rms / noise}`);
  assert.ok(mapDist(H, H0) / noise < 0.8, `fit error/noise ${mapDist(H, H0) / noise}`);
});

test('fitH weights: zero-weight pairs are ignored, weighted fits follow the heavy pairs', () => {
  const four = rect(0.1, 0.2, 0.8, 0.9);
  const junkSrc = [[0.3, 0.3], [0.6, 0.5], [0.4, 0.7]], junkDst = [[0.9, 0.1], [0.1, 0.1], [0.5, 0.95]];
  const src = four.concat(junkSrc), dst = mapAll(H0, four).concat(junkDst);
  const H = M.fitH(src, dst, [1, 1, 1, 1, 0, 0, 0]);
  assert.ok(mapDist(H, M.fitH(four, mapAll(H0, four))) < 1e-6);
  assert.ok(mapDist(M.fitH(src, dst), H0) > 0.05, 'unweighted, the junk pairs pull the fit away');
});

test('ransacH rejects planted outliers and computes rms over the inliers only', () => {
  const src = [[0.1, 0.1], [0.5, 0.1], [0.9, 0.15], [0.1, 0.5], [0.5, 0.55], [0.9, 0.5], [0.1, 0.9], [0.5, 0.9],
    [0.9, 0.85], [0.3, 0.3]];
  const dst = mapAll(H0, src);
  dst[2] = [dst[2][0] + 0.2, dst[2][1]];
  dst[6] = [dst[6][0], dst[6][1] - 0.3];
  const res = M.ransacH(src, dst, 0.015, 200, rng(1));
  assert.deepEqual(res.inliers, [0, 1, 3, 4, 5, 7, 8, 9]);
  assert.ok(res.rms < 1e-9, 'rms over the good pairs only');
  assert.ok(mapDist(res.H, H0) < 1e-7);

  // A larger noisy set with a fifth of the pairs wrong.
  const r = rng(3), noise = 0.001;
  const big = grid(10), bigDst = mapAll(H0, big).map(([x, y]) => [x + noise * gauss(r), y + noise * gauss(r)]);
  const bad = new Set();
  while (bad.size < 20) bad.add(Math.floor(r() * big.length));
  for (const i of bad) bigDst[i] = [r(), r()];
  const out = M.ransacH(big, bigDst, 0.015, 400, r);
  const good = big.map((_, i) => i).filter((i) => !bad.has(i) && Math.hypot(...[0, 1].map((k) => applyH(H0, ...big[i])[k] - bigDst[i][k])) < 0.015);
  assert.deepEqual(out.inliers, good);
  assert.ok(mapDist(out.H, M.fitH(good.map((i) => big[i]), good.map((i) => bigDst[i]))) < 1e-9, 'refit on the inliers');
  assert.ok(out.rms < 2 * noise && mapDist(out.H, H0) < 2 * noise, `rms ${out.rms}, fit error ${mapDist(out.H, H0)}`);
});

test('ransacH edge cases: four pairs, too few inliers, too few pairs', () => {
  const four = rect(0.1, 0.1, 0.9, 0.9);
  let calls = 0;
  const res = M.ransacH(four, mapAll(H0, four), 0.01, 50, () => { calls++; return 0.5; });
  assert.equal(calls, 0, 'exactly four pairs: one trial with all of them');
  assert.deepEqual(res.inliers, [0, 1, 2, 3]);
  assert.equal(M.ransacH(four.slice(0, 3), four.slice(0, 3), 0.01), null);
  // A threshold no error can be strictly below: no trial reaches four inliers.
  assert.equal(M.ransacH(grid(3), mapAll(H0, grid(3)), 0, 20, rng(2)), null);
});

test('localH follows the nearby plane of a bent wall and keeps the global shape far away', () => {
  // Left half of the wall on one plane, right half on another (a house corner).
  const H1 = [1, 0, 0, 0, 1, 0, 0, 0, 1], H2 = [0.8, 0.05, 0.12, 0.02, 1.05, -0.03, -0.1, 0.05, 1];
  const src = grid(10), dst = src.map(([x, y]) => applyH(x < 0.5 ? H1 : H2, x, y));
  const loc = M.localH(src, dst, 0.2, 0.5, 0.1), all = M.fitH(src, dst);
  const err = (H) => Math.hypot(...[0, 1].map((k) => applyH(H, 0.2, 0.5)[k] - applyH(H1, 0.2, 0.5)[k]));
  assert.ok(err(loc) < err(all) / 5, `local ${err(loc)} vs global ${err(all)}`);
  // Far from every pair all weights are ~0.02, so the fit has the unweighted shape.
  assert.ok(mapDist(M.localH(src, dst, 50, 50, 0.3), all) < 1e-6);
});

test('area, centroid, hull', () => {
  assert.equal(M.area(rect(0, 0, 2, 1)), 2);
  assert.equal(M.area(rect(0, 0, 2, 1).reverse()), -2);
  // The vertex average, not the area centroid: extra points on one edge pull it.
  near(M.centroid([[0, 0], [1, 0], [1, 1], [0, 1], [0.1, 1], [0.2, 1]]), [2.3 / 6, 4 / 6], 1e-12);
  const pts = [[0, 0], [0.5, 0], [1, 0], [1, 1], [0.5, 0.5], [0, 1], [0, 0.5], [1, 0.2]];
  const h = M.hull(pts);
  assert.equal(h.length, 4, 'collinear and interior points dropped');
  assert.deepEqual(new Set(h.map(String)), new Set(['0,0', '1,0', '1,1', '0,1']));
  assert.deepEqual(M.hull([[1, 1], [0, 2]]), [[0, 2], [1, 1]]);
});

test('quadOf on demo outlines, triangles and degenerate sets', () => {
  const wall = HOUSE[0][2];
  assert.deepEqual(M.quadOf(wall), [[0.2, 0.4], [0.78, 0.4], [0.78, 0.9], [0.2, 0.9]], 'mid-top point dropped');
  assert.deepEqual(M.quadOf([[0.5, 0.1], [0.9, 0.8], [0.1, 0.7]]), [[0.1, 0.1], [0.9, 0.1], [0.9, 0.8], [0.1, 0.8]]);
  const tree = ellipse(0.1, 0.62, 0.08, 0.24);
  const tq = M.quadOf(tree);
  assert.equal(tq.length, 4);
  for (const p of tq) assert.ok(tree.some((t) => t[0] === p[0] && t[1] === p[1]), 'corners are outline points');
  assert.ok(tq[0][1] < tq[3][1] && tq[0][0] <= tq[1][0] && tq[3][0] <= tq[2][0], 'ordered TL, TR, BR, BL');
  assert.ok(M.area(tq) / M.area(tree) > 0.6);
  const roof = M.quadOf(band([[0.18, 0.4], [0.5, 0.14], [0.82, 0.4]], 0.008));
  assert.equal(roof.length, 4);
  assert.ok(roof.every((p) => Number.isFinite(p[0]) && Number.isFinite(p[1])));
  assert.deepEqual(M.quadOf([[0.3, 0.3], [0.3, 0.3]]), [[0.3, 0.3], [0.3, 0.3], [0.3, 0.3], [0.3, 0.3]]);
  // A tilted room frame keeps its tilt.
  const c = Math.cos(0.3), s = Math.sin(0.3);
  const tilted = rect(-0.1, -0.05, 0.1, 0.05).map(([x, y]) => [0.5 + x * c - y * s, 0.5 + x * s + y * c]);
  assert.deepEqual(M.quadOf(tilted), M.orderQuad(tilted));
});

test('orderQuad: diamond tie and shuffled rectangles', () => {
  assert.deepEqual(M.orderQuad([[0, 0.5], [0.5, 1], [1, 0.5], [0.5, 0]]), [[0.5, 0], [1, 0.5], [0.5, 1], [0, 0.5]]);
  const r = rect(0.2, 0.3, 0.6, 0.5);
  for (const perm of [[2, 0, 3, 1], [3, 2, 1, 0], [1, 3, 0, 2]]) assert.deepEqual(M.orderQuad(perm.map((i) => r[i])), r);
});

test('rdp: short inputs, straight lines, spikes, closed loops', () => {
  const three = [[0, 0], [5, 5], [10, 0]];
  const out = M.rdp(three, 100, false);
  assert.deepEqual(out, three);
  assert.notEqual(out, three);
  const line = Array.from({ length: 100 }, (_, i) => [i, 2 * i]);
  assert.deepEqual(M.rdp(line, 0.5, false), [[0, 0], [99, 198]]);
  const bump = { 9: 1.5, 10: 3, 11: 1.5 };
  const spiky = Array.from({ length: 21 }, (_, i) => [i, bump[i] !== undefined ? bump[i] : (i % 2) * 0.3]);
  assert.deepEqual(M.rdp(spiky, 0.7, false), [[0, 0], [8, 0], [10, 3], [12, 0], [20, 0]],
    'jitter below epsilon goes, the bump stays');
  const jitter = Array.from({ length: 21 }, (_, i) => [i, (i % 2) * 0.3]);
  assert.ok(M.rdp(jitter, 0.2, false).length > 15, 'jitter above epsilon stays');
  assert.equal(M.rdp(jitter, 0.4, false).length, 2);
  // A dense square outline traced by a mask walker simplifies to its corners.
  const loop = [];
  for (let i = 0; i < 10; i++) loop.push([i, 0]);
  for (let i = 0; i < 10; i++) loop.push([10, i]);
  for (let i = 10; i > 0; i--) loop.push([i, 10]);
  for (let i = 10; i > 0; i--) loop.push([0, i]);
  assert.deepEqual(M.rdp(loop, 1, true), [[0, 0], [10, 0], [10, 10], [0, 10]]);
});

test('lerpH blends between two mappings', () => {
  const A = M.I(), B = H0;
  assert.ok(mapDist(M.lerpH(A, B, 0), A) < 1e-7);
  assert.ok(mapDist(M.lerpH(A, B, 1), B) < 1e-7);
  const half = M.lerpH(A, B, 0.5);
  for (const [x, y] of [[0, 0], [1, 1], [0.5, 0.5]]) {
    const b = applyH(B, x, y);
    near(applyH(half, x, y), [(x + b[0]) / 2, (y + b[1]) / 2], 0.02);
  }
  assert.deepEqual(M.lerpH(A, [NaN, 0, 0, 0, 1, 0, 0, 0, 1], 0.5), [NaN, 0, 0, 0, 1, 0, 0, 0, 1], 'failed fit gives B');
});

test('minAreaRect: the top edge is the side closest to horizontal at any tilt', () => {
  const w = 0.4, h = 0.1;
  for (const deg of [0, 10, 30, 45.5, 80, -80, 100, 170, -135]) {
    const a = (deg * Math.PI) / 180, c = Math.cos(a), s = Math.sin(a);
    const corners = rect(-w / 2, -h / 2, w / 2, h / 2).map(([x, y]) => [0.5 + x * c - y * s, 0.5 + x * s + y * c]);
    const r = rng(deg + 200);
    const inside = Array.from({ length: 30 }, () => {
      const x = (r() - 0.5) * w * 0.9, y = (r() - 0.5) * h * 0.9;
      return [0.5 + x * c - y * s, 0.5 + x * s + y * c];
    });
    const res = M.minAreaRect(corners.concat(inside));
    for (const p of res) assert.ok(corners.some((q) => Math.hypot(p[0] - q[0], p[1] - q[1]) < 1e-9), `${deg}: corner`);
    const top = [res[1][0] - res[0][0], res[1][1] - res[0][1]];
    const side = [res[3][0] - res[0][0], res[3][1] - res[0][1]];
    assert.ok(top[0] > 0 && Math.abs(top[1]) <= top[0] + 1e-12, `${deg}: TL->TR runs rightwards, within 45 degrees`);
    assert.ok(side[1] > 0, `${deg}: BL is below TL`);
    if (deg === 80) assert.ok(Math.abs(Math.hypot(...top) - h) < 1e-9, 'at 80 degrees the short side is on top');
  }
  assert.equal(M.minAreaRect([[0, 0], [1, 1], [2, 2]]), null);
});

test('no operation changes its arguments', () => {
  const src = deepFreeze(grid(4)), dst = deepFreeze(mapAll(H0, grid(4))), H = deepFreeze(H0.slice());
  const poly = deepFreeze(HOUSE[0][2].map((p) => p.slice()));
  const quad = deepFreeze([[0, 0.5], [0.5, 1], [1, 0.5], [0.5, 0]]);
  // Frozen inputs make any write throw in the module's strict code.
  M.mul(H, H); M.inv(H); M.apply(H, 1, 2); M.applyFinite(H, 1, 2); M.normalize(H);
  M.solve(deepFreeze([[2, 1], [1, 3]]), deepFreeze([1, 2]));
  M.fitH(src, dst, deepFreeze(src.map(() => 1))); M.homographyFrom4(src.slice(0, 4), dst.slice(0, 4));
  M.reprojErr(H, src, dst); M.ransacH(src, dst, 0.01, 10, rng(4)); M.localH(src, dst, 0.5, 0.5, 0.3);
  M.area(poly); M.centroid(poly); M.hull(poly); M.quadOf(poly); M.orderQuad(quad); M.rdp(poly, 0.01, true);
  M.rdp(poly, 0.01, false); M.lerpH(H, H, 0.5); M.minAreaRect(poly);
  const copy = M.hull(poly);
  copy[0][0] = 99;
  assert.notEqual(poly[0][0], 99, 'results share no points with the input');
});
