// control/calibrate/align.js: the control window's alignment flows: the webcam and the phone as camera, the camera
// picture under a white screen, the auto-calibration with its residual picture, the projector size check and manual
// four-corner alignment, and the panel that offers them with the saved alignments (alignments.js) and the fits
// beyond the wall mapping (surface-fit.js).
//
// The phone link (phone/phone.js) hands its picture stream to the camera rig through phoneCamera.
import * as frame from '../../projection/frame.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as jobs from '../core/jobs.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as picture from '../edit/picture.js';
import * as C from './calib.js';
import { Rig } from './rig.js';
import * as alignments from './alignments.js';
import * as surfaceFit from './surface-fit.js';

export { saveAlignment, restoreAlignment, deleteAlignment } from './alignments.js';
export { calibrateSurface, surfaceUsesWall, refitWall } from './surface-fit.js';

const S = A.state;
const { el } = D;
const msg = (e) => (e && e.message ? e.message : String(e));
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);

// The page's camera rig (made when the panel is wired); motion sensing reaches the camera through it too.
export let rig = null;

const W = {
  firstPicture: true,     // the long white-screen settle happens once per page life
  sizeWarn: false,
  sizeAsked: false,
  last: null,             // the last calibration result, for the residual picture
  phone: { isCamera: false },
};

// The last calibration result, for the residual picture.
export const last = () => W.last;

export const line = (id, text, colour) => {
  const e = document.getElementById(id);
  if (!e) return;
  e.textContent = text;
  e.style.color = colour || '';
};
export const projSize = () => {
  const h = projectorWindow.hello();
  return h ? [h.w, h.h] : [1920, 1080];
};
const pairsOf = () => (Array.isArray(S.project.map.pairs) ? S.project.map.pairs : []);

// A job's steps call this; while the run is busy the preview slows and motion sensing pauses (they read the flag).
export function busy(on) { jobs.set('calibrating', on); }

// After any change of the mapping: new masks everywhere, the projector told, the working copy saved.
export function afterMapChange() {
  frame.bumpMap();
  A.publishAll();
  A.changed('map');
  A.emit('refresh');
}

// ---- Webcam ----------------------------------------------------------------------------------------------------------

async function refreshCameras() {
  const sel = D.$('camSel');
  const list = await rig.devices();
  const running = rig.track() && rig.track().getSettings ? rig.track().getSettings().deviceId : '';
  D.fill(sel, list.map((d, i) => el('option', { value: d.deviceId, text: d.label || 'Camera ' + (i + 1) })));
  if (running && list.some((d) => d.deviceId === running)) sel.value = running;
}

export async function startWebcam() {
  try {
    const r = await rig.start(D.$('camSel').value || null);
    await refreshCameras();
    D.$('camStart2').textContent = 'Restart webcam';
    line('camInfo', 'Webcam running ' + r.w + 'x' + r.h);
    W.phone.isCamera = false;
    A.emit('camera');
    return true;
  } catch (e) {
    // No camera, a refused permission and a busy camera are ordinary situations with a sentence of their own
    // (what to do next), not faults to report.
    W.camTrouble = e && e.kind ? e.kind : 'other';
    const known = W.camTrouble !== 'other';
    A.log((known ? 'WARN webcam: ' : 'ERROR webcam: ') + msg(e));
    line('camInfo', msg(e), known ? '' : '#f66');
    return false;
  }
}

// The plain sentence for a step that needs the webcam while none runs (not an error: many people have no webcam,
// and manual alignment needs none).
async function needsWebcam(what) {
  const none = W.camTrouble === 'none' || !(await rig.devices()).length;
  return none ? 'No webcam found, so ' + what + ' cannot run. Connect a webcam and press Start webcam in step 2, ' +
    'or use Manual photo alignment (no webcam needed).'
    : what[0].toUpperCase() + what.slice(1) + ' needs the webcam: press Start webcam in step 2 first. No webcam? ' +
    'Use Manual photo alignment.';
}

// ---- The camera picture -------------------------------------------------------------------------------------------------

function settleSec() {
  const v = Number(D.$('settleSec').value);
  return Number.isFinite(v) ? Math.min(40, Math.max(0, v)) : 15;
}

export async function takePicture() {
  if (!rig.live()) {
    const e = new Error(await needsWebcam('the webcam picture'));
    e.plain = true;
    throw e;
  }
  let lit = false;
  if (projectorWindow.hello()) {
    try {
      await projectorWindow.patternRetry({ kind: 'white' });
      lit = true;
      const s = W.firstPicture ? settleSec() : 1;
      if (W.firstPicture && s > 2) {
        A.log('White screen for ' + s + ' s so the webcam can settle its exposure and white balance...');
        for (let k = s; k > 0; k--) {
          jobs.check();
          line('calInfo', 'Letting the webcam settle on the white screen: ' + k + ' s (first picture only)');
          await sleep(1000);
          await rig.frames(1);
        }
      } else await sleep(800);
      W.firstPicture = false;
    } catch (e) {
      if (msg(e) === 'Stopped by you') throw e;
      A.log('WARN could not show the bright background: ' + msg(e));
    }
  }
  await rig.frames(3);
  const snap = rig.snapshotCanvas(1920);
  await projectorWindow.pattern(null);
  picture.set(snap, 'camera');
  S.project.scene.lit = lit;
  A.log(lit ? 'Room picture taken with a bright projector background.'
    : 'Room picture taken (projector window not open, so no bright background).');
  return snap;
}

export async function useWebcamPicture() {
  // A calibration shows its own patterns and takes its own pictures: a white screen and a new room picture in the
  // middle of it would spoil both.
  if (S.jobs.calibrating) {
    line('calInfo', 'A calibration is running; take the picture when it has finished.', '#f66');
    return false;
  }
  try {
    await takePicture();
    if (pairsOf().length >= 4) { S.project.map.mode = 'camera'; frame.bumpMap(); A.publishAll(); }
    A.changed('picture');
    return true;
  } catch (e) {
    A.log((e.plain ? '' : 'ERROR camera picture: ') + msg(e));
    line(e.plain ? 'camInfo' : 'calInfo', msg(e), e.plain ? '' : '#f66');
    return false;
  }
}

// ---- Auto-calibration ---------------------------------------------------------------------------------------------------

function dotsLine(res) {
  const missed = res.missed && res.missed.length ? res.missed.map((i) => '#' + i).join(', ') : 'none';
  let t = 'Dots seen ' + res.seen + '/' + res.total + ', kept ' + (res.ok ? res.pairs.length : 0) + ', rejected ' +
    (res.ok ? res.rejected : 0) + '.' + (res.ok ? ' Worst dot #' + res.worstI + ': ' + f1(res.worst) + ' px.' : '') +
    ' Missed: ' + missed + ' (retried once).';
  if (res.ok) {
    t += ' Residuals (px): ' + res.residuals.map((r) => '#' + r.i + ' ' + f1(r.err) + (r.used ? '' : ' out')).join(', ');
  }
  return t;
}

function drawResidualPicture(res) {
  const c = document.getElementById('calResid');
  if (!c) return;
  if (!res || !res.ok) { c.hidden = true; return; }
  const pic = S.picture;
  const w = 480, h = Math.round(w * (S.project.scene.h || 9) / (S.project.scene.w || 16));
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#111';
  g.fillRect(0, 0, w, h);
  if (pic) { g.globalAlpha = 0.6; g.drawImage(pic, 0, 0, w, h); g.globalAlpha = 1; }
  C.drawResiduals(g, w, h, res, res.H);
  c.hidden = false;
}

export const PROJECT_CHANGED = 'The project changed during the calibration; nothing was changed.';

export async function autoCalibrate() {
  if (S.jobs.calibrating) return null;
  if (!rig.live()) {
    const why = await needsWebcam('auto-calibration');
    A.log(why);
    line('calInfo', why);
    return null;
  }
  if (!projectorWindow.hello()) {
    A.log('ERROR Open the projector window first (step 1).');
    line('calInfo', 'Open the projector window first (step 1).', '#f66');
    return null;
  }
  busy(true);
  D.$('calRun').disabled = true;
  let locked = false;
  let res = null;
  try {
    const sc = S.project.scene;
    if (!sc.image || sc.source !== 'camera' || (!sc.lit && projectorWindow.hello())) await takePicture();
    const fine = D.$('calFine').checked, multi = D.$('calMulti').checked;
    alignments.saveAlignment('Before auto-calibration');
    if (D.$('calLock').checked) locked = await rig.lockExposure();
    const size = projSize();
    const show = (t) => { line('calInfo', t); jobs.setDetail(t); };
    // The map is replaced only when the run succeeds; a failed or stopped run leaves it exactly as it was.
    const pattern = (p) => (p ? projectorWindow.patternRetry(p) : (jobs.check(), projectorWindow.pattern(null)));
    // The run takes about a minute; the user may open another project or a demo meanwhile. Its result belongs to
    // the project it measured for, so it is adopted only while that project is still the open one.
    const project = S.project;
    res = await C.run(rig, pattern, size, show, { grid: fine ? C.makeGrid(5, 4) : C.GRID, multi, log: (l) => A.log(l) });
    if (S.project !== project) {
      line('calInfo', PROJECT_CHANGED, '#f66');
      A.log('WARN calibration: ' + PROJECT_CHANGED);
      return null;
    }
    if (res.ok) C.adopt(project, res, size);
    line('calDots', dotsLine(res));
    W.last = res;
    drawResidualPicture(res);
    if (!res.ok) {
      line('calInfo', 'Calibration failed. ' + res.reason, '#f66');
      A.log('ERROR calibration failed: ' + res.reason);
      return res;
    }
    W.sizeWarn = false;
    line('sizeWarn', '');
    afterMapChange();
    alignments.saveAlignment('Auto-calibrated, ' + res.pairs.length + ' dots');
    const o = C.orientation(res.pairs);
    if (o) A.log(o.line);
    line('calInfo', 'Calibrated. ' + res.pairs.length + ' of ' + res.total + ' dots matched, error ' + f1(res.rms) +
      ' projector pixels.' + (res.held ? ' Check on ' + res.held.n + ' unseen dots: ' + f1(res.held.rms) + ' px.' : ''),
      '#5d5');
    A.hideBanner();
    return res;
  } catch (e) {
    A.log('ERROR calibration: ' + msg(e));
    line('calInfo', msg(e), '#f66');
    return null;
  } finally {
    if (locked) await rig.unlockExposure();
    try { await projectorWindow.pattern(null); } catch (e) { /* clearing needs no answer */ }
    busy(false);
    D.$('calRun').disabled = false;
    A.emit('refresh');
  }
}

// ---- Projector size check -----------------------------------------------------------------------------------------------

// On every hello (the `projector-size` event). `before` is the projector size the project held before this hello
// (projRes already holds the new one): a calibration without calRes was made at that size.
export function checkSize(before) {
  const map = S.project.map;
  const h = projectorWindow.hello();
  if (!h || map.mode !== 'camera' || !pairsOf().length) return;
  if (!Array.isArray(map.calRes)) {
    const prev = Array.isArray(before) && before.length >= 2 ? before.slice(0, 2) : null;
    map.calRes = prev ? prev.slice() : [h.w, h.h];
    if (prev) A.log('Calibration from an older version: assuming it was made at ' + prev[0] + 'x' + prev[1] + '.');
    A.changed('map');
  }
  const [cw, ch] = map.calRes;
  const dw = Math.abs(h.w - cw) / cw * 100, dh = Math.abs(h.h - ch) / ch * 100;
  if (dw > 1 || dh > 1) {
    W.sizeWarn = true;
    A.log('WARN projector window is ' + h.w + 'x' + h.h + ' but the calibration was made at ' + cw + 'x' + ch + ' (' +
      dw.toFixed(1) + '% / ' + dh.toFixed(1) + '% different). The picture may be shifted or stretched on the wall.');
    const box = document.getElementById('sizeWarn');
    if (box) {
      D.fill(box, el('b', { text: 'Window size changed:', style: { color: '#f66' } }), ' calibrated at ' + cw + 'x' + ch +
        ', now ' + h.w + 'x' + h.h + '. Make the projector window fullscreen again (F11) or recalibrate.');
    }
    if (!W.sizeAsked) {
      W.sizeAsked = true;
      // The in-page dialog waits for an answer without holding anything up: the show keeps running meanwhile.
      setTimeout(async () => {
        const yes = await D.ask('The projector window is ' + h.w + 'x' + h.h + ' but your alignment was made at ' + cw +
          'x' + ch + ', so the picture will be off on the wall.\n\nRecalibrate now? (about a minute, the projector ' +
          'shows test patterns)', { yes: 'Recalibrate', no: 'Not now' });
        if (yes) autoCalibrate();
      }, 1500);
    }
  } else if (W.sizeWarn) {
    W.sizeWarn = false;
    W.sizeAsked = false;
    line('sizeWarn', '');
    A.log('Projector window is back to ' + h.w + 'x' + h.h + ', matches the calibration.');
  }
}

// ---- Manual alignment -------------------------------------------------------------------------------------------------------

export function toggleManual() {
  const b = D.$('calManual');
  if (!S.live.align) {
    S.project.map.mode = 'manual';
    S.live.align = { opacity: 0.6 };
    const v = document.getElementById('vProj');
    if (v) v.click();
    frame.bumpMap();
    A.publishLive();
    A.publishProject();
    line('calInfo', 'Drag the 4 yellow corners in the Projector view until the projected picture lines up with the ' +
      'real house, then click Manual alignment again to finish.');
    b.textContent = 'Finish alignment';
  } else {
    S.live.align = null;
    b.textContent = 'Manual photo alignment';
    A.publishAll();
    A.changed('map');
  }
  A.emit('layout');
}

// ---- Phone as camera ----------------------------------------------------------------------------------------------
// The phone link (phone/phone.js) owns starting the link and its picture; it hands its stream to the rig here.

export async function phoneCamera(stream, label) {
  await rig.useCanvasStream(stream, label);
  W.phone.isCamera = true;
  D.$('camPic').disabled = false;
  A.emit('camera');
}

// The phone link stopped: when the phone is still the camera, the rig lets its stream go, so calibration and
// motion watching see no camera (and say so) instead of the last phone picture for ever.
export function phoneCameraStopped() {
  if (!W.phone.isCamera) return;
  W.phone.isCamera = false;
  rig.stop();
  line('camInfo', 'Phone camera stopped: start the webcam or the phone link again');
  A.log('Phone camera stopped with the phone link');
  A.emit('camera');
}

// ---- Panel -------------------------------------------------------------------------------------------------------------------

function build() {
  const settle = el('input', { type: 'number', id: 'settleSec', min: 0, max: 40, class: 'num',
    title: 'How long the first webcam picture waits on the white screen' });
  settle.value = '15';
  D.fill(D.$('camBox'),
    el('div', { class: 'btns' },
      el('button', { id: 'camStart2', text: 'Start webcam', on: { click: startWebcam } }),
      el('button', { id: 'camPic', text: 'Use webcam picture as the room picture', on: { click: useWebcamPicture } })),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'White screen settle' }), settle, ' s'),
    el('div', { id: 'camInfo', class: 'info' }));
  const box = (id, label, on) => D.check(label, on, () => {}, { id });
  D.fill(D.$('calBox'),
    el('div', { class: 'btns' },
      el('button', { id: 'calRun', class: 'primary', text: 'Auto-calibrate with webcam', on: { click: autoCalibrate } }),
      el('button', { id: 'calManual', text: 'Manual photo alignment', on: { click: toggleManual } })),
    box('calFine', 'Fine grid (20 dots)', false),
    box('calMulti', 'Multi-pass (corners, edges, self-check)', true),
    box('calLock', 'Lock camera exposure', true),
    D.check('Per-object fit', S.project.map.local !== false, (on) => {
      S.project.map.local = on; frame.bumpMap(); A.changed('map');
    }, { id: 'localfit' }),
    el('div', { id: 'calInfo', class: 'info' }),
    el('div', { id: 'sizeWarn', class: 'info' }),
    el('div', { id: 'calDots', class: 'info small' }),
    el('canvas', { id: 'calResid', hidden: true, class: 'resid', title: 'Each dot: where the mapping expects it ' +
      '(ring) and where the camera saw it (arrow tip)' }),
    el('div', { class: 'btns small' },
      el('button', { id: 'calSurf', text: 'Calibrate this surface', on: { click: surfaceFit.calibrateSurface } }),
      el('button', { id: 'calSurfReset', text: 'Use wall mapping', on: { click: surfaceFit.surfaceUsesWall } })),
    el('div', { id: 'surfCal', class: 'info' }),
    el('div', { class: 'sub', text: 'Saved alignments' }),
    el('div', { class: 'btns small' },
      el('button', { id: 'alignSave', text: 'Save this alignment', on: { click: alignments.askSaveAlignment } })),
    el('div', { id: 'alignList' }));
  alignments.drawHistory();
}

export function wire() {
  rig = new Rig(D.$('cam'), { log: (l) => A.log(l) });
  build();
  rig.devices().then((list) => {
    if (list.length) {
      D.fill(D.$('camSel'), list.map((d, i) => el('option', { value: d.deviceId, text: d.label || 'Camera ' + (i + 1) })));
    }
  });
  A.on('project', () => {
    alignments.drawHistory();
    const lf = document.getElementById('localfit');
    if (lf) lf.checked = S.project.map.local !== false;
  });
  A.on('projector-size', (e) => {
    try { checkSize(e && e.before); } catch (e) { A.log('ERROR calibration size check: ' + e.message); }
  });
}
