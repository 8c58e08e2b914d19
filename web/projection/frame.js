// web/projection/frame.js: frame composition: which scene plays, how each surface maps onto the projector, and the
// frame record the renderer draws.
//
// Both windows call the same pure functions with the same project, live state and wall clock, so the preview and
// the projector agree on the playing scene, the crossfade and the shuffled order without exchanging frames. The only
// state kept here is per window: the mapping revision and the mapping cache.
import * as M from './math.js';
import { CUT_CLASSES, safeMediaUrl } from './project.js';
import { inSchedule, scheduleFade } from './schedule.js';
import { overlay } from './director.js';
import { log } from '../link/net.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fin = Number.isFinite;
const IDENT = Object.freeze(M.I());
const CUT_SET = new Set(CUT_CLASSES);
const reported = new Set();

// ---- Mapping ---------------------------------------------------------------------------------------------------

// The mapping revision: every cached mapping is keyed by it, and `bumpMap` moves it when a document arrives or a
// calibration changes (read it as `frame.mapRev`, a live binding).
export let mapRev = 0;
const cache = new Map();
export const bumpMap = () => ++mapRev;

const isPt = (p) => Array.isArray(p) && fin(p[0]) && fin(p[1]);
const isPair = (q) => isObj(q) && isPt(q.c) && isPt(q.p);

function fitPairs(pairs) {
  const ok = pairs.filter(isPair);
  return M.fitH(ok.map((q) => q.c), ok.map((q) => q.p));
}

function outlineOf(s) {
  if (Array.isArray(s.quad) && s.quad.length === 4 && s.quad.every(isPt)) return s.quad;
  return Array.isArray(s.poly) ? s.poly.filter(isPt) : [];
}

function cached(key, make) {
  if (cache.has(key)) return cache.get(key) || IDENT;
  const H = make();
  if (cache.size > 400) cache.clear();
  cache.set(key, H ? Object.freeze(H) : null);
  return H ? cache.get(key) : IDENT;
}

// The scene -> projector homography of a surface. Results are shared and frozen: callers must not change them.
export function sceneH(project, surface) {
  const map = project && project.map;
  if (!isObj(map)) return IDENT;
  const pairs = Array.isArray(map.pairs) ? map.pairs : [];
  const id = surface && surface.id, rev = surface && surface.rev;
  if (map.mode === 'camera') {
    const cal = surface && surface.cal;
    if (isObj(cal) && Array.isArray(cal.pairs) && cal.pairs.length >= 5) {
      return cached(`c|${id}|${rev}|${cal.t}|${mapRev}|${cal.pairs.length}`, () => fitPairs(cal.pairs));
    }
    if (pairs.length >= 4) {
      if (map.local) {
        const sigma = fin(map.sigma) ? map.sigma : 0.3;
        return cached(`l|${id}|${rev}|${mapRev}|${sigma}|${pairs.length}`, () => {
          const ok = pairs.filter(isPair), src = ok.map((q) => q.c), dst = ok.map((q) => q.p);
          const o = outlineOf(surface || {});
          const c = o.length ? M.centroid(o) : [0.5, 0.5];
          return M.localH(src, dst, c[0], c[1], sigma) || M.fitH(src, dst);
        });
      }
      return cached(`g|${mapRev}|${pairs.length}`, () => fitPairs(pairs));
    }
  }
  if (map.mode === 'manual' && Array.isArray(map.manual) && map.manual.length === 4) {
    const q = map.manual;
    return cached('m|' + q.join('|'), () => (q.every(isPt) ? M.homographyFrom4(UNIT, q) : null));
  }
  return IDENT;
}
const UNIT = [[0, 0], [1, 0], [1, 1], [0, 1]];

// ---- Looks and cut-outs ----------------------------------------------------------------------------------------

// The look of a surface in a scene, or null. A picture look whose address is not a medium counts as no look.
export function contentFor(project, scene, surface) {
  if (!scene || !surface || !isObj(scene.assign) || typeof surface.id !== 'string') return null;
  if (!Object.hasOwn(scene.assign, surface.id)) return null;
  const c = scene.assign[surface.id];
  if (!isObj(c)) return null;
  if (c.type === 'media' && !safeMediaUrl(c.src && c.src.url)) {
    const url = String(c.src && c.src.url);
    if (!reported.has(url)) {
      reported.add(url);
      log('WARN look refused: ' + url.slice(0, 120) + ' is not a media file address');
    }
    return null;
  }
  return c;
}

function bboxOf(s) {
  const pts = Array.isArray(s.poly) && s.poly.length ? s.poly : s.quad;
  if (!Array.isArray(pts)) return null;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of pts) {
    if (!isPt(p)) continue;
    if (p[0] < x0) x0 = p[0]; if (p[0] > x1) x1 = p[0];
    if (p[1] < y0) y0 = p[1]; if (p[1] > y1) y1 = p[1];
  }
  return x0 <= x1 ? [x0, y0, x1, y1] : null;
}

// A cut-out finder over one project: bounding boxes are measured once, so a frame with many surfaces stays cheap.
function cutter(project) {
  const all = Array.isArray(project && project.surfaces) ? project.surfaces.filter(isObj) : [];
  const boxes = new Map(all.map((s) => [s, bboxOf(s)]));
  const memo = new Map();
  return (surface) => {
    if (!surface || !surface.cutouts) return [];
    if (memo.has(surface)) return memo.get(surface);
    const a = boxes.has(surface) ? boxes.get(surface) : bboxOf(surface);
    const out = [];
    if (a) {
      for (const o of all) {
        if (o === surface || !CUT_SET.has(o.cls) || (o.visible === false && o.cls !== 'screen')) continue;
        const b = boxes.get(o);
        if (b && a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]) out.push(o);
      }
    }
    memo.set(surface, out);
    return out;
  };
}
export const cutPolysFor = (project, surface) => cutter(project)(surface);

// ---- Scene selection -------------------------------------------------------------------------------------------

const durOf = (s) => (fin(s.duration) ? Math.max(1, s.duration) : 1);

// Fisher-Yates driven by a 32-bit LCG, in exact modular arithmetic so every window derives the same order.
export function shuffleOrder(list, cycle) {
  const out = list.slice();
  let state = (Math.imul(cycle, 2654435761 | 0) + 12345) >>> 0;
  for (let i = out.length - 1; i >= 1; i--) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const j = state % (i + 1);
    const t = out[i]; out[i] = out[j]; out[j] = t;
  }
  return out;
}

const NOTHING = () => ({ a: null, b: null, fade: 0, index: -1, scare: false });
const alone = (scenes, i, scare) => ({ a: scenes[i], b: null, fade: 1, index: i, scare: !!scare });

export function sceneAt(project, live, now) {
  const scenes = (Array.isArray(project && project.scenes) ? project.scenes : []);
  const n = scenes.length;
  if (!n) return NOTHING();
  live = live || {};
  const si = live.scareIndex;
  if (fin(live.scareUntil) && live.scareUntil > now && Number.isInteger(si) && si >= 0 && si < n && scenes[si]) {
    return alone(scenes, si, true);
  }
  if (live.hold != null && fin(live.hold)) return alone(scenes, Math.max(0, Math.min(n - 1, Math.floor(live.hold))));
  let play = [];
  for (let i = 0; i < n; i++) if (isObj(scenes[i]) && !scenes[i].scare) play.push(i);
  if (!play.length) play = scenes.map((s, i) => i).filter((i) => isObj(scenes[i]));
  if (!play.length) return NOTHING();
  const pl = isObj(project.playlist) ? project.playlist : {};
  if (!pl.auto || play.length === 1) {
    const k = fin(pl.index) ? Math.max(0, Math.min(play.length - 1, Math.floor(pl.index))) : 0;
    return alone(scenes, play[k]);
  }
  let L = 0;
  for (const i of play) L += durOf(scenes[i]);
  const start = fin(live.playStart) ? live.playStart : 0;
  const elapsed = Math.max(0, now - start) / 1000;
  const cycle = Math.floor(elapsed / L);
  let pos = elapsed - cycle * L;
  const shuffled = pl.shuffle && play.length > 2;
  const order = shuffled ? shuffleOrder(play, cycle) : play;
  let k = 0;
  while (k < order.length - 1 && pos >= durOf(scenes[order[k]])) { pos -= durOf(scenes[order[k]]); k++; }
  const i = order[k];
  const cf = fin(pl.crossfade) ? Math.max(0, pl.crossfade) : 0;
  const xf = Math.min(cf, durOf(scenes[i]) / 2);
  if (pos < xf) {
    // The first scene of a cycle fades in from the scene that really played last: with shuffle on that is the
    // last of the previous cycle's order, not of this one.
    let prev;
    if (k > 0) prev = order[k - 1];
    else prev = (shuffled ? shuffleOrder(play, cycle - 1) : order)[order.length - 1];
    return { a: scenes[i], b: scenes[prev], fade: pos / xf, index: i, scare: false };
  }
  return alone(scenes, i);
}

// ---- Frame composition -----------------------------------------------------------------------------------------

const isMatrix = (m) => Array.isArray(m) && m.length === 9 && m.every(fin);
const IDENTIFY_LOOK = Object.freeze({ type: 'fx', id: 'fx:pulse', c1: '#ffffff', c2: '#000000', speed: 3,
  inten: 1 });

function bandsOf(b) {
  const v = Array.isArray(b) ? b : isObj(b) ? [b.bass, b.mids, b.treble] : null;
  return v && v.length >= 3 && fin(v[0]) && fin(v[1]) && fin(v[2]) ? v : null;
}

export function buildFrame(project, live, now, view, opts) {
  live = live || {};
  opts = opts || {};
  const onProj = view === 'projector';
  const sel = sceneAt(project, live, now);
  const C = onProj && isMatrix(live.C) ? live.C : IDENT;
  const gate = onProj && !live.noSched ? inSchedule(project, now) : true;
  const surfaces = Array.isArray(project.surfaces) ? project.surfaces.filter(isObj) : [];
  const only = opts.onlyId != null ? opts.onlyId : null;
  const cuts = cutter(project);
  const Hs = new Map();
  const Hof = (s) => {
    if (!onProj) return IDENT;
    let H = Hs.get(s);
    if (!H) { H = C === IDENT ? sceneH(project, s) : M.mul(C, sceneH(project, s)); Hs.set(s, H); }
    return H;
  };
  const items = [];
  const idf = live.identify;
  const target = onProj && isObj(idf) && fin(idf.until) && idf.until > now
    ? surfaces.find((s) => s.id === idf.id) : null;
  if (target) {
    if (only == null || target.id === only) {
      items.push({ surf: target, cutPolys: [], content: IDENTIFY_LOOK, opacity: 1, H: Hof(target) });
    }
  } else if (!live.blackout && gate) {
    const add = (scene, w) => {
      if (!scene || !(w > 0)) return;
      for (const s of surfaces) {
        if (s.visible === false || (only != null && s.id !== only)) continue;
        const content = contentFor(project, scene, s);
        if (!content || content.type === 'none') continue;
        items.push({ surf: s, cutPolys: cuts(s), content, opacity: w * (fin(s.opacity) ? s.opacity : 1),
          H: Hof(s) });
      }
    };
    add(sel.a, sel.fade);
    if (sel.b) add(sel.b, 1 - sel.fade);
  }
  // Moments come from the Show Director.
  let dim = 1;
  if (onProj && live.moment && !live.blackout && gate) {
    const ov = overlay(project, live.moment, now);
    if (ov) {
      for (const e of Array.isArray(ov.list) ? ov.list : []) {
        if (!e || !isObj(e.surf) || (only != null && e.surf.id !== only)) continue;
        items.push({ surf: e.surf, cutPolys: cuts(e.surf), content: e.content, opacity: e.op, H: Hof(e.surf) });
      }
      if (fin(ov.dim)) dim = ov.dim;
    }
  }
  const audio = isObj(project.audio) ? project.audio : {};
  const gain = fin(audio.gain) ? audio.gain : 0.8;
  const bands = bandsOf(live.bands);
  if (onProj && audio.spectrum && bands && items.length) {
    const xs = items.map((it) => { const o = outlineOf(it.surf); return o.length ? M.centroid(o)[0] : 0.5; });
    const lo = Math.min(0.5, ...xs), hi = Math.max(0.5, ...xs);
    const amt = Math.min(1.5, 0.6 + gain);
    items.forEach((it, i) => {
      const r = hi > lo ? (xs[i] - lo) / (hi - lo) : 0.5;
      const band = r <= 0.5 ? bands[0] + (bands[1] - bands[0]) * r * 2
        : bands[1] + (bands[2] - bands[1]) * (r - 0.5) * 2;
      it.opacity *= 0.35 + 0.9 * band * amt;
    });
  }
  const beat = audio.beat && fin(live.beatT) && live.beatT > 0
    ? 1 + 0.9 * Math.max(0.3, gain) * Math.exp(-(now - live.beatT) / 170) : 1;
  let sound = (audio.reactive || audio.music) && fin(live.audio) ? 1 + gain * live.audio : 1;
  if (onProj && !live.noSched) sound *= scheduleFade(project, now);
  const out = isObj(project.output) ? project.output : {};
  const m = live.motion;
  return {
    time: (now - (fin(live.t0) ? live.t0 : now)) / 1000,
    motion: Array.isArray(m) && m.length >= 3 && m.every(fin) ? m : [0.5, 0.5, 0],
    output: {
      brightness: (fin(out.brightness) ? out.brightness : 1) * sound * beat * dim,
      gamma: fin(out.gamma) ? out.gamma : 1,
      edge: Array.isArray(out.edge) ? out.edge : [0, 0, 0, 0],
    },
    items,
    backdrop: opts.backdrop || null,
    sceneIndex: sel.index,
  };
}

// The house picture behind the projector view while manual alignment runs: the picture mapped from the unit
// square onto the manual corners (the identity when they do not fit), at the alignment's opacity (0.6 by
// default). Null when no alignment runs or no picture is there. The projector page and the preview share it.
export function alignBackdrop(project, align, hasPicture) {
  if (!isObj(align) || !hasPicture) return null;
  const q = project && isObj(project.map) ? project.map.manual : null;
  const H = Array.isArray(q) && q.length === 4 && q.every(isPt) ? M.homographyFrom4(UNIT, q) : null;
  return { H: Array.isArray(H) && H.length === 9 && H.every(fin) ? H : IDENT.slice(),
    opacity: fin(align.opacity) ? align.opacity : 0.6 };
}
