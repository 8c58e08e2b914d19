// control/calibrate/calib.js: the dot calibration: grids, difference images, dot finding, the multi-pass run with
// its robust fit, re-measuring and held-out check dots, the orientation self-test and the residual picture. The
// camera behind it is calibrate/rig.js; the page flows that use it are in calibrate/align.js.
//
// Everything here except `drawResiduals` runs without a page, so the whole run can be driven in Node by the camera
// simulator of the test kit: the run reads frames only through the rig's `frames(n)` and `gray(n)` and its
// analysis width `aw`, waits only through `opts.sleep`, and never touches the project.
import * as M from '../../projection/math.js';
import * as net from '../../link/net.js';

// ---- Grids -------------------------------------------------------------------------------------------------------

export const GRID = [];
for (let j = 0; j < 3; j++) for (let i = 0; i < 4; i++) GRID.push([0.12 + 0.253 * i, 0.16 + 0.34 * j]);

export function makeGrid(cols, rows) {
  const out = [];
  for (let j = 0; j < rows; j++) {
    for (let i = 0; i < cols; i++) {
      out.push([0.1 + (cols > 1 ? i * 0.8 / (cols - 1) : 0.4), 0.14 + (rows > 1 ? j * 0.72 / (rows - 1) : 0.36)]);
    }
  }
  return out;
}

export const EDGE = [[0.04, 0.06], [0.5, 0.04], [0.96, 0.06], [0.96, 0.5], [0.96, 0.94], [0.5, 0.96], [0.04, 0.94],
  [0.04, 0.5]];
export const CHECK = [[0.3, 0.3], [0.7, 0.3], [0.3, 0.7], [0.7, 0.7], [0.5, 0.5], [0.2, 0.5], [0.8, 0.5]];

// ---- Difference image and dot finding ------------------------------------------------------------------------------

// Only light that appeared counts; the 1-2-1 smoothing takes the sensor noise off single pixels.
export function diffImg(before, after) {
  const w = after.w, h = after.h;
  if (!before || before.w !== w || before.h !== h) throw new Error('The two camera frames differ in size.');
  const d = new Float32Array(w * h);
  const a = after.g, b = before.g;
  for (let k = 0; k < d.length; k++) { const v = a[k] - b[k]; d[k] = v > 0 ? v : 0; }
  const g = new Float32Array(w * h);
  for (let y = 1; y < h - 1; y++) {
    const r = y * w;
    for (let x = 1; x < w - 1; x++) {
      const k = r + x;
      g[k] = (4 * d[k] + 2 * (d[k - 1] + d[k + 1] + d[k - w] + d[k + w]) +
        d[k - w - 1] + d[k - w + 1] + d[k + w - 1] + d[k + w + 1]) / 16;
    }
  }
  return { g, w, h };
}

// -> {x, y (fractions of the frame), peak, area (as if 640 wide)} or {x: null, peak, why}
export function findBlob(diff, expect, radius, minPeak) {
  const { g, w, h } = diff;
  const min = Number.isFinite(minPeak) ? minPeak : 14;
  let x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
  if (expect) {
    const r = Math.round((radius || 0.05) * w);
    const ex = Math.round(expect[0] * w), ey = Math.round(expect[1] * h);
    x0 = Math.max(0, ex - r); x1 = Math.min(w - 1, ex + r);
    y0 = Math.max(0, ey - r); y1 = Math.min(h - 1, ey + r);
    if (x0 > x1 || y0 > y1) return { x: null, peak: 0, why: 'expected place is off the camera picture' };
  }
  let peak = -1, px = 0, py = 0;
  for (let y = y0; y <= y1; y++) {
    const r = y * w;
    for (let x = x0; x <= x1; x++) if (g[r + x] > peak) { peak = g[r + x]; px = x; py = y; }
  }
  if (!(peak >= min)) return { x: null, peak: Math.max(0, peak), why: 'too faint' };
  if (!expect) {
    // A second light almost as bright elsewhere (a porch light, headlights) makes the peak untrustworthy.
    const q = Math.round(0.08 * w);
    let other = 0;
    for (let y = 0; y < h; y++) {
      const r = y * w, inY = Math.abs(y - py) <= q;
      for (let x = 0; x < w; x++) {
        if (inY && Math.abs(x - px) <= q) continue;
        if (g[r + x] > other) other = g[r + x];
      }
    }
    if (other > 0.8 * peak) return { x: null, peak, why: 'ambiguous' };
  }
  const c = Math.round(0.05 * w), cut = 0.45 * peak;
  let sw = 0, sx = 0, sy = 0, n = 0;
  for (let y = Math.max(0, py - c); y <= Math.min(h - 1, py + c); y++) {
    for (let x = Math.max(0, px - c); x <= Math.min(w - 1, px + c); x++) {
      const v = g[y * w + x];
      if (v <= cut) continue;
      const wt = v - cut;
      sw += wt; sx += wt * (x + 0.5); sy += wt * (y + 0.5); n++;
    }
  }
  if (n < 4) return { x: null, peak, why: 'too small' };
  return { x: sx / sw / w, y: sy / sw / h, peak, area: n * (640 / w) * (640 / w) };
}

// ---- Errors and fits ---------------------------------------------------------------------------------------------------

// Projector pixels on both axes: x in projector widths, y in projector heights.
export function errPx(H, c, p, proj) {
  const q = M.apply(H, c[0], c[1]);
  return Math.hypot((q[0] - p[0]) * proj[0], (q[1] - p[1]) * proj[1]);
}

const plainFit = (pairs) => M.fitH(pairs.map((q) => q.c), pairs.map((q) => q.p));

// A pair agrees with a RANSAC candidate when it lands within this share of the projector picture; this many tries.
const RANSAC_TOLERANCE = 0.015;
const RANSAC_TRIES = 400;

function robust(pairs, rand) {
  const r = M.ransacH(pairs.map((q) => q.c), pairs.map((q) => q.p), RANSAC_TOLERANCE, RANSAC_TRIES, rand);
  return r ? { H: r.H, inliers: r.inliers.map((k) => pairs[k]) } : null;
}

function stats(H, pairs, proj) {
  let ss = 0, worst = 0, worstI = 0;
  for (const q of pairs) {
    const e = errPx(H, q.c, q.p, proj);
    ss += e * e;
    if (e > worst) { worst = e; worstI = q.i; }
  }
  return { rms: pairs.length ? Math.sqrt(ss / pairs.length) : 0, worst, worstI };
}

// ---- The run ---------------------------------------------------------------------------------------------------------------

const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);
const f2 = (v) => v.toFixed(2);
const f3 = (v) => v.toFixed(3);
const defaultSleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// How each dot is shown and measured. A dot is `radius` of the projector picture, shown `settleMs` after the black
// frame before it; the brightest change must reach `minPeak` grey levels (null: the run's own minimum) and cover less
// than `maxArea` pixels (as if the camera were 640 wide): anything larger is a light that is not the dot.
const FIRST_LOOK = Object.freeze({ radius: 0.03, settleMs: 300, minPeak: null, maxArea: 6000 });
const RETRY = Object.freeze({ radius: 0.05, settleMs: 700, minPeak: 11, maxArea: 9000 });
// A dot the robust fit rejected is looked for again near where the fit expects it, in a window this wide.
const REMEASURE = Object.freeze({ radius: 0.045, settleMs: 800, minPeak: 11, maxArea: 9000, window: 0.05 });
// Held-out check dots (multi-pass only) are looked for where the solved mapping puts them.
const CHECK_LOOK = Object.freeze({ radius: 0.03, settleMs: 300, minPeak: null, maxArea: 6000, window: 0.07 });

const DEFAULT_MIN_PEAK = 16;
const START_SETTLE_MS = 500;
const START_FRAMES = 3;
// A check dot within this share of the projector width of the mapping joins the final fit.
const JOIN_SHARE = 0.012;
// Held-out check dots below this RMS error (projector pixels) read as a good calibration.
const HELD_GOOD_RMS = 6;
// Dots the camera must see, and dots that must agree, out of the grid.
const minSeen = (gridLength) => Math.max(6, Math.floor(gridLength / 2));
const minAgreeing = (gridLength) => Math.max(5, Math.floor(gridLength / 3));

const copyPair = (q) => ({ c: q.c.slice(), p: q.p.slice(), i: q.i });

// The run's fixed parts: the rig, the pattern sender, the projector size, the dots in order (grid, edge dots when
// multi-pass, then the check dots) and the ways it reports.
function setup(rig, pattern, projSize, progress, opts) {
  const o = opts || {};
  const grid = Array.isArray(o.grid) && o.grid.length ? o.grid : GRID;
  const multi = !!o.multi;
  const dots = grid.concat(multi ? EDGE : []);
  return {
    rig, pattern, o, grid, multi,
    proj: [projSize && projSize[0] > 0 ? projSize[0] : 1920, projSize && projSize[1] > 0 ? projSize[1] : 1080],
    log: o.log || ((line) => net.log(line)),
    say: progress || (() => {}),
    sleep: o.sleep || defaultSleep,
    minPeak: Number.isFinite(o.minPeak) ? o.minPeak : DEFAULT_MIN_PEAK,
    total: dots.length,
    all: dots.concat(multi ? CHECK : []),
  };
}

// Dot i shown after a black frame, found in the difference of the two: {x, y, peak, area} or {x: null, ...}.
async function measure(run, i, look, expect) {
  const { rig, pattern, sleep } = run;
  await pattern({ kind: 'black' });
  await sleep(look.settleMs);
  await rig.frames(2);
  const before = await rig.gray(2);
  await pattern({ kind: 'dots', pts: [run.all[i]], r: look.radius });
  await sleep(look.settleMs);
  await rig.frames(2);
  const after = await rig.gray(2);
  return findBlob(diffImg(before, after), expect, look.window, look.minPeak == null ? run.minPeak : look.minPeak);
}

const usable = (b, look) => b.x != null && b.area < look.maxArea;

// Passes 1 and 2: every grid dot (and the edge dots when multi-pass) once, a missed one once more, larger and
// longer. -> {pairs, diag, missed}
async function passDots(run) {
  const { grid, multi, total, say, log } = run;
  await run.pattern({ kind: 'black' });
  await run.sleep(START_SETTLE_MS);
  await run.rig.frames(START_FRAMES);
  const pairs = [], diag = [], missed = [];
  for (let i = 0; i < total; i++) {
    const edge = i >= grid.length;
    const k = edge ? i - grid.length : i, n = edge ? EDGE.length : grid.length;
    say(multi ? (edge ? 'Pass 2 of 3: corner and edge dots... dot ' : 'Pass 1 of 3: dot grid... dot ') +
      (k + 1) + ' of ' + n : 'Calibrating... dot ' + (i + 1) + ' of ' + total);
    let b = await measure(run, i, FIRST_LOOK);
    let ok = usable(b, FIRST_LOOK);
    if (!ok) {
      say('Retrying dot ' + (i + 1) + '...');
      b = await measure(run, i, RETRY);
      ok = usable(b, RETRY);
      if (ok) log('Calibration dot ' + (i + 1) + ': recovered on retry');
      else {
        log('Calibration dot ' + (i + 1) + ': not seen (peak change ' + Math.round(b.peak) + ')');
        missed.push(i + 1);
      }
    }
    diag.push({ i: i + 1, ok, peak: Math.round(b.peak) });
    if (ok) pairs.push({ c: [b.x, b.y], p: run.all[i].slice(), i: i + 1 });
  }
  await run.pattern(null);
  return { pairs, diag, missed };
}

// The dots the robust fit left out are looked for again where the fit of the others expects them: found, they
// take the new place; not found, they are dropped. The new fit is kept when it agrees on at least as many dots.
// -> {pairs, fit}
async function passRemeasure(run, pairs, fit) {
  const Hp = plainFit(fit.inliers);
  const back = Hp && M.inv(Hp);
  const firstCount = fit.inliers.length;
  const rejected = pairs.filter((q) => fit.inliers.indexOf(q) < 0);
  let kept = pairs;
  for (const q of rejected) {
    if (!back) break;
    run.say('Re-checking dot ' + q.i + '...');
    const e = M.apply(back, q.p[0], q.p[1]);
    const b = await measure(run, q.i - 1, REMEASURE, e);
    if (b.x == null) {
      run.log('Calibration dot ' + q.i + ': not found near its expected place, dropped');
      kept = kept.filter((x) => x !== q);
    } else if (b.area < REMEASURE.maxArea) {
      run.log('Calibration dot ' + q.i + ': re-measured (' + f3(q.c[0]) + ',' + f3(q.c[1]) + ') -> (' + f3(b.x) + ',' +
        f3(b.y) + ')');
      q.c = [b.x, b.y];
    }
  }
  await run.pattern(null);
  const again = robust(kept, run.o.rand);
  return { pairs: kept, fit: again && again.inliers.length >= firstCount ? again : fit };
}

// Pass 3 (multi-pass): check dots the solve never used, measured where the mapping H puts them. Their error is the
// honest measure of the result; those close enough join the final fit. -> {pairs, inliers, H, held}
async function passCheck(run, pairs, inliers, H) {
  const back = M.inv(H);
  const scored = [];
  for (let k = 0; k < CHECK.length; k++) {
    const i = run.total + k;
    run.say('Pass 3 of 3: checking the result... dot ' + (k + 1) + ' of ' + CHECK.length);
    const e = back && M.apply(back, CHECK[k][0], CHECK[k][1]);
    if (!e) continue;
    const b = await measure(run, i, CHECK_LOOK, e);
    if (!usable(b, CHECK_LOOK)) continue;
    const q = { c: [b.x, b.y], p: CHECK[k].slice(), i: i + 1 };
    scored.push({ q, err: errPx(H, q.c, q.p, run.proj) });
  }
  await run.pattern(null);
  if (!scored.length) {
    run.log('Calibration check: the camera saw none of the check dots');
    return { pairs, inliers, H, held: null };
  }
  let ss = 0, worst = 0;
  for (const s of scored) { ss += s.err * s.err; worst = Math.max(worst, s.err); }
  const held = { n: scored.length, rms: Math.sqrt(ss / scored.length), worst };
  run.log('Calibration check on ' + held.n + ' dots it never used to solve: rms ' + f1(held.rms) + ' px, worst ' +
    f1(held.worst) + ' px (' + (held.rms < HELD_GOOD_RMS ? 'good' : 'weak: the wall may not be flat, or something moved') +
    ')');
  const join = scored.filter((s) => s.err < JOIN_SHARE * run.proj[0]).map((s) => s.q);
  if (!join.length) return { pairs, inliers, H, held };
  const all = inliers.concat(join);
  return { pairs: pairs.concat(join), inliers: all, H: plainFit(all) || H, held };
}

// A calibration at the rig's current analysis width. pattern(p) resolves once the projector has drawn p
// (the projector link's retrying sender, which also honours STOP); it is never assumed drawn before that.
export async function runAt(rig, pattern, projSize, progress, opts) {
  const run = setup(rig, pattern, projSize, progress, opts);
  const { grid, total, proj, log } = run;

  const first = await passDots(run);
  const { diag, missed } = first;
  let pairs = first.pairs;
  const seen = pairs.length;
  const firstFound = pairs.map(copyPair);
  log('Calibration dots seen: ' + seen + '/' + total);
  const fail = (reason) => ({ ok: false, reason, diag, seen, missed, total });
  if (seen < minSeen(grid.length)) {
    return fail('The camera only saw ' + seen + ' of ' + total + ' calibration dots. Make the room darker, point ' +
      'the camera so it sees the lit area, and make sure the projector is on.');
  }

  let fit = robust(pairs, run.o.rand);
  if (!fit) return fail('The dots the camera saw did not line up into a consistent pattern.');
  if (run.o.remeasure !== false && fit.inliers.length < pairs.length) {
    ({ pairs, fit } = await passRemeasure(run, pairs, fit));
  }

  const needIn = minAgreeing(grid.length);
  let inliers = fit.inliers.slice();
  if (inliers.length < needIn) {
    return fail('Only ' + inliers.length + ' dots agreed with each other (need ' + needIn + '). Check that the ' +
      'camera view is steady, nothing moved during the dots, and the room is dark.');
  }
  let H = plainFit(inliers);
  if (!H) return fail('The dots the camera saw did not line up into a consistent pattern.');

  let held = null;
  if (run.multi) ({ pairs, inliers, H, held } = await passCheck(run, pairs, inliers, H));

  const st = stats(H, inliers, proj);
  const residuals = pairs.map((q) => ({ i: q.i, err: errPx(H, q.c, q.p, proj), used: inliers.indexOf(q) >= 0 }));
  const rejected = pairs.length - inliers.length;
  log('Calibration OK: ' + inliers.length + '/' + pairs.length + ' inliers, rms ' + f2(st.rms) + ' px, worst dot #' +
    st.worstI + ' ' + f2(st.worst) + ' px; rejected: ' + rejected + '. Residuals (px): ' +
    residuals.map((r) => '#' + r.i + '=' + f1(r.err) + (r.used ? '' : '(out)')).join(' '));
  return {
    ok: true, H, pairs: inliers.map(copyPair), rms: st.rms,
    worst: st.worst, worstI: st.worstI, seen, rejected, diag, residuals, held, missed, total,
    found: pairs.map(copyPair), firstFound,
  };
}

// Dots are measured at up to 1280 pixels of width; the rig goes back to its usual width afterwards.
export async function run(rig, pattern, projSize, progress, opts) {
  const o = opts || {};
  const log = o.log || ((line) => net.log(line));
  const was = rig.aw;
  const w = Math.min(1280, rig.w || 1280);
  if (w !== was) log('Calibration measures dots at ' + w + ' px wide');
  rig.aw = w;
  try {
    return await runAt(rig, pattern, projSize, progress, o);
  } finally {
    rig.aw = was;
  }
}

// A least-squares fit through every dot the first passes saw, with no robust step and no re-measuring: the
// comparison the benchmark prints next to the full run.
export function plainResult(found, projSize) {
  const H = plainFit(found);
  return H ? Object.assign({ H }, stats(H, found, projSize)) : null;
}

// ---- Orientation self-test -----------------------------------------------------------------------------------------------

export function orientation(pairs) {
  const B = M.fitH(pairs.map((q) => q.p), pairs.map((q) => q.c));
  if (!B) return null;
  const a = M.apply(B, 0.5, 0.5), b = M.apply(B, 0.6, 0.5), c = M.apply(B, 0.5, 0.6);
  const u = [b[0] - a[0], b[1] - a[1]], v = [c[0] - a[0], c[1] - a[1]];
  const mirrored = u[0] * v[1] - u[1] * v[0] < 0;
  const deg = Math.round(Math.atan2(u[1], u[0]) * 180 / Math.PI);
  const odd = mirrored || Math.abs(deg) > 20;
  return {
    mirrored, deg,
    line: 'Orientation self-test: camera sees the projector ' + (mirrored ? 'MIRRORED' : 'not mirrored') + ', rotated ' +
      deg + ' deg. ' + (odd ? 'The app compensates in the mapping; if arrows or text on the wall look wrong, report ' +
      'this line.' : 'Looks normal.'),
  };
}

// ---- Adopting a result ----------------------------------------------------------------------------------------------------

// The project's map after a successful run; a failed or stopped run never gets here, so `map` stays exactly
// as it was.
export function adopt(project, res, projSize) {
  if (!res || !res.ok) return false;
  const map = project.map;
  map.mode = 'camera';
  map.pairs = res.pairs.map((q) => ({ c: q.c.slice(), p: q.p.slice(), i: q.i }));
  map.rms = res.rms;
  map.projRes = [projSize[0], projSize[1]];
  map.calRes = [projSize[0], projSize[1]];
  delete map.offPairs;
  delete map.rmsBefore;
  return true;
}

// Runs and, only on success, changes the project's map. Errors (STOP, a projector that stopped answering)
// propagate with the map untouched.
export async function calibrate(project, rig, pattern, projSize, progress, opts) {
  const res = await run(rig, pattern, projSize, progress, opts);
  if (res.ok) adopt(project, res, projSize);
  return res;
}

// ---- Residual picture -----------------------------------------------------------------------------------------------------

const errColour = (e) => (e < 3 ? '#3c3' : e < 8 ? '#fb3' : '#f44');

// Draws every found dot on the house picture (ctx of w x h, the picture already drawn): a ring where the mapping
// expects it, an arrow to where the camera saw it (scaled), coloured by error; held-out check dots dashed.
// The arrow is scaled so the worst error reads as about 6 % of the picture width.
export function drawResiduals(ctx, w, h, res, H) {
  if (!res || !res.ok || !H) return;
  const back = M.inv(H);
  if (!back) return;
  const found = res.found || res.pairs;
  const errs = new Map(res.residuals.map((r) => [r.i, r]));
  let maxLen = 1e-6;
  const items = found.map((q) => {
    const e = M.apply(back, q.p[0], q.p[1]);
    const len = Math.hypot((q.c[0] - e[0]) * w, (q.c[1] - e[1]) * h);
    maxLen = Math.max(maxLen, len);
    return { q, e, r: errs.get(q.i) };
  });
  const k = Math.min(40, Math.max(1, 0.06 * w / maxLen));
  const nGrid = res.total || 0;
  ctx.save();
  ctx.lineWidth = Math.max(1.5, w / 500);
  ctx.font = Math.max(10, Math.round(w / 70)) + 'px sans-serif';
  for (const { q, e, r } of items) {
    const col = errColour(r ? r.err : 0);
    const x0 = e[0] * w, y0 = e[1] * h;
    const x1 = x0 + (q.c[0] - e[0]) * w * k, y1 = y0 + (q.c[1] - e[1]) * h * k;
    ctx.strokeStyle = col;
    ctx.fillStyle = col;
    ctx.setLineDash(q.i > nGrid ? [4, 3] : []);
    ctx.beginPath();
    ctx.arc(x0, y0, Math.max(4, w / 160), 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.stroke();
    const a = Math.atan2(y1 - y0, x1 - x0), s = Math.max(5, w / 120);
    ctx.beginPath();
    ctx.moveTo(x1, y1);
    ctx.lineTo(x1 - s * Math.cos(a - 0.4), y1 - s * Math.sin(a - 0.4));
    ctx.lineTo(x1 - s * Math.cos(a + 0.4), y1 - s * Math.sin(a + 0.4));
    ctx.closePath();
    ctx.fill();
    ctx.fillText('#' + q.i + (q.i > nGrid ? ' check' : '') + (r && !r.used ? ' out' : ''), x0 + 6, y0 - 6);
  }
  ctx.fillStyle = '#fff';
  ctx.fillText('Arrows: expected \u2192 seen, ' + f1(k) + '\u00d7 longer. Green < 3 px, amber < 8 px, red above.',
    8, h - 8);
  ctx.restore();
}
