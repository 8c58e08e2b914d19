// control/calibrate/surface-fit.js: fits beyond the wall mapping: a surface calibrated on its own (nine dots measured
// on it), and the wall-plane refit that drops calibration dots which landed on objects or off the wall in depth.
import * as M from '../../projection/math.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as jobs from '../core/jobs.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as C from './calib.js';
import * as align from './align.js';
import * as alignments from './alignments.js';

const S = A.state;
const { el } = D;
const msg = (e) => (e && e.message ? e.message : String(e));
const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);
const pairsOf = () => (Array.isArray(S.project.map.pairs) ? S.project.map.pairs : []);

export async function calibrateSurface() {
  const say = (t, c) => align.line('surfCal', t, c);
  if (S.jobs.calibrating) return null;
  const s = A.selected();
  if (!s) { say('Select a surface first.'); return null; }
  if (!align.rig.live() || !projectorWindow.hello()) {
    say('Start the webcam and the projector window first.');
    return null;
  }
  const pairs = pairsOf();
  if (S.project.map.mode !== 'camera' || pairs.length < 4) {
    say('Run the normal calibration first (it gives the starting mapping).');
    return null;
  }
  if (S.project.scene.source !== 'camera') { say('This needs the room picture taken by the webcam.'); return null; }
  const H = M.fitH(pairs.map((q) => q.c), pairs.map((q) => q.p));
  const outline = (s.poly && s.poly.length >= 3 ? s.poly : s.quad) || [];
  const pts = outline.map((q) => M.apply(H, q[0], q[1]));
  const cl = (v) => Math.min(0.97, Math.max(0.03, v));
  const x0 = cl(Math.min(...pts.map((q) => q[0]))), x1 = cl(Math.max(...pts.map((q) => q[0])));
  const y0 = cl(Math.min(...pts.map((q) => q[1]))), y1 = cl(Math.max(...pts.map((q) => q[1])));
  const name = s.name || 'This surface';
  if (!(x1 - x0 >= 0.03 && y1 - y0 >= 0.03)) { say('That surface is too small or off the projector picture.'); return null; }
  const mx = (x1 - x0) * 0.12, my = (y1 - y0) * 0.12;
  const grid = [];
  for (const fy of [0, 0.5, 1]) for (const fx of [0, 0.5, 1]) {
    grid.push([x0 + mx + fx * (x1 - x0 - 2 * mx), y0 + my + fy * (y1 - y0 - 2 * my)]);
  }
  align.busy(true);
  say('Measuring 9 dots on ' + name + '... keep the camera still.');
  let locked = false;
  try {
    if (D.$('calLock').checked) locked = await align.rig.lockExposure();
    const pattern = (p) => (p ? projectorWindow.patternRetry(p) : projectorWindow.pattern(null));
    const project = S.project;
    const res = await C.run(align.rig, pattern, align.projSize(), (t) => jobs.setDetail(t),
      { grid, multi: false, log: (l) => A.log(l) });
    // The dots were measured for this surface of this project: after another project or a demo was opened, or
    // with the surface deleted meanwhile, they belong nowhere.
    if (S.project !== project || !project.surfaces.includes(s)) {
      say(align.PROJECT_CHANGED, '#f66');
      A.log('WARN surface calibration for ' + name + ': ' + align.PROJECT_CHANGED);
      return null;
    }
    const why = !res.ok ? res.reason : res.pairs.length < 5 ? 'only ' + res.pairs.length + ' dots usable' : '';
    if (why) {
      say('Not enough dots on ' + name + ': ' + why + '. Kept the wall mapping.');
      A.log('WARN surface calibration failed for ' + name + ': ' + why);
      return res;
    }
    s.cal = { pairs: res.pairs.map((q) => ({ c: q.c, p: q.p })), rms: res.rms, t: Date.now() };
    s.rev = (s.rev || 0) + 1;
    align.afterMapChange();
    A.log('Surface calibration for ' + name + ': ' + res.pairs.length + ' dots, error ' + f1(res.rms) +
      ' px (this surface now has its own mapping)');
    const box = document.getElementById('surfCal');
    if (box) D.fill(box, el('b', { text: name + ' has its own mapping now', style: { color: '#5d5' } }),
      ' (' + res.pairs.length + ' dots, error ' + f1(res.rms) + ' px).');
    return res;
  } catch (e) {
    say(msg(e));
    A.log('WARN surface calibration failed for ' + name + ': ' + msg(e));
    return null;
  } finally {
    if (locked) await align.rig.unlockExposure();
    try { await projectorWindow.pattern(null); } catch (e) { /* clearing needs no answer */ }
    align.busy(false);
  }
}

export function surfaceUsesWall() {
  const s = A.selected();
  if (!s) { align.line('surfCal', 'Select a surface first.'); return; }
  delete s.cal;
  s.rev = (s.rev || 0) + 1;
  align.afterMapChange();
  align.line('surfCal', (s.name || 'This surface') + ' uses the wall mapping again.');
}

// ---- Wall-plane refit ------------------------------------------------------------------------------------------------------

// Even-odd rule.
function inPoly(pt, poly) {
  let on = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i], b = poly[j];
    if ((a[1] > pt[1]) !== (b[1] > pt[1]) && pt[0] < (b[0] - a[0]) * (pt[1] - a[1]) / (b[1] - a[1]) + a[0]) on = !on;
  }
  return on;
}

const OFF_WALL = new Set(['mirror', 'window', 'screen', 'shelf', 'fireplace', 'furniture', 'curtain']);

// After room detection: drops calibration dots that landed on objects or off the wall plane in depth.
// surfaces: detected surfaces with `cls` and an outline; depth: {data, w, h} or null.
export function refitWall(surfaces, depth, rand) {
  try {
    const map = S.project.map;
    const pairs = pairsOf();
    if (map.mode !== 'camera' || pairs.length < 10) return false;
    const marks = pairs.map((q) => {
      const s = (surfaces || []).find((x) => OFF_WALL.has(x.cls) &&
        inPoly(q.c, (x.poly && x.poly.length >= 3 ? x.poly : x.quad) || []));
      return s ? s.cls : null;
    });
    if (depth && depth.data) {
      const z = pairs.map((q) => {
        const x = Math.min(depth.w - 1, Math.max(0, Math.round(q.c[0] * depth.w - 0.5)));
        const y = Math.min(depth.h - 1, Math.max(0, Math.round(q.c[1] * depth.h - 0.5)));
        return depth.data[y * depth.w + x];
      });
      const free = pairs.map((q, k) => k).filter((k) => !marks[k]);
      if (free.length >= 6) {
        const rnd = rand || Math.random;
        const planeOf = (ks) => {
          const S3 = [[0, 0, 0], [0, 0, 0], [0, 0, 0]], b = [0, 0, 0];
          for (const k of ks) {
            const v = [pairs[k].c[0], pairs[k].c[1], 1];
            for (let i = 0; i < 3; i++) { b[i] += v[i] * z[k]; for (let j = 0; j < 3; j++) S3[i][j] += v[i] * v[j]; }
          }
          const det = (m) => m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
            m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
          const d = det(S3);
          if (Math.abs(d) < 1e-9) return null;
          return [0, 1, 2].map((c) => det(S3.map((row, i) => row.map((v, j) => (j === c ? b[i] : v)))) / d);
        };
        const dist = (pl, k) => Math.abs(pl[0] * pairs[k].c[0] + pl[1] * pairs[k].c[1] + pl[2] - z[k]);
        let best = null, bestIn = [];
        for (let t = 0; t < 150; t++) {
          const pick = new Set();
          while (pick.size < 3) pick.add(free[Math.floor(rnd() * free.length)]);
          const pl = planeOf([...pick]);
          if (!pl) continue;
          const ins = free.filter((k) => dist(pl, k) < 0.05);
          if (ins.length > bestIn.length) { best = pl; bestIn = ins; }
        }
        if (best && bestIn.length >= 6) {
          const pl = planeOf(bestIn) || best;
          for (const k of free) if (dist(pl, k) > 0.08) marks[k] = 'off the wall plane in depth';
        }
      }
    }
    const n = marks.filter(Boolean).length;
    if (!n) { A.log('Calibration check against the room: all dots are on the wall plane'); return false; }
    if (pairs.length - n < 8 || n > 0.45 * pairs.length) {
      A.log('Calibration check: ' + n + ' of ' + pairs.length + ' dots look off the wall plane, which is too many to ' +
        'drop, kept all');
      return false;
    }
    const keep = pairs.filter((q, k) => !marks[k]), off = pairs.filter((q, k) => marks[k]);
    const size = align.projSize();
    const rmsOf = (list) => {
      const H = M.fitH(list.map((q) => q.c), list.map((q) => q.p));
      if (!H) return NaN;
      let ss = 0;
      for (const q of list) ss += C.errPx(H, q.c, q.p, size) ** 2;
      return Math.sqrt(ss / list.length);
    };
    const old = Number.isFinite(map.rms) ? map.rms : rmsOf(pairs), now = rmsOf(keep);
    alignments.saveAlignment('Before dropping off-wall calibration dots');
    map.offPairs = off;
    map.pairs = keep;
    map.rmsBefore = old;
    map.rms = now;
    align.afterMapChange();
    const reasons = [...new Set(marks.filter(Boolean))].join(', ');
    A.log('Calibration refit on the wall only: dropped ' + n + ' dots (' + reasons + '), ' + keep.length + ' kept, rms ' +
      f1(old) + ' -> ' + f1(now) + ' px. (Objects off the wall, like a shelf, still use the wall\'s mapping.)');
    return true;
  } catch (e) {
    A.log('WARN calibration check against the room skipped: ' + msg(e));
    return false;
  }
}
