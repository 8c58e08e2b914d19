// control/edit/editor.js: surface editing with the mouse and the surface commands.
//
// Positions are fractions of the overlay; distances for grabbing handles are overlay pixels. In the projector view
// a surface's points are shown through its own mapping, so a drag maps the mouse back through the inverse of that
// mapping before it is stored in picture coordinates.
import * as P from '../../projection/project.js';
import * as frame from '../../projection/frame.js';
import * as M from '../../projection/math.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as V from './preview.js';

const S = A.state;

const PULSE = () => ({ type: 'fx', id: 'fx:pulse', c1: '#ff7a00', c2: '#8000ff', inten: 1, scale: 1, speed: 1 });
const clone = (v) => JSON.parse(JSON.stringify(v));
const clamp = (v, a, b) => Math.max(a, Math.min(b, v));

// ---- Geometry helpers ----------------------------------------------------------------------------------------------

export function inside(pts, x, y) {
  let c = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i], [xj, yj] = pts[j];
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) c = !c;
  }
  return c;
}
function segDist(p, a, b) {
  const dx = b[0] - a[0], dy = b[1] - a[1];
  const L = dx * dx + dy * dy;
  const t = L ? clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / L, 0, 1) : 0;
  return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}
const pxDist = (a, b) => { const [w, h] = V.size(); return Math.hypot((a[0] - b[0]) * w, (a[1] - b[1]) * h); };
const mapped = (s) => { const H = V.viewH(s); return (s.poly || []).map((p) => V.toView(H, p) || [NaN, NaN]); };

function mousePos(e) {
  const r = D.$('ov').getBoundingClientRect();
  return [(e.clientX - r.left) / Math.max(1, r.width), (e.clientY - r.top) / Math.max(1, r.height)];
}

// ---- Surface commands ----------------------------------------------------------------------------------------------

function giveLook(surface) {
  const sc = A.editScene();
  if (sc && !Object.hasOwn(sc.assign, surface.id)) sc.assign[surface.id] = PULSE();
}

export function newSurface(name, cls, poly) {
  const s = {
    id: P.uid('sf'), name, cls, poly: poly.map((p) => [p[0], p[1]]), quad: M.quadOf(poly), visible: true,
    cutouts: false, feather: 2, brightness: 1, opacity: 1, rev: 1,
  };
  S.project.surfaces.push(s);
  giveLook(s);
  S.sel = s.id;
  A.emit('refresh');
  A.changed('surface');
  return s;
}

export function addRectangle() {
  const n = S.project.surfaces.length + 1;
  const s = newSurface('Rectangle ' + n, 'other', [[0.4, 0.4], [0.6, 0.4], [0.6, 0.6], [0.4, 0.6]]);
  A.status('Added "' + s.name + '".');
  return s;
}

export function startShape() {
  S.drawing = [];
  A.status('Click the corners on the preview, double-click to finish.');
  setHint('Click the corners on the preview, double-click to finish.');
  V.drawOverlay();
}

// Escape while drawing: the corners so far are dropped, and the hint goes with them.
export function cancelShape() {
  S.drawing = null;
  setHint('');
  A.status('Shape drawing cancelled.');
  V.drawOverlay();
}

export function finishShape() {
  const pts = S.drawing || [];
  if (pts.length < 3) {
    A.status('A shape needs at least 3 corners: keep clicking, then double-click.');
    return null;
  }
  let scenePts = pts;
  if (S.view === 'projector') {
    const Hi = M.inv(V.plainH());
    scenePts = Hi ? pts.map((p) => M.applyFinite(Hi, p[0], p[1])).filter(Boolean) : [];
    if (scenePts.length < 3) { A.status('That shape lies outside what the projector can reach.'); return null; }
  }
  S.drawing = null;
  setHint('');
  const s = newSurface('Shape ' + (S.project.surfaces.length + 1), 'other', scenePts);
  A.status('Added "' + s.name + '".');
  return s;
}

function removeSurface(s) {
  S.project.surfaces = S.project.surfaces.filter((x) => x !== s);
  if (S.renderer) S.renderer.forget(s.id);
  if (S.sel === s.id) S.sel = null;
  A.emit('refresh');
  A.changed('surface');
}

export function deleteSelected(byKey) {
  const s = A.selected();
  if (!s) { A.status('Select a surface first.'); return false; }
  if (byKey && s.locked) { A.status('"' + s.name + '" is locked: unlock it (L) to delete it.'); return false; }
  removeSurface(s);
  A.status('Deleted "' + s.name + '".');
  return true;
}

export function duplicate() {
  const s = A.selected();
  if (!s) { A.status('Select a surface first.'); return null; }
  const c = clone(s);
  c.id = P.uid('sf');
  c.name = s.name + ' copy';
  c.rev = 1;
  const shift = (pts) => (Array.isArray(pts) ? pts.map((p) => [p[0] + 0.03, p[1] + 0.03]) : pts);
  c.poly = shift(c.poly);
  c.quad = shift(c.quad);
  if (c.edgePath) c.edgePath = shift(c.edgePath);
  for (const sc of S.project.scenes) {
    if (Object.hasOwn(sc.assign, s.id)) sc.assign[c.id] = clone(sc.assign[s.id]);
  }
  S.project.surfaces.push(c);
  S.sel = c.id;
  A.emit('refresh');
  A.changed('surface');
  A.status('Duplicated "' + s.name + '".');
  return c;
}

export function toggleLock() {
  const s = A.selected();
  if (!s) { A.status('Select a surface first.'); return; }
  s.locked = !s.locked;
  A.emit('surfaces');
  A.emit('selection');
  A.changed('surface');
  A.status(s.locked ? '"' + s.name + '" is locked.' : '"' + s.name + '" is unlocked.');
}

// +1 brings the selected surface forward (drawn later, picked first), -1 sends it back.
export function restack(d) {
  const list = S.project.surfaces;
  const i = list.findIndex((x) => x.id === S.sel);
  const j = i + d;
  if (i < 0 || j < 0 || j >= list.length) return;
  [list[i], list[j]] = [list[j], list[i]];
  A.emit('surfaces');
  A.changed('order');
}

export function flash(id, ms) {
  const target = id || S.sel;
  if (!target) { A.status('Select a surface first.'); return; }
  const span = ms || 4000;
  S.live.identify = { id: target, until: Date.now() + span };
  A.publishLive();
  setTimeout(() => A.publishLive(), span + 100);
  const s = A.findSurface(target);
  A.status('Flashing "' + (s ? s.name : target) + '" on the projector.');
}

export function setVisible(s, on) {
  s.visible = !!on;
  A.changed('surface');
  V.drawOverlay();
}

// ---- Tap to select (the pickers are supplied by the detection panel) ----------------------------------------------

const pickers = {};

// usePickers({ ai, wand }): async (scenePoint, picture) => surface or null, one per tap mode.
export function usePickers(map) {
  for (const [mode, fn] of Object.entries(map)) if (typeof fn === 'function') pickers[mode] = fn;
}
function setHint(text) { const h = document.getElementById('hint'); if (h) h.textContent = text; }

export function setTapMode(mode) {
  S.tapMode = mode || null;
  D.$('ov').style.cursor = S.tapMode ? 'crosshair' : '';
  if (S.tapMode) {
    if (S.view !== 'scene') A.emit('view', 'scene');
  } else {
    if (S.live.identify) { S.live.identify = null; A.publishLive(); }
    A.status('Tap mode off.');
  }
}

export async function tapAt(pt) {
  const info = document.getElementById('tapInfo');
  const say = (t) => { if (info) info.textContent = t; A.status(t); };
  if (!S.picture) { say('Load or capture a picture first (step 2).'); return; }
  const pick = pickers[S.tapMode];
  if (typeof pick !== 'function') { say('This way of tapping is not available in this version.'); return; }
  // The first AI tap loads the surface model and can take a while: its outline belongs to the picture and the
  // project it was tapped on, so it is dropped when either changed meanwhile.
  const project = S.project, picture = S.picture;
  try {
    const s = await pick(pt, picture);
    if (S.project !== project || S.picture !== picture) {
      say('The picture changed while the tap was being worked out; nothing was added.');
      return;
    }
    if (!s) {
      say('Nothing found there. Tap in the middle of the object' +
        (S.tapMode === 'wand' ? ' or raise the tolerance.' : ', or try the Magic wand.'));
      return;
    }
    s.name = s.name + ' ' + (S.project.surfaces.length + 1);
    S.project.surfaces.push(s);
    S.sel = s.id;
    giveLook(s);
    A.emit('refresh');
    A.changed('surface');
    flash(s.id, 60000);
    const share = (Math.abs(M.area(s.poly)) * 100).toFixed(1);
    say('Added "' + s.name + '" (' + share + '% of the picture), shown on the projector. Soften its edges in the ' +
      'panel below, drag points to fix, or tap again to add another.');
  } catch (e) {
    A.log('ERROR tap select: ' + (e && e.stack ? e.stack : e));
    say('Tap select failed: ' + (e && e.message ? e.message : e));
  }
}

// ---- Mouse ---------------------------------------------------------------------------------------------------------

function pickAt(m) {
  const list = S.project.surfaces;
  for (let i = list.length - 1; i >= 0; i--) {
    const s = list[i];
    if (s.visible === false) continue;
    if (inside(mapped(s), m[0], m[1])) return s;
  }
  return null;
}

function nearEdge(s, m, px) {
  const pts = mapped(s);
  const [w, h] = V.size();
  const toPx = (p) => [p[0] * w, p[1] * h];
  const mp = toPx(m);
  for (let i = 0; i < pts.length; i++) {
    if (segDist(mp, toPx(pts[i]), toPx(pts[(i + 1) % pts.length])) <= px) return true;
  }
  return false;
}

function onDown(e) {
  const m = mousePos(e);
  if (S.tapMode && e.button === 0) {
    tapAt(S.view === 'scene' ? m : V.fromView(V.plainH(), m) || m);
    return;
  }
  if (S.drawing) {
    if (e.button === 0 && e.detail < 2) { S.drawing.push(m); V.drawOverlay(); }
    return;
  }
  if (S.view === 'projector' && S.live.align) {
    const i = S.project.map.manual.findIndex((p) => pxDist(p, m) <= 14);
    if (i >= 0) { S.drag = { kind: 'manual', i }; return; }
  }
  const sel = A.selected();
  if (sel && !sel.locked && sel.visible !== false) {
    const H = V.viewH(sel);
    const q = (sel.quad || []).map((p) => V.toView(H, p));
    const qi = q.findIndex((p) => p && pxDist(p, m) <= 12);
    if (qi >= 0 && e.button === 0) {
      // An outline point lying on the corner (every corner of a rectangle) goes with it, so the lit area follows
      // the corner instead of the look being warped inside an outline that stays put.
      const c = sel.quad[qi];
      const link = sel.poly.findIndex((p) => Math.abs(p[0] - c[0]) < 1e-9 && Math.abs(p[1] - c[1]) < 1e-9);
      S.drag = { kind: 'corner', i: qi, id: sel.id, link };
      return;
    }
    const pts = mapped(sel);
    const pi = pts.findIndex((p) => pxDist(p, m) <= 10);
    if (pi >= 0) {
      if (e.button === 2) {
        if (sel.poly.length > 3) {
          sel.poly.splice(pi, 1);
          A.touched(sel);
          V.drawOverlay();
        }
        return;
      }
      if (e.button === 0) { S.drag = { kind: 'point', i: pi, id: sel.id }; return; }
    }
    if (e.altKey && e.button === 0 && inside(pts, m[0], m[1])) {
      S.drag = { kind: 'move', id: sel.id, last: m };
      return;
    }
  }
  if (e.button !== 0) return;
  // A click on the selected surface's own edge keeps it selected, so the first click of a double click that
  // inserts a point never drops the selection or picks the surface behind.
  if (sel && sel.visible !== false && nearEdge(sel, m, 8)) { V.drawOverlay(); return; }
  const hit = pickAt(m);
  A.select(hit ? hit.id : null);
  if (hit && e.altKey && !hit.locked) S.drag = { kind: 'move', id: hit.id, last: m };
  V.drawOverlay();
}

function onMove(e) {
  const d = S.drag;
  if (!d) return;
  const m = mousePos(e);
  if (d.kind === 'manual') {
    S.project.map.manual[d.i] = [clamp(m[0], -0.2, 1.2), clamp(m[1], -0.2, 1.2)];
    frame.bumpMap();
    A.changed('map', e.timeStamp);
  } else {
    const s = A.findSurface(d.id);
    if (!s || s.locked) { S.drag = null; return; }
    const H = V.viewH(s);
    if (d.kind === 'move') {
      const a = V.fromView(H, d.last), b = V.fromView(H, m);
      d.last = m;
      if (!a || !b) return;
      const dx = b[0] - a[0], dy = b[1] - a[1];
      const shift = (pts) => pts.map((p) => [p[0] + dx, p[1] + dy]);
      s.poly = shift(s.poly);
      if (Array.isArray(s.quad)) s.quad = shift(s.quad);
      if (Array.isArray(s.edgePath)) s.edgePath = shift(s.edgePath);
    } else {
      const p = V.fromView(H, m);
      if (!p) return;
      if (d.kind === 'corner') {
        s.quad[d.i] = p;
        if (d.link >= 0 && d.link < s.poly.length) s.poly[d.link] = [p[0], p[1]];
      } else s.poly[d.i] = p;
    }
    A.touched(s, 'drag', e.timeStamp);
  }
  d.moved = true;
  V.poke();
  V.drawOverlay();
}

function onUp() {
  if (S.drag && S.drag.moved) A.emit('surfaces');
  S.drag = null;
}

function onDbl(e) {
  const m = mousePos(e);
  if (S.drawing) { finishShape(); return; }
  const s = A.selected();
  if (!s || s.locked) return;
  const pts = mapped(s);
  let best = -1, bestD = Infinity;
  for (let i = 0; i < pts.length; i++) {
    const dd = segDist(m, pts[i], pts[(i + 1) % pts.length]);
    if (dd < bestD) { bestD = dd; best = i; }
  }
  if (best < 0 || bestD >= 0.03) return;
  const p = V.fromView(V.viewH(s), m);
  if (!p) return;
  s.poly.splice(best + 1, 0, p);
  A.touched(s);
  V.drawOverlay();
}

export function wire() {
  const ov = D.$('ov');
  ov.addEventListener('mousedown', onDown);
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onUp);
  ov.addEventListener('dblclick', onDbl);
  ov.addEventListener('contextmenu', (e) => e.preventDefault());
}
