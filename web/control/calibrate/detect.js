// control/calibrate/detect.js: the control window's House detection, Room detection and Tap to select, run on
// the surface detection module (vision/seg.js).
//
// Detection replaces the surfaces and the scenes. Before anything is replaced the user is asked, the whole result
// is computed aside, and the current show is written to the show library as its draft; only then is the project
// changed, in one step that Undo takes back. A failure anywhere before that step leaves the project as it was.
//
// The model list (library/models.js) is refreshed after every detection, so its "Last ran on" lines follow.
import * as HOST from '../../link/host.js';
import * as P from '../../projection/project.js';
import * as SEG from '../../vision/seg.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as panels from '../core/panels.js';
import * as E from '../edit/editor.js';
import * as tabs from '../edit/tabs.js';
import * as shows from '../library/shows.js';
import * as models from '../library/models.js';

const S = A.state;
const { el } = D;
const log = A.log;
const msg = (e) => (e && e.message ? e.message : String(e));

const THEME = 'Halloween';
const TAP_LONG_SIDE = 768;
const DETAIL = [['512', 'Detail: fast'], ['768', 'Detail: balanced'], ['1024', 'Detail: high']];
const NO_MODEL_WHERE = ' Get it in "AI models: what is installed": Download, or Add from a file.';
const ASK_TEXT = 'This replaces your surfaces and your scenes (the ' + THEME + ' scenes are put in for the new ' +
  'surfaces). Your current show is saved first as the draft in the show library, and Undo (Ctrl+Z) brings ' +
  'everything back.';

let running = false;
let tapGrid = null;        // { picture, grid } of the last tap segmentation
let wandNoted = false;

const aspectOf = (pic) => (pic.naturalWidth || pic.width) / (pic.naturalHeight || pic.height);
const detail = () => Number(D.$('segDetail').value) || 768;
const modelKey = () => D.$('segModel').value || 'b0';

// The sentence for a failure; without the model on this computer it points at the model list, where it is
// downloaded or added (the host's own answer usually says so already).
function sentence(e) {
  if (!e || !e.noModel || /\bAI models\b/.test(msg(e))) return msg(e);
  return msg(e) + NO_MODEL_WHERE;
}

// ---- Brightness ----------------------------------------------------------------------------------------------

function drawn(pic, w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(pic, 0, 0, w, h);
  return { c, g };
}

// Mean of 0.3 R + 0.59 G + 0.11 B over a 64 x 36 copy.
export function brightness(pic) {
  const { g } = drawn(pic, 64, 36);
  const d = g.getImageData(0, 0, 64, 36).data;
  let sum = 0;
  for (let i = 0; i < d.length; i += 4) sum += 0.3 * d[i] + 0.59 * d[i + 1] + 0.11 * d[i + 2];
  return sum / (64 * 36);
}

// A brightened copy of a dark picture (the user's picture is not changed): levels stretched between the 2 % and
// 99.7 % points of a histogram, then a gamma that brings the mean towards 120.
export function brighten(pic) {
  const w = pic.naturalWidth || pic.width, h = pic.naturalHeight || pic.height;
  const { c, g } = drawn(pic, w, h);
  const img = g.getImageData(0, 0, w, h);
  const d = img.data;
  const hist = new Float64Array(256);
  let samples = 0;
  for (let i = 0; i < d.length; i += 16) {
    hist[Math.round(0.3 * d[i] + 0.59 * d[i + 1] + 0.11 * d[i + 2])]++;
    samples++;
  }
  let lo = 0, hi = 255, acc = 0;
  for (let v = 0; v < 256; v++) { acc += hist[v]; if (acc >= 0.02 * samples) { lo = v; break; } }
  acc = 0;
  for (let v = 255; v >= 0; v--) { acc += hist[v]; if (acc >= 0.003 * samples) { hi = v; break; } }
  hi = Math.max(hi, lo + 24);
  const first = new Float64Array(256);
  let m = 0;
  for (let v = 0; v < 256; v++) {
    first[v] = Math.min(1, Math.max(0, (v - lo) / (hi - lo))) * 255;
    m += first[v] * hist[v];
  }
  m /= Math.max(1, samples);
  const gamma = Math.min(1, Math.max(0.35, Math.log(120 / 255) / Math.log(Math.max(m, 4) / 255)));
  const table = new Uint8ClampedArray(256);
  for (let v = 0; v < 256; v++) table[v] = Math.round(255 * Math.pow(first[v] / 255, gamma));
  for (let i = 0; i < d.length; i += 4) {
    d[i] = table[d[i]]; d[i + 1] = table[d[i + 1]]; d[i + 2] = table[d[i + 2]];
  }
  g.putImageData(img, 0, 0);
  return { canvas: c, lo, hi, gamma };
}

// The picture to detect on: the picture itself, or a brightened copy when it is dark (logged).
function detectionCanvas(pic, level) {
  if (level >= 90) return { src: pic, brightened: false };
  const b = brighten(pic);
  log('Dark picture (brightness ' + Math.round(level) + '): detecting on a brightened copy (levels ' + b.lo + '-' +
    b.hi + ', gamma ' + b.gamma.toFixed(2) + '); your picture is not changed.');
  return { src: b.canvas, brightened: true };
}

// ---- The common road of both detections ---------------------------------------------------------------------

function setBusy(on) {
  running = on;
  for (const id of ['segDetect', 'roomDetect']) {
    const b = document.getElementById(id);
    if (b) b.disabled = on;
  }
}

// Whether the surface model is there to load, asked of the model list before anything is asked or replaced: ''
// when it is (or the list cannot tell: loading it then says what is wrong), else the sentence for the user.
async function modelMissing(what) {
  if (SEG.loaded()) return '';
  let row = null;
  try {
    const j = await HOST.json('/api/models');
    row = (Array.isArray(j && j.models) ? j.models : []).find((m) => m && m.id === 'seg') || null;
  } catch (e) { return ''; }
  if (!row || row.state === 'verified') return '';
  return what + ' needs the surface model, which is not on this computer yet.' + NO_MODEL_WHERE;
}

// Asks before replacing, unless there is nothing to replace or the caller is silent.
async function mayReplace(question, silent) {
  if (silent || !S.project.surfaces.length) return true;
  return D.ask(ASK_TEXT, { title: question, yes: 'Replace', no: 'Cancel' });
}

// Puts the detected surfaces in place with the default theme's scenes: the draft first, then one undo step.
async function commit(surfaces, mode) {
  const draft = await shows.writeDraft();
  if (draft === 'failed') {
    throw new Error('The current show could not be saved to the show library first (see the log), so nothing ' +
      'was replaced.');
  }
  const next = { surfaces, scenes: [], playlist: Object.assign({}, S.project.playlist) };
  P.applyTheme(next, THEME);
  if (S.ready) A.takeSnapshot();
  if (mode) tabs.setMode(mode);
  S.project.playlist = next.playlist;
  A.replaceShow(next.surfaces, next.scenes);
  if (S.ready) A.takeSnapshot();
  tapGrid = null;
}

function counts(list) {
  const by = new Map();
  for (const s of list) by.set(s.cls, (by.get(s.cls) || 0) + 1);
  return Array.from(by, ([k, n]) => n + ' ' + k).join(', ');
}

const onWhat = () => (SEG.backend === 'webgpu' ? 'on the GPU' : 'on the CPU');

// The start and end both detections share: one at a time, a picture first, the question, the busy flag, and the
// failure reported in the panel's info line and the log. body(picture, say) does the work and commits.
async function detection(how, opts, body) {
  const info = D.$(how.info);
  const say = (t) => { info.textContent = t; A.status(t); };
  if (running) { say('Detection is already running.'); return false; }
  if (!S.picture) {
    log('ERROR ' + how.noPicture);
    say(how.noPicture);
    return false;
  }
  const missing = await modelMissing(how.what);
  if (missing) {
    log('NOTE ' + how.label + ': ' + missing);
    say(missing);
    return false;
  }
  if (!(await mayReplace(how.question, opts && opts.silent))) {
    say('Detection cancelled: nothing was changed.');
    return false;
  }
  setBusy(true);
  try {
    return await body(S.picture, say);
  } catch (e) {
    const text = sentence(e);
    log((e && e.noModel ? 'NOTE ' : 'ERROR ') + how.label + ': ' + text);
    say(how.failed + text);
    return false;
  } finally {
    setBusy(false);
    // The model list shows which backend the surface model last ran on.
    models.refresh().catch(() => {});
  }
}

function unchanged(picture) {
  if (S.picture !== picture) throw new Error('The picture changed while detecting; nothing was replaced.');
}

// ---- House detection -----------------------------------------------------------------------------------------

const HOUSE = {
  info: 'segInfo', label: 'house detection', what: 'House detection', failed: 'House detection failed: ',
  noPicture: 'Load a photo or capture a webcam picture first (step 2).',
  question: 'Replace the current surfaces with AI results?',
};

export function detectHouse(opts) {
  return detection(HOUSE, opts, async (picture, say) => {
    await SEG.load(modelKey(), say);
    const { src, brightened } = detectionCanvas(picture, brightness(picture));
    const grid = await SEG.segment(src, detail(), say);
    const found = SEG.houseOrder(SEG.extractSurfaces(grid, aspectOf(picture)));
    if (!found.length) {
      say('The AI did not find any surfaces. Try a clearer photo or higher detail, or draw them by hand.');
      return false;
    }
    unchanged(picture);
    await commit(found, null);
    const text = 'Found ' + found.length + ' surfaces (' + counts(found) + ') ' + onWhat() +
      (brightened ? ' on a brightened copy of the dark picture' : '') + '. Fix any mistakes by hand.';
    log(text);
    say(text);
    return true;
  });
}

// ---- Room detection ------------------------------------------------------------------------------------------

const ROOM = {
  info: 'roomInfo', label: 'room detection', what: 'Room detection', failed: 'Room detection failed: ',
  noPicture: 'Load a photo or capture a webcam picture of the room first (step 2).',
  question: 'Replace the current surfaces with the AI room objects?',
};

export function detectRoom(opts) {
  return detection(ROOM, opts, async (picture, say) => {
    const level = brightness(picture);
    let dark = '';
    if (level < 40) {
      dark = 'Room picture is very dark: lights on + retake gives much better detection';
      log('WARN ' + dark + ' (brightness ' + Math.round(level) + ').');
      say(dark + '.');
    }
    await SEG.load(modelKey(), say);
    const { src, brightened } = detectionCanvas(picture, level);
    const grid = await SEG.segment(src, detail(), say);
    const found = SEG.roomOrder(SEG.extractRoom(grid, aspectOf(picture)) || []);
    if (!found.length) {
      say('The AI found no room objects. Try a brighter photo or add rectangles by hand.');
      return false;
    }
    unchanged(picture);
    await commit(found, 'room');
    const text = 'Found ' + found.length + ' room objects (' + counts(found) + ') with local AI ' + onWhat() +
      (brightened ? ', on a brightened copy of the dark picture' : '') + '. Fix any mistakes by hand.' +
      (dark ? ' ' + dark + '.' : '');
    log(text);
    say(text);
    return true;
  });
}

// ---- Tap to select ---------------------------------------------------------------------------------------------

function wandPick(pt, picture) {
  return SEG.wandSurface(picture, pt[0], pt[1], Number(D.$('wandTol').value) || 36, aspectOf(picture));
}

async function aiPick(pt, picture) {
  if (running) throw new Error('Detection is running; tap again when it has finished.');
  try {
    await SEG.load(modelKey(), (t) => A.status(t));
  } catch (e) {
    if (!e || !e.noModel) throw e;
    if (!wandNoted) {
      wandNoted = true;
      log('NOTE tap select: ' + sentence(e) + ' Tap to select uses the colour wand instead.');
    }
    return wandPick(pt, picture);
  }
  // The grid of the last tap is reused while the same picture is shown.
  if (!tapGrid || tapGrid.picture !== picture) {
    tapGrid = { picture, grid: await SEG.segment(picture, TAP_LONG_SIDE, (t) => A.status(t)) };
  }
  return SEG.pickSurface(tapGrid.grid, pt[0], pt[1], aspectOf(picture), S.project.mode === 'room');
}

function toggleTap(mode) {
  const next = S.tapMode === mode ? null : mode;
  E.setTapMode(next);
  D.$('tapAI').classList.toggle('on', next === 'ai');
  D.$('tapWand').classList.toggle('on', next === 'wand');
  const info = D.$('tapInfo');
  if (next === 'ai') info.textContent = 'Tap an object on the picture to add it as a surface.';
  else if (next === 'wand') info.textContent = 'Tap a patch of colour on the picture to add it as a surface.';
  else info.textContent = 'Tap mode off.';
}

// ---- Panels ----------------------------------------------------------------------------------------------------

export function wire() {
  const tol = D.slider('Wand tolerance', { min: 8, max: 90, step: 1, value: 36, id: 'wandTol',
    fmt: (v) => String(Math.round(v)) }, () => {});
  const tap = el('div', { id: 'tapBox' },
    el('div', { class: 'sub', text: 'Tap to select' }),
    el('div', { class: 'btns' },
      el('button', { id: 'tapAI', text: 'Tap to select (AI)', on: { click: () => toggleTap('ai') } }),
      el('button', { id: 'tapWand', text: 'Magic wand', on: { click: () => toggleTap('wand') } })),
    tol,
    el('div', { id: 'tapInfo', class: 'info' }));
  D.append(panels.body('4. AI auto-detect surfaces'), [
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Model' }),
      D.select(Object.entries(SEG.MODELS).map(([k, m]) => ({ value: k, label: m.name })), 'b0', null,
        { id: 'segModel' })),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Detail' }),
      D.select(DETAIL.map(([v, l]) => ({ value: v, label: l })), '768', null, { id: 'segDetail' })),
    el('div', { class: 'btns' }, el('button', { id: 'segDetect', class: 'primary', text: 'Detect surfaces (AI)',
      on: { click: () => detectHouse() } })),
    el('div', { id: 'segInfo', class: 'info' }),
    tap]);
  D.append(panels.body('4. Room objects (AI)'), [
    el('div', { class: 'btns' }, el('button', { id: 'roomDetect', class: 'primary', text: 'Detect room objects (AI)',
      on: { click: () => detectRoom() } })),
    el('div', { id: 'roomInfo', class: 'info' })]);
  // One tap block, shown in whichever detection panel the tab shows.
  A.on('mode', (mode) => {
    D.append(panels.body(mode === 'room' ? '4. Room objects (AI)' : '4. AI auto-detect surfaces'), [tap]);
  });
  A.on('project', () => { tapGrid = null; });
  E.usePickers({ ai: aiPick, wand: wandPick });
}

export const busy = () => running;
