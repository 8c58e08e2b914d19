// control/edit/preview.js: the live preview of the control window and its editing overlay.
//
// The preview draws the same frame record the projector draws (the project model's buildFrame), either in the
// picture's own coordinates (the picture view) or in projector coordinates (the projector view), one canvas pixel
// per CSS pixel, at most about 30 times a second and never while a heavy graphics job runs. A 2D canvas above it
// carries the outlines, points, corners and alignment handles the editor works with.
//
// The preview is the user's view, the projector the audience's: the preview gives way. It draws at most once per
// display frame, rests after a slow drawing as long as that drawing took, starts no drawing that would still run
// when an edit is due to be published, and while a drag is in progress on a slow machine it draws at half size.
// It never waits for the graphics card: a card that falls behind only makes it skip frames.
import * as net from '../../link/net.js';
import * as P from '../../projection/project.js';
import * as frame from '../../projection/frame.js';
import * as M from '../../projection/math.js';
import { Renderer } from '../../projection/render.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as gpu from '../core/gpu.js';
import * as projectorWindow from '../desktop/projector-window.js';

const S = A.state;

const UNIT = [[0, 0], [1, 0], [1, 1], [0, 1]];
const CORNER_COLOURS = ['#f55', '#5f5', '#55f', '#fd0'];
const CORNER_LABELS = ['TL', 'TR', 'BR', 'BL'];
const NONE = '\u0000none';

let pv, ov, ctx;
let W = 1, H = 1;              // preview size in CSS pixels
let lastDraw = 0;              // when the last drawing started (performance.now())
let lastMs = 0;                // how long it took
let soon = false;              // an edit asked for a drawing without the usual 32 ms gap
let canvasScale = 1;               // canvas pixels per CSS pixel: 0.5 during a drag on a slow machine
const recent = [];             // the last few drawing times (ms)
let slowCount = 0;
let contextLost = false;
export const stats = { frames: 0, lastMs: 0 };

// ---- Coordinates -------------------------------------------------------------------------------------------------

// The mapping a surface's scene points take to the current view.
export function viewH(s) {
  return S.view === 'projector' ? frame.sceneH(S.project, s) : M.I();
}
export function toView(H, p) { return M.applyFinite(H, p[0], p[1]); }
export function fromView(H, p) {
  if (S.view !== 'projector') return [p[0], p[1]];
  const Hi = M.inv(H);
  return Hi ? M.applyFinite(Hi, p[0], p[1]) : null;
}
// The plain picture-to-projector mapping (no per-surface refinement), for shapes drawn in the projector view.
export function plainH() {
  const map = S.project.map;
  if (map.mode === 'manual') return M.homographyFrom4(UNIT, map.manual) || M.I();
  if (map.mode === 'camera' && Array.isArray(map.pairs) && map.pairs.length >= 4) {
    return M.fitH(map.pairs.map((q) => q.c), map.pairs.map((q) => q.p)) || M.I();
  }
  return M.I();
}
const aligning = () => S.view === 'projector' && !!S.live.align;

// ---- Layout --------------------------------------------------------------------------------------------------------

function aspect() {
  if (S.view === 'projector') {
    const h = projectorWindow.hello();
    return h && h.w > 0 && h.h > 0 ? h.w / h.h : 16 / 9;
  }
  return S.project.scene.w / S.project.scene.h;
}

export function layout() {
  const stage = D.$('stage');
  const aw = Math.max(1, stage.clientWidth - 16), ah = Math.max(1, stage.clientHeight - 16);
  const a = aspect();
  let w = aw, h = aw / a;
  if (h > ah) { h = ah; w = ah * a; }
  W = Math.max(1, Math.round(w));
  H = Math.max(1, Math.round(h));
  const wrap = D.$('wrap');
  wrap.style.width = W + 'px';
  wrap.style.height = H + 'px';
  for (const c of [pv, ov]) {
    c.style.width = W + 'px';
    c.style.height = H + 'px';
  }
  sizeCanvas();
  ov.width = W;
  ov.height = H;
  soon = true;
}

function sizeCanvas() {
  const w = Math.max(1, Math.round(W * canvasScale)), h = Math.max(1, Math.round(H * canvasScale));
  if (S.renderer) S.renderer.resize(w, h); else { pv.width = w; pv.height = h; }
}

// ---- Drawing -------------------------------------------------------------------------------------------------------

const checked = (id) => { const e = document.getElementById(id); return !!(e && e.checked); };
const fxOnPic = () => { const e = document.getElementById('fxOnPic'); return e ? e.value : 'sel'; };

// The live state the preview draws: the edited scene held while "preview the scene I'm editing" is ticked,
// otherwise no hold at all, so the playlist plays as it does on the projector. The sensing record is
// {m: {x, y, s, t}, a, b, bt}; the motion strength fades over 1.5 s as on the projector.
export function liveNow(t = Date.now()) {
  const sense = S.sense || {};
  const m = sense.m || {};
  const fin = Number.isFinite;
  return Object.assign({}, S.live, {
    hold: checked('hold') ? S.editIdx : null,
    noSched: true,
    motion: [fin(m.x) ? m.x : 0.5, fin(m.y) ? m.y : 0.5,
      fin(m.s) && fin(m.t) ? m.s * Math.exp(-Math.max(0, t - m.t) / 1500) : 0],
    audio: fin(sense.a) ? sense.a : 0, bands: Array.isArray(sense.b) ? sense.b : null, beatT: fin(sense.bt) ? sense.bt : 0,
  });
}

let liveWatcher = null;

// Test seam: fn(live) sees the live record of every drawing of the preview (null: no one watches).
export function watchLive(fn) { liveWatcher = typeof fn === 'function' ? fn : null; }

function frameNow(t) {
  const live = liveNow(t);
  if (liveWatcher) liveWatcher(live);
  if (S.view === 'projector') {
    const backdrop = frame.alignBackdrop(S.project, S.live.align, !!S.picture);
    return frame.buildFrame(S.project, live, t, 'projector', { backdrop });
  }
  const mode = fxOnPic();
  const onlyId = mode === 'all' ? undefined : mode === 'none' ? NONE : (S.sel || NONE);
  const backdrop = checked('showPhoto') && S.picture ? { H: M.I(), opacity: 0.85 } : null;
  return frame.buildFrame(S.project, live, t, 'scene', { onlyId, backdrop });
}

export function draw() {
  const t0 = performance.now();
  try {
    if (S.renderer) S.renderer.draw(frameNow(Date.now()));
    drawOverlay();
  } catch (e) {
    A.log('ERROR preview: ' + (e && e.stack ? e.stack : e));
  }
  const ms = performance.now() - t0;
  stats.frames++;
  stats.lastMs = ms;
  lastMs = ms;
  recent.push(ms);
  if (recent.length > 4) recent.shift();
  if (ms > 250) {
    if (slowCount % 20 === 0) {
      A.log('WARN slow preview frame ' + Math.round(ms) + ' ms (graphics card busy). If the screens freeze, the log ' +
        'line before this helps.');
    }
    slowCount++;
  } else if (ms < 60) slowCount = 0;
}

function busyJob() { return S.jobs.calibrating || S.jobs.autoAdv || S.jobs.verify; }

// What a drawing is expected to take: the longest of the last few.
const expected = () => (recent.length ? Math.max(...recent) : 0);
const SLOW_MS = 12;            // a drawing slower than this makes a drag draw at half size
const MARGIN_MS = 4;

// Half size while a drag is in progress and drawings are slow, or the display frames come slowly (the graphics
// card is behind: the browser holds back frames it cannot show yet); full size again when the drag ends. Chosen
// once per drag, so the smaller (faster) drawings do not flip it back in the middle.
let frameAt = 0, frameGap = 0;
function chooseScale() {
  const slow = expected() > SLOW_MS || frameGap > 40;
  const want = S.drag ? (canvasScale < 1 || slow ? 0.5 : 1) : 1;
  if (want === canvasScale) return;
  canvasScale = want;
  sizeCanvas();
}

function tick(stamp) {
  requestAnimationFrame(tick);
  if (Number.isFinite(stamp)) {
    if (frameAt) frameGap = frameGap * 0.7 + (stamp - frameAt) * 0.3;
    frameAt = stamp;
  }
  if (document.hidden || contextLost || checked('pvPause')) return;
  if (gpu.active()) return;
  const t = performance.now();
  const since = t - lastDraw;
  if (since < (busyJob() ? 400 : soon ? 0 : 32)) return;
  // Behind: a drawing that took longer than a frame is followed by a rest as long, so the page's own work (input,
  // publishing) keeps at least half of its time.
  if (lastMs > 16 && since < 2 * lastMs) return;
  // An edit waiting to be published goes first.
  if (t + expected() + MARGIN_MS > A.publishDue()) return;
  chooseScale();
  soon = false;
  lastDraw = t;
  draw();
}

// Redraws the overlay at once (the editor calls this while dragging so handles never lag the mouse).
export function drawOverlay() {
  if (!ctx) return;
  ctx.clearRect(0, 0, W, H);
  const px = (p) => [p[0] * W, p[1] * H];
  const surfaces = S.project.surfaces;
  const sel = A.selected();

  if (checked('showOutline')) {
    for (const s of surfaces) {
      if (s.visible === false || !Array.isArray(s.poly) || s.poly.length < 2) continue;
      const Hs = viewH(s);
      const pts = s.poly.map((p) => toView(Hs, p)).filter(Boolean);
      if (pts.length < 2) continue;
      const isSel = sel && s.id === sel.id;
      ctx.globalAlpha = isSel ? 1 : sel ? 0.4 : 0.65;
      ctx.strokeStyle = Object.hasOwn(P.CLASS_COLORS, s.cls) ? P.CLASS_COLORS[s.cls] : '#ffffff';
      ctx.lineWidth = isSel ? 3 : 1;
      ctx.beginPath();
      pts.forEach((p, i) => { const [x, y] = px(p); if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y); });
      ctx.closePath();
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  if (sel && sel.visible !== false) {
    const Hs = viewH(sel);
    if (Array.isArray(sel.quad) && sel.quad.length === 4) {
      const q = sel.quad.map((p) => toView(Hs, p));
      if (q.every(Boolean)) {
        ctx.setLineDash([5, 4]);
        ctx.strokeStyle = 'rgba(255,255,255,0.7)';
        ctx.lineWidth = 1;
        ctx.beginPath();
        q.forEach((p, i) => { const [x, y] = px(p); if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y); });
        ctx.closePath();
        ctx.stroke();
        ctx.setLineDash([]);
      }
    }
    for (const p of sel.poly || []) {
      const v = toView(Hs, p);
      if (!v) continue;
      const [x, y] = px(v);
      ctx.beginPath();
      ctx.arc(x, y, 5, 0, Math.PI * 2);
      ctx.fillStyle = '#fff';
      ctx.fill();
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = '#000';
      ctx.stroke();
    }
    if (Array.isArray(sel.quad) && sel.quad.length === 4) {
      sel.quad.forEach((p, i) => {
        const v = toView(Hs, p);
        if (!v) return;
        const [x, y] = px(v);
        ctx.fillStyle = CORNER_COLOURS[i];
        ctx.fillRect(x - 6, y - 6, 12, 12);
        ctx.strokeStyle = '#000';
        ctx.lineWidth = 1;
        ctx.strokeRect(x - 6, y - 6, 12, 12);
      });
    }
  }

  if (aligning()) {
    ctx.font = 'bold 11px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    S.project.map.manual.forEach((p, i) => {
      const [x, y] = px(p);
      ctx.beginPath();
      ctx.arc(x, y, 9, 0, Math.PI * 2);
      ctx.fillStyle = '#ff0';
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = '#000';
      ctx.stroke();
      ctx.fillStyle = '#000';
      ctx.fillText(CORNER_LABELS[i], x, y);
    });
  }

  if (S.drawing && S.drawing.length) {
    ctx.strokeStyle = '#3f3';
    ctx.lineWidth = 2;
    ctx.beginPath();
    S.drawing.forEach((p, i) => { const [x, y] = px(p); if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y); });
    ctx.stroke();
    ctx.fillStyle = '#3f3';
    for (const p of S.drawing) { const [x, y] = px(p); ctx.fillRect(x - 3, y - 3, 6, 6); }
  }
}

// ---- Graphics context ----------------------------------------------------------------------------------------------

function watchContext() {
  pv.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    contextLost = true;
    net.diag('control window graphics context lost');
    A.log('WARN control window: graphics context LOST (the graphics driver reset it). Your project is saved; this ' +
      'page will reload when the graphics card is back.');
  });
  pv.addEventListener('webglcontextrestored', () => {
    A.log('Graphics context restored, reloading the control page.');
    setTimeout(() => location.reload(), 800);
  });
}

// Creates the renderer (throws with the renderer's sentence when the graphics card cannot be used).
export function start() {
  pv = D.$('pv');
  ov = D.$('ov');
  ctx = ov.getContext('2d');
  const r = new Renderer(pv, (m) => A.log(m));
  r.stillVideos = true;
  r.sceneAspect = S.project.scene.w / S.project.scene.h;
  S.renderer = r;
  watchContext();
  layout();
  new ResizeObserver(() => { layout(); drawOverlay(); }).observe(D.$('stage'));
  A.on('layout', () => { layout(); drawOverlay(); });
  return String(r.gl.getParameter(r.gl.RENDERER));
}

export function run() { requestAnimationFrame(tick); }

// Asks for a drawing on the next frame even if 32 ms have not passed (after an edit).
export function poke() { soon = true; }

export const size = () => [W, H];
// Canvas pixels per CSS pixel of the preview now (below 1 while a drag draws at reduced size).
export const scale = () => canvasScale;
export const lost = () => contextLost;
