// web/projection/director.js: the Show Director's house-wide moments (both windows).
//
// A moment is a short animation spread over several surfaces at once (lightning sweeping the house, a ghost walking
// from window to window). The control window decides when one plays and publishes it in the live state as
// {id, t0, seed}; both windows then ask `overlay` for the same extra frame items, so the preview and the projector
// agree without any frame stream. Everything here is a pure function of the project, the moment and the clock,
// except `tick`, which also takes the timer's own small state record and a random source.
const fin = Number.isFinite;
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const MOMENTS = Object.freeze([
  { id: 'lightning', name: 'Lightning strike', theme: 'Halloween', fx: 'fx:solid', c1: '#cfe0ff', c2: '#cfe0ff' },
  { id: 'ghost', name: 'Ghost walks window to window', theme: 'Halloween', fx: 'fx:ghosts', c1: '#d8f6ff',
    c2: '#101040' },
  { id: 'fog', name: 'Fog creeps across the house', theme: 'Halloween', fx: 'fx:fog', c1: '#5fd89a', c2: '#1a0033' },
  { id: 'heartbeat', name: 'House heartbeat', theme: 'Halloween', fx: 'fx:solid', c1: '#ff1010', c2: '#ff1010' },
  { id: 'eyes', name: 'Eyes open all over the house', theme: 'Halloween', fx: 'fx:eyes', c1: '#ffe000',
    c2: '#000000' },
  { id: 'sparkle', name: 'Sparkle wave', theme: 'Christmas', fx: 'fx:glitter', c1: '#ffd24a', c2: '#301800' },
  { id: 'glow', name: 'Warm glow swell', theme: 'Christmas', fx: 'fx:warm', c1: '#ffc860', c2: '#c06000' },
  { id: 'snowgust', name: 'Snow gust', theme: 'Christmas', fx: 'fx:snow', c1: '#ffffff', c2: '#000000' },
].map(Object.freeze));
export const BY_ID = Object.freeze(Object.fromEntries(MOMENTS.map((m) => [m.id, m])));

export const WINDOW_LIKE = new Set(['window', 'door', 'garage', 'mirror', 'frame', 'fireplace']);
export const EYE_CLASSES = new Set(['window', 'door', 'garage', 'tree', 'other', 'wall', 'fence']);
const GROUNDED = new Set(['ground', 'lawn']);

export const defaults = () => ({ enabled: false, theme: 'auto', minGap: 90, maxGap: 240, off: [] });

// ---- Shapes of light over time -------------------------------------------------------------------------------

export function sm(a, b, x) {
  const k = Math.max(0, Math.min(1, (x - a) / (b - a)));
  return k * k * (3 - 2 * k);
}
export const bump = (t, a, b, c, d) => sm(a, b, t) * (1 - sm(c, d, t));
export function hash(seed, i) {
  const v = Math.sin(12.9898 * seed + 78.233 * i) * 43758.5453;
  return v - Math.floor(v);
}
export const flash = (t, t0) => (t < t0 ? 0 : Math.min(1, (t - t0) / 0.03) * Math.exp(-9 * (t - t0)));

export function durationOf(id, n) {
  const count = fin(n) && n > 0 ? n : 0;
  switch (id) {
    case 'lightning': return 4.2;
    case 'ghost': return 6 + 1.2 * count;
    case 'fog': return 14;
    case 'heartbeat': return 5.5;
    case 'eyes': return 10;
    case 'sparkle': return 8;
    case 'glow': return 7;
    case 'snowgust': return 10;
    default: return 0;
  }
}

// ---- Themes and the pick list ------------------------------------------------------------------------------------

export function activeTheme(settings, date) {
  const theme = isObj(settings) ? settings.theme : null;
  if (theme === 'Halloween' || theme === 'Christmas' || theme === 'Both') return theme;
  const month = new Date(date == null ? Date.now() : date).getMonth();
  return month === 10 || month === 11 || month === 0 ? 'Christmas' : 'Halloween';
}

export function pickList(settings, date) {
  const theme = activeTheme(settings, date);
  const off = isObj(settings) && Array.isArray(settings.off) ? settings.off : [];
  return MOMENTS.filter((m) => (theme === 'Both' || m.theme === theme) && !off.includes(m.id));
}

// ---- Overlay -------------------------------------------------------------------------------------------------------

function pointsOf(s) {
  const ok = (p) => Array.isArray(p) && p.length >= 2 && fin(p[0]) && fin(p[1]);
  if (Array.isArray(s.quad) && s.quad.length === 4 && s.quad.every(ok)) return s.quad;
  return Array.isArray(s.poly) ? s.poly.filter(ok) : [];
}

function centreOf(s) {
  const pts = pointsOf(s);
  if (!pts.length) return [0.5, 0.5];
  let x = 0, y = 0;
  for (const p of pts) { x += p[0]; y += p[1]; }
  return [x / pts.length, y / pts.length];
}

// Per moment: the opacity of one surface at t seconds, or 0. `k` holds the surface's rank, distance, random
// value, window-pool rank and class; `d` is the moment's duration for this house.
const SHAPES = {
  lightning(t, k) {
    const d = 0.3 * k.rank + 0.05 * k.rnd;
    const f = Math.max(flash(t, d), 0.7 * flash(t, d + 0.24), 0.5 * flash(t, d + 0.62));
    const rumble = 0.1 * (0.5 + 0.5 * Math.sin(23 * t + 6 * k.rnd)) * bump(t, 1.0, 1.4, 2.6, 4.0);
    return Math.min(1, (0.95 * f + rumble) * (GROUNDED.has(k.cls) ? 0.6 : 1));
  },
  ghost(t, k, d, pool) {
    if (k.pool == null) return 0;
    const p = (t / d) * (pool + 1.5) - 0.75;
    return 0.95 * Math.exp(-((k.pool - p) ** 2) / 0.4);
  },
  fog(t, k, d) {
    const p = -0.3 + 1.6 * t / d;
    return 0.85 * Math.exp(-((k.rank - p) ** 2) / 0.08);
  },
  heartbeat(t, k) {
    const tt = t - 0.5 * k.dist;
    const beat = (x) => 0.9 * Math.exp(-(((tt - x) / 0.12) ** 2));
    return 0.8 * Math.max(beat(0.3), 0.8 * beat(0.75), beat(2.6), 0.8 * beat(3.05));
  },
  eyes(t, k) {
    if (!EYE_CLASSES.has(k.cls)) return 0;
    const tt = t - 3.2 * k.rnd;
    if ((tt > 2 && tt < 2.15) || (tt > 3.1 && tt < 3.22)) return 0;
    return 0.95 * bump(tt, 0, 1.0, 3.8, 5.0);
  },
  sparkle(t, k, d) {
    const p = -0.25 + 1.5 * t / d;
    return 0.9 * Math.exp(-((k.rank - p) ** 2) / 0.06);
  },
  glow(t, k) {
    return 0.7 * bump(t - 1.5 * k.rank, 0, 1.5, 2.5, 4.0);
  },
  snowgust(t, k, d) {
    const p = -0.3 + 1.6 * t / d;
    return 0.9 * Math.exp(-((k.rank - p) ** 2) / 0.1);
  },
};

// The extra frame items of a playing moment: {list: [{surf, content, op}], dim}, or null when nothing shows.
export function overlay(project, moment, now) {
  if (!isObj(project) || !isObj(moment) || !Object.hasOwn(BY_ID, moment.id) || !fin(moment.t0)) return null;
  const m = BY_ID[moment.id];
  const surfaces = (Array.isArray(project.surfaces) ? project.surfaces : [])
    .filter((s) => isObj(s) && s.visible !== false);
  const n = surfaces.length;
  const d = durationOf(m.id, n);
  const t = (now - moment.t0) / 1000;
  if (!n || !(t >= 0 && t <= d)) return null;
  const seed = fin(moment.seed) ? moment.seed : 1;

  const placed = surfaces.map((s) => ({ s, c: centreOf(s) })).sort((a, b) => a.c[0] - b.c[0]);
  const mid = placed.reduce((acc, e) => [acc[0] + e.c[0] / n, acc[1] + e.c[1] / n], [0, 0]);
  const far = Math.max(0.01, ...placed.map((e) => Math.hypot(e.c[0] - mid[0], e.c[1] - mid[1])));
  const windows = placed.filter((e) => WINDOW_LIKE.has(e.s.cls));
  const pool = windows.length || n;

  const list = [];
  placed.forEach((e, i) => {
    const rank = n === 1 ? 0.5 : i / (n - 1);
    let poolRank = null;
    if (windows.length) { const w = windows.indexOf(e); poolRank = w >= 0 ? w : null; } else poolRank = rank * (n - 1);
    const k = { rank, dist: Math.hypot(e.c[0] - mid[0], e.c[1] - mid[1]) / far, rnd: hash(seed, i + 1),
      pool: poolRank, cls: e.s.cls };
    const op = SHAPES[m.id](t, k, d, pool);
    if (!(op > 0.004)) return;
    list.push({ surf: e.s, content: { type: 'fx', id: m.fx, c1: m.c1, c2: m.c2, speed: 1, inten: 1 },
      op: Math.min(1, op) });
  });
  const dim = m.id === 'lightning' ? 1 - 0.45 * bump(t, 0.5, 0.9, 2.2, 3.8) : 1;
  return { list, dim };
}

// ---- The timer (control window, once a second) ---------------------------------------------------------------

const gapNum = (v, d) => (typeof v === 'number' && fin(v) ? v : d);
// Seconds until the next moment; `r` is a random number in [0, 1).
export function gapOf(settings, r) {
  const s = isObj(settings) ? settings : {};
  const lo = Math.max(10, gapNum(s.minGap, 90));
  const hi = Math.max(lo, gapNum(s.maxGap, 240));
  return lo + r * (hi - lo);
}

// A moment from the pick list other than `last` (any from the list when that leaves none), or null.
export function pickMoment(settings, date, last, r) {
  const list = pickList(settings, date);
  if (!list.length) return null;
  const others = list.filter((m) => m.id !== last);
  const from = others.length ? others : list;
  return from[Math.min(from.length - 1, Math.floor(r * from.length))];
}

// One run of the director's timer. st = {next, last} (kept by the caller between runs); ctx = {settings, now,
// moment (the live one or null), surfaceCount (all surfaces of the project), blocked (blackout, outside the
// schedule or a scare), rand}. Answers {end: true}, {fire: moment record} or null; `st` is updated.
export function tick(st, ctx) {
  const rand = ctx.rand || Math.random;
  const now = ctx.now;
  if (isObj(ctx.moment) && Object.hasOwn(BY_ID, ctx.moment.id) && fin(ctx.moment.t0)) {
    const d = durationOf(ctx.moment.id, ctx.surfaceCount);
    if (now - ctx.moment.t0 > (d + 0.5) * 1000) return { end: true };
    return null;
  }
  const settings = ctx.settings;
  if (!isObj(settings) || !settings.enabled) { st.next = null; return null; }
  if (st.next == null) { st.next = now + gapOf(settings, rand()) * 1000; return null; }
  if (now < st.next) return null;
  st.next = now + gapOf(settings, rand()) * 1000;
  if (ctx.blocked) return null;
  const m = pickMoment(settings, now, st.last, rand());
  return m ? { fire: m } : null;
}
