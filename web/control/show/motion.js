// control/show/motion.js: webcam motion sensing, the scare scene it triggers, and the sensing record published to
// the projector every 100 ms.
//
// The camera looks at the house the projector lights, so most change it sees is the show's own light. Frames are
// compared only when nothing of the show itself is changing: no calibration or check, no pattern waiting for its
// acknowledgement, no scare playing or just ended, no crossfade, scene cut, blackout switch, flash or moment in the
// last second. Within a frame the mean is removed, so a change of the whole picture's brightness is not motion, and
// a change over more than half the picture is taken for a change of light, not a person.
import * as messages from '../../link/messages.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as panels from '../core/panels.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as align from '../calibrate/align.js';
import * as audio from './audio.js';
import { W, H, greyOf, detector, lightState, numIn } from './motion-sense.js';

export { W, H, greyOf, detector, lightState, numIn };

const SCARE_SETTLE_MS = 2500;
const LIGHT_SETTLE_MS = 1000;
const METER_KEEP = 150;

const REACTIVE = 'Reactive: motion, sound, music (new)';
const S = A.state;
const { el } = D;

const det = detector();
// The motion levels of the last 15 s, newest last (the meter in the panel draws them).
export const meter = [];
let lastScareAt = -Infinity;
// Scares played this session.
export let scares = 0;
let lastSig = '';
let sigAt = 0;
let canvas = null, ctx2d = null;
let camNote = '';

const cam = () => document.getElementById('cam');
export function webcamRunning() {
  const v = cam();
  const st = v && v.srcObject;
  return !!(st && st.getVideoTracks && st.getVideoTracks().some((t) => t.readyState === 'live') && v.readyState >= 2);
}

function settings() { return S.project.motion || (S.project.motion = {}); }

// ---- Scare ----
function scareScene() { return S.project.scenes.findIndex((sc) => sc && sc.scare); }

export function triggerScare(force) {
  const m = settings();
  const now = Date.now();
  const cooldown = numIn(m.cooldown, 3, 600, 20) * 1000;
  if (!force && (!m.scare || now - lastScareAt < cooldown || S.live.scareUntil > now)) return false;
  const idx = scareScene();
  if (idx < 0) {
    if (force) {
      A.status('No scare scene yet. Build scenes with "Living house + scare scene" ticked, or tick the scare box ' +
        'on a scene.');
    }
    return false;
  }
  scares++;
  lastScareAt = now;
  S.live.scareIndex = idx;
  S.live.scareUntil = now + numIn(m.scareSec, 2, 60, 8) * 1000;
  A.publishLive();
  A.emit('live');
  A.log('Motion seen: playing scare scene "' + S.project.scenes[idx].name + '"');
  const c = document.getElementById('scareCount');
  if (c) c.textContent = 'Scares played this session: ' + scares;
  return true;
}

// ---- Sensing ----
function quietReason(now) {
  const m = settings();
  if (!m.enabled) return 'off';
  if (!webcamRunning()) return 'nocam';
  const j = S.jobs;
  if (j.calibrating || j.tracking || j.autoSetup || j.autoAdv || j.verify) return 'job';
  if (projectorWindow.patternPending()) return 'pattern';
  if (S.live.scareUntil && now < S.live.scareUntil + SCARE_SETTLE_MS) return 'scare';
  const light = lightState(S.project, A.liveForProjector(), now, audio.beatT);
  if (light.sig !== lastSig) { lastSig = light.sig; sigAt = now; }
  if (light.busy || now - sigAt < LIGHT_SETTLE_MS) return 'light';
  return '';
}

function frame() {
  if (!canvas) {
    canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    ctx2d = canvas.getContext('2d', { willReadFrequently: true });
  }
  ctx2d.drawImage(cam(), 0, 0, W, H);
  return greyOf(ctx2d.getImageData(0, 0, W, H).data);
}

function tick() {
  const now = Date.now();
  let level = 0;
  const why = quietReason(now);
  if (why) det.reset();
  else {
    try {
      const r = det.step(frame(), numIn(settings().sens, 0.05, 1, 0.5));
      level = r.level;
      if (r.fire) {
        S.sense.m = { x: r.x, y: r.y, s: Math.max(0.35, r.level), t: now };
        triggerScare(false);
      }
    } catch (e) {
      det.reset();
    }
  }
  meter.push(level);
  if (meter.length > METER_KEEP) meter.shift();
  drawMeter(why);
  S.sense.a = audio.level;
  S.sense.b = audio.bands.slice(0, 3);
  S.sense.bt = audio.beatT;
  A.send(messages.type.sense, S.sense);
}

function drawMeter(why) {
  const c = document.getElementById('motionMeter');
  if (!c) return;
  const g = c.getContext('2d');
  g.fillStyle = '#0b0d12';
  g.fillRect(0, 0, c.width, c.height);
  g.strokeStyle = '#ff7a00';
  g.lineWidth = 1.5;
  g.beginPath();
  meter.forEach((v, i) => {
    const x = (i / (METER_KEEP - 1)) * c.width, y = c.height - 2 - v * (c.height - 4);
    if (i) g.lineTo(x, y); else g.moveTo(x, y);
  });
  g.stroke();
  g.fillStyle = '#aab';
  g.font = '10px sans-serif';
  g.fillText(why === 'off' ? 'motion watching is off' : why === 'nocam' ? 'start the webcam (step 2)' : 'motion level',
    4, 11);
}

// ---- Webcam ----
// Starts the `cam` element on the chosen webcam when no other panel has; a refusal or a camera lost later gives
// a sentence in the status line and the show runs on without motion. Answers whether the webcam runs; when not,
// cameraNote() has the sentence.
export async function startWebcam() {
  if (webcamRunning()) return true;
  const sel = document.getElementById('camSel');
  const id = sel && sel.value ? sel.value : null;
  try {
    // The calibration's camera rig owns the camera: its start tries and log lines apply here too.
    const v = cam();
    await align.rig.start(id);
    const stream = align.rig.stream;
    for (const t of stream.getVideoTracks()) {
      t.addEventListener('ended', () => {
        if (v.srcObject !== stream) return;
        v.srcObject = null;
        camLost('The webcam stopped (unplugged or its permission withdrawn): motion scares are off until it is ' +
          'started again. The show runs on.');
      });
    }
    camNote = '';
    A.log('Webcam on for motion watching');
    return true;
  } catch (e) {
    // The rig's error says which trouble it was (no camera, refused, busy) in a sentence of its own.
    camLost(e && e.kind === 'refused' ? 'The webcam was refused permission: the show runs on without motion scares.'
      : (e && e.message ? e.message : String(e)) + ' The show runs on without motion scares.');
    return false;
  }
}

// Why the webcam is not watching (the last refusal or loss), or ''.
export const cameraNote = () => camNote;

function camLost(sentence) {
  camNote = sentence;
  det.reset();
  A.log('WARN ' + sentence);
  A.status(sentence);
  const info = document.getElementById('motionInfo');
  if (info) info.textContent = sentence;
}

// ---- Panel ----
function panel() {
  const m = settings();
  const watch = D.check('Watch for motion', m.enabled, (on) => {
    settings().enabled = on;
    if (on && !webcamRunning()) {
      const t = 'Start the webcam in step 2 so it can watch for movement.';
      D.$('motionInfo').textContent = t;
      A.status(t);
    }
    A.changed('motion');
  }, { id: 'mEnabled' });
  const play = D.check('Play scare scene', m.scare !== false, (on) => { settings().scare = on; A.changed('motion'); },
    { id: 'mScare' });
  const sens = D.slider('Sensitivity', { min: 0.05, max: 1, step: 0.05, value: numIn(m.sens, 0.05, 1, 0.5),
    id: 'mSens' }, (v) => { settings().sens = v; A.changed('motion'); });
  const lasts = el('input', { type: 'number', id: 'mLasts', min: 2, max: 60, class: 'num' });
  lasts.value = String(numIn(m.scareSec, 2, 60, 8));
  lasts.addEventListener('change', () => {
    settings().scareSec = numIn(lasts.value, 2, 60, 8);
    lasts.value = String(settings().scareSec);
    A.changed('motion');
  });
  const wait = el('input', { type: 'number', id: 'mWait', min: 3, max: 600, class: 'num' });
  wait.value = String(numIn(m.cooldown, 3, 600, 20));
  wait.addEventListener('change', () => {
    settings().cooldown = numIn(wait.value, 3, 600, 20);
    wait.value = String(settings().cooldown);
    A.changed('motion');
  });
  return el('div', { id: 'motionBox' },
    el('div', { class: 'sub', text: 'Motion scares' }),
    watch, play, sens,
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Scare lasts' }), lasts, ' s'),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'wait' }), wait, ' s before next'),
    el('div', { class: 'btns small' },
      el('button', { id: 'camStart', text: 'Start webcam', on: { click: () => startWebcam() } }),
      el('button', { id: 'testScare', text: 'Test scare now', on: { click: () => triggerScare(true) } })),
    el('canvas', { id: 'motionMeter', width: 300, height: 48, class: 'meter' }),
    el('div', { id: 'scareCount', class: 'info', text: 'Scares played this session: 0' }),
    el('div', { id: 'motionInfo', class: 'info', text: camNote }));
}

function refresh() {
  const m = settings();
  const set = (id, v) => { const e = document.getElementById(id); if (e) e.checked = v; };
  set('mEnabled', !!m.enabled);
  set('mScare', m.scare !== false);
  const s = document.getElementById('mSens');
  if (s) s.closest('.row').set(numIn(m.sens, 0.05, 1, 0.5));
  const l = document.getElementById('mLasts');
  if (l) l.value = String(numIn(m.scareSec, 2, 60, 8));
  const w = document.getElementById('mWait');
  if (w) w.value = String(numIn(m.cooldown, 3, 600, 20));
}

export function wire(ctx) {
  S.sense = { m: { x: 0.5, y: 0.5, s: 0, t: 0 }, a: 0, b: [0, 0, 0], bt: 0 };
  ctx.onReady(() => {
    panels.body(REACTIVE).appendChild(panel());
    A.on('project', refresh);
    A.on('refresh', refresh);
    setInterval(tick, 100);
  });
}
