// control/core/app.js: the control window's page state, its event bus and the road of every edit.
//
// The control window owns the one open project and the live show state. Every edit ends in `changed()`, which
// publishes the project to the projector 60 ms after the last change, schedules an undo snapshot 700 ms after it
// (history.js), and tells the listeners registered with `onChange` (the working-copy autosave hooks in there). The
// panels (editor.js, looks.js, scenes.js ...) read and change the state through this module and redraw on its events.
import * as P from '../../projection/project.js';
import * as frame from '../../projection/frame.js';
import * as net from '../../link/net.js';
import * as messages from '../../link/messages.js';
import * as jobs from './jobs.js';
import * as gpu from './gpu.js';
import { resetHistory, snapshotSoon } from './history.js';

export { showBanner, hideBanner, onLogLine, status, ping } from './window-status.js';
export { resetHistory, takeSnapshot, undo, redo, history, canUndo } from './history.js';
export { setBlackout, pin, moveScene, resume, playingIndex, sceneLabel } from './show-controls.js';

const MSG = messages.type;

// The page link this window publishes and logs through. Tests put a recorder in its place (setLink); the page
// never changes it.
let N = net;
export function setLink(link) { N = link || net; }

// Publishes one hub message of the table through the page link (every hub message of this window goes here).
export const send = (type, data) => N.send(type, data);
export const log = (m) => N.log(m);

const now = () => Date.now();
const started = now();

// ---- Page state ------------------------------------------------------------------------------------------------

export const state = {
  project: P.newProject(),
  live: { playStart: started, t0: started, C: null, blackout: false, hold: 0, pin: null, align: null,
    identify: null, scareIndex: null, scareUntil: 0, moment: null },
  sel: null,             // selected surface id
  editIdx: 0,            // scene being edited
  view: 'scene',         // "scene" (picture view) or "projector"
  media: [],             // media library entries {name, kind, size}
  picture: null,         // the house picture as a canvas or image, or null
  renderer: null,        // the preview renderer (preview.js)
  jobs: { calibrating: false, tracking: false, autoSetup: false, autoAdv: false, verify: false },
  drag: null,            // the drag in progress (editor.js)
  drawing: null,         // points of the shape being drawn, or null
  tapMode: null,         // "ai", "wand" or null
  errors: 0,
  lastErr: '',
  ready: false,          // start-up finished
  placed: false,         // the working copy (or a demo) is open: only from then on is anything published
};

const S = state;

// ---- Events ----------------------------------------------------------------------------------------------------

const handlers = new Map();
export function on(name, fn) {
  if (!handlers.has(name)) handlers.set(name, []);
  handlers.get(name).push(fn);
}
export function emit(name, arg) {
  for (const fn of handlers.get(name) || []) {
    try { fn(arg); } catch (e) { N.log('ERROR ' + name + ' panel: ' + (e && e.stack ? e.stack : e)); }
  }
}

// ---- Publishing to the projector ----------------------------------------------------------------------------------

// The picture travels on its own (message `photo`): the project message stays small enough to send on every drag.
function slimProject() {
  const p = S.project;
  return Object.assign({}, p, { scene: { w: p.scene.w, h: p.scene.h, source: p.scene.source } });
}
export function liveForProjector() {
  return Object.assign({}, S.live, { hold: S.live.pin != null ? S.live.pin : null });
}
// Before the working copy is in place the page holds only an empty project: publishing it would blank a show that
// a reloaded control window finds running on the projector.
export const publishProject = () => (S.placed ? N.send(MSG.project, slimProject()) : Promise.resolve(false));
export const publishLive = () => (S.placed ? N.send(MSG.live, liveForProjector()) : Promise.resolve(false));
export const publishPhoto = () => (S.placed ? N.send(MSG.photo, S.project.scene.image || null) : Promise.resolve(false));
export function publishAll() {
  clearTimeout(projTimer);
  projTimer = null;
  projDue = Infinity;
  publishProject();
  publishPhoto();
  publishLive();
}

// Once, at the control window's start: clears what a control window that died in the middle of a calibration or
// a heavy job left retained on the hub. Later publishing never clears a pattern the user or a calibration shows.
export function clearStale() {
  if (!jobs.running()) N.send(MSG.pattern, null);
  if (!gpu.active()) N.send(MSG.heavy, false);
}

// ---- Changes ------------------------------------------------------------------------------------------------------

// The project goes out this long after the last change: a drag publishes when it pauses, not at every step.
const PUBLISH_WAIT_MS = 60;
const INPUT_CREDIT_MS = 30;
let projTimer = null;
let projDue = Infinity;   // performance.now() time at which the waiting project message goes out
const changeListeners = [];

// When the project message of the latest edit leaves: the time it is due, the current time when it already waits
// for the one before it to be answered, Infinity when nothing is waiting. The preview starts no drawing that
// would still run then: what the audience sees never waits for the control window's own picture.
export function publishDue() {
  if (projTimer !== null) return projDue;
  const m = messages.get(MSG.project);
  return N.waiting(m.ch, m.type) ? performance.now() : Infinity;
}

// Every edit of the project ends here. what: a short word for listeners ("surface", "look", "scenes", ...).
// at: when the user made the change (the input event's time stamp), so the wait counts from the hand's movement
// and not from when the browser got round to handing the event over. At most INPUT_CREDIT_MS is counted that way:
// a page that was busy for longer still waits for a drag to pause.
export function changed(what, at) {
  clearTimeout(projTimer);
  const now = performance.now();
  const from = Number.isFinite(at) && at <= now ? Math.max(at, now - INPUT_CREDIT_MS) : now;
  projDue = from + PUBLISH_WAIT_MS;
  projTimer = setTimeout(() => { projTimer = null; projDue = Infinity; publishProject(); }, projDue - now);
  if (S.ready) snapshotSoon();
  for (const fn of changeListeners) {
    try { fn(what || 'edit'); } catch (e) { log('ERROR change listener: ' + (e && e.message ? e.message : e)); }
  }
}
export function onChange(fn) { changeListeners.push(fn); }

// A surface's outline or settings changed: new revision (new masks everywhere), then the usual road.
export function touched(surface, what, at) {
  P.touch(surface);
  changed(what || 'surface', at);
}

// ---- Surfaces, selection, scenes ------------------------------------------------------------------------------------

export const findSurface = (id) => S.project.surfaces.find((s) => s.id === id) || null;
export const selected = () => (S.sel ? findSurface(S.sel) : null);
export const editScene = () => S.project.scenes[S.editIdx] || null;

export function select(id) {
  S.sel = id && findSurface(id) ? id : null;
  emit('selection');
}

export function setEditIdx(i) {
  const n = S.project.scenes.length;
  S.editIdx = n ? Math.max(0, Math.min(n - 1, i)) : 0;
  emit('scenes');
  emit('selection');
}

export function forgetTextures() {
  if (S.renderer) for (const s of S.project.surfaces) S.renderer.forget(s.id);
}

// Replaces the whole surface and scene set (detection, the composer, a demo): old textures go, the selection is
// cleared and editing starts at the first scene.
export function replaceShow(surfaces, scenes) {
  forgetTextures();
  if (surfaces) S.project.surfaces = surfaces;
  if (scenes) S.project.scenes = scenes;
  S.sel = null;
  S.editIdx = 0;
  emit('refresh');
  changed('show');
}

// ---- The picture ---------------------------------------------------------------------------------------------------

export function pictureInfo() {
  const sc = S.project.scene;
  const el = document.getElementById('picInfo');
  if (!el) return;
  const text = sc.image ? 'Picture: ' + sc.w + ' x ' + sc.h + ' (' + sc.source + ')' : 'No picture yet.';
  el.textContent = (S.project.mode === 'room' ? 'Room: ' : '') + text;
}

// Gives the renderer a picture (canvas or loaded image) and its proportions.
export function usePicture(pic) {
  S.picture = pic || null;
  if (S.renderer) {
    S.renderer.setPhoto(pic || null);
    S.renderer.sceneAspect = S.project.scene.w / S.project.scene.h;
  }
  pictureInfo();
  emit('layout');
}

function loadImage(url) {
  return new Promise((ok, fail) => {
    const img = new Image();
    img.onload = () => ok(img);
    img.onerror = () => fail(new Error('The picture stored in the project could not be read.'));
    img.src = url;
  });
}

// Opens a project document: built over the defaults, selection cleared, first scene edited, picture loaded,
// the matching tab chosen, everything redrawn and published. opts.picture: an already drawn picture.
export async function loadProject(doc, opts) {
  const o = opts || {};
  forgetTextures();
  S.project = P.loadDoc(doc, { log });
  S.sel = null;
  S.editIdx = 0;
  S.picture = null;
  frame.bumpMap();
  let pic = o.picture || null;
  if (!pic && S.project.scene.image) {
    try {
      pic = await loadImage(S.project.scene.image);
    } catch (e) {
      log('ERROR picture: ' + e.message);
    }
  }
  if (pic && !o.picture) {
    S.project.scene.w = pic.naturalWidth || pic.width;
    S.project.scene.h = pic.naturalHeight || pic.height;
  }
  usePicture(pic);
  resetHistory();
  S.placed = true;
  emit('project');
  emit('refresh');
  publishAll();
}

export const proj = () => S.project;
export const live = () => S.live;
