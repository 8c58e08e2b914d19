// control/desktop/projector-window.js: the control window's side of the projector window: the display list, opening and closing the window, its hello, heartbeat and frame rate, the pattern handshake and the
// watchdog that reopens a window that died or stopped drawing.
//
// A calibration made for another size must be checked when the size changes: the `projector-size` event of the
// control window says so, before the new size is published (the calibration panel listens).
import * as N from '../../link/net.js';
import * as HOST from '../../link/host.js';
import * as MSG from '../../link/messages.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as jobs from '../core/jobs.js';

const S = A.state;
const { el } = D;

export const state = {
  hello: null,          // {w, h, gpu} of the open window, or null
  helloAt: 0,
  gpu: '',
  fps: null,
  beat: null,           // {t, f, lost} of the last heartbeat
  wanted: false,
  openedAt: 0,
  lastProgress: 0,      // when the frame count last moved
  displays: [],
  lastDisplay: null,    // {x, y, w, h, index} of the display used last
  reopens: [],          // times of automatic reopens within the last 300 s
  pausedNoted: false,
  quietNote: 0,         // last heartbeat before a quiet spell that was noted in the log (0: none)
  fpsSamples: [],
};

const W = state;

// ---- Status ----------------------------------------------------------------------------------------------------------

export function info() {
  const line = document.getElementById('outInfo');
  if (!line) return;
  if (!W.hello) {
    if (!W.wanted) line.textContent = 'Projector window: not open';
    return;
  }
  // The hub replays the last hello of a window that may have gone since: only heartbeats say it is there.
  const t = Date.now();
  const silent = t - W.helloAt > 8000 && !(W.beat && t - W.beat.t < 8000);
  line.textContent = 'Projector window: ' + (silent ? 'not answering (last known ' : 'open ') + W.hello.w + ' x ' +
    W.hello.h + (silent ? ')' : (W.fps != null ? ', ' + W.fps + ' fps' + rateNote() : '') + (W.gpu ? ', ' + W.gpu : ''));
}

// What the projector aims at when it is not the usual 30, and the frames it dropped in its last report.
function rateNote() {
  const parts = [];
  if (W.fpsTarget != null && W.fpsTarget !== 30) parts.push('of ' + W.fpsTarget);
  if (W.dropped > 0) parts.push(W.dropped + ' dropped');
  return parts.length ? ' (' + parts.join(', ') + ')' : '';
}

export function health() {
  const t = Date.now();
  const fresh = W.beat && t - W.beat.t < 8000;
  let projector = 'not open';
  if (fresh) projector = W.beat.lost ? 'GPU lost, recovering' : 'ok';
  else if (W.wanted) projector = 'no signal';
  return { projector, projectorOk: projector === 'ok', fps: beatFps(), lost: !!(W.beat && W.beat.lost),
    reopens: W.reopens.length, gpu: W.gpu };
}

// Frame-loop calls per second from heartbeats sampled at least 2.5 s apart.
function beatFps() {
  const s = W.fpsSamples;
  if (s.length < 2) return W.fps;
  const a = s[0], b = s[s.length - 1];
  return b.t > a.t ? Math.round(((b.f - a.f) * 1000) / (b.t - a.t)) : W.fps;
}

// ---- Messages from the projector --------------------------------------------------------------------------------------

function onHello(data) {
  // The hub replays the last hello as soon as the page subscribes, usually before the working copy is open: it is
  // applied (size kept in the opened project, all published) once the project is in place.
  if (!S.placed) { W.earlyHello = { data }; return; }
  if (!data) {
    W.hello = null;
    info();
    A.emit('projector');
    return;
  }
  const w = Number(data.w), h = Number(data.h);
  if (!(w > 0 && h > 0)) return;
  if (data.gpu) W.gpu = String(data.gpu);
  W.hello = { w, h, gpu: W.gpu };
  W.helloAt = Date.now();
  A.log('Projector window connected ' + w + ' x ' + h + (W.gpu ? ' (' + W.gpu + ')' : ''));
  const was = S.project.map.projRes;
  const same = Array.isArray(was) && was[0] === w && was[1] === h;
  // The size before a change stays available: a calibration made for it must be checked against the new one.
  if (!same && Array.isArray(was)) W.previousRes = was.slice(0, 2);
  S.project.map.projRes = [w, h];
  if (!same) A.changed('projRes');
  // The size from before this hello goes with the event: a calibration from an older version has only that to
  // say what size it was made at.
  A.emit('projector-size', { before: Array.isArray(was) ? was.slice(0, 2) : null });
  A.publishAll();
  info();
  A.emit('projector');
  A.emit('layout');
}

function onBeat(data) {
  const t = Date.now();
  // A heartbeat replayed by the hub from long ago says nothing about the window now.
  if (stale(data)) return;
  const f = Number(data && data.f) || 0;
  const prev = W.beat;
  if (!prev || prev.f !== f) W.lastProgress = t;
  if (W.quietNote && prev && t - prev.t < 6000) {
    A.log('Projector window answered again by itself after about ' + Math.round((t - W.quietNote) / 1000) +
      ' s; no reopen needed');
    W.quietNote = 0;
  }
  W.beat = { t, f, lost: !!(data && data.lost), held: data && typeof data.held === 'boolean' ? data.held : null };
  const last = W.fpsSamples[W.fpsSamples.length - 1];
  if (!last || t - last.t >= 2500) {
    W.fpsSamples.push({ t, f });
    if (W.fpsSamples.length > 2) W.fpsSamples.shift();
  }
}

const waiting = new Map();   // pattern seq -> resolve
let seq = 0;

// A report older than this was replayed by the hub from a window that may be gone (the heartbeat's rule too).
const FRESH_MS = 8000;
const stale = (data) => !!(data && Number.isFinite(data.t) && Date.now() - data.t > FRESH_MS);

function onFps(data) {
  if (stale(data)) return;
  W.fps = data && Number.isFinite(data.fps) ? data.fps : null;
  W.fpsTarget = data && Number.isFinite(data.target) ? data.target : null;
  W.dropped = data && Number.isFinite(data.dropped) ? data.dropped : 0;
  info();
}

function onAck(data) {
  const s = data && data.seq;
  const done = waiting.get(s);
  if (done) { waiting.delete(s); done(); }
}

// ---- Patterns ------------------------------------------------------------------------------------------------------------

// Whether a pattern is on its way to the wall (published, not yet acknowledged): the camera then sees the
// projector's own light, not the scene.
export const patternPending = () => waiting.size > 0;

// Shows a pattern and waits for the projector to say it drew it. null clears at once.
export function pattern(p, ms) {
  if (!p) { A.send(MSG.type.pattern, null); return Promise.resolve(); }
  const mine = Object.assign({}, p, { seq: ++seq });
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => {
      waiting.delete(mine.seq);
      fail(new Error('The projector window did not respond. Is it open?'));
    }, ms || 5000);
    waiting.set(mine.seq, () => { clearTimeout(timer); ok(); });
    A.send(MSG.type.pattern, mine);
  });
}

// The calibration flows' form: STOP is checked first, then three tries of 5, 7 and 7 s with fresh numbers.
export async function patternRetry(p) {
  jobs.check();
  let last = null;
  const limits = [5000, 7000, 7000];
  for (let i = 0; i < limits.length; i++) {
    try {
      await pattern(JSON.parse(JSON.stringify(p)), limits[i]);
      return;
    } catch (e) {
      last = e;
      if (i < limits.length - 1) A.log('WARN projector window slow to answer, retrying (' + (i + 1) + '/3)');
    }
  }
  throw last;
}

// ---- Displays --------------------------------------------------------------------------------------------------------------

function describe(d) {
  return 'Display ' + (d.index + 1) + ': ' + d.w + ' x ' + d.h + (d.primary ? ' (main / laptop screen)' : '');
}

export function preferred() {
  const L = W.lastDisplay;
  const same = L && W.displays.find((d) => d.x === L.x && d.y === L.y && d.w === L.w && d.h === L.h);
  return same || W.displays.find((d) => !d.primary) || W.displays[0] || null;
}

export async function refreshDisplays() {
  let list = [];
  try {
    const got = await HOST.json('/api/displays');
    list = Array.isArray(got) ? got : [];
  } catch (e) {
    A.log('WARN could not list the displays: ' + e.message);
  }
  W.displays = list.map((d, i) => ({ index: Number.isInteger(d.index) ? d.index : i, x: d.x, y: d.y, w: d.w, h: d.h,
    primary: !!d.primary }));
  const sel = D.$('dispSel');
  D.fill(sel, W.displays.map((d) => el('option', { value: String(d.index), text: describe(d) })));
  if (!W.displays.length) D.fill(sel, el('option', { value: '0', text: 'Display 1' }));
  const pick = preferred();
  if (pick) sel.value = String(pick.index);
  if (W.displays.length) {
    A.log('Displays: ' + W.displays.map((d) => 'Display ' + (d.index + 1) + ' ' + d.w + 'x' + d.h + ' at ' + d.x +
      ',' + d.y + (d.primary ? ' (primary)' : '')).join('; '));
  }
  if (W.displays.length < 2) {
    A.status('Only one display found. Plug in the projector and extend the desktop onto it in the display ' +
      'settings, then press Refresh.');
  }
  return W.displays;
}

function chosen() {
  const v = Number(D.$('dispSel').value);
  return Number.isInteger(v) ? v : 0;
}

export function remember(index) {
  const d = W.displays.find((x) => x.index === index);
  if (d) W.lastDisplay = { x: d.x, y: d.y, w: d.w, h: d.h, index: d.index };
  A.emit('display', W.lastDisplay);
}

// ---- Opening and closing -----------------------------------------------------------------------------------------------------

// Opens the projector window on a display, or finds it already showing there: the program then keeps that window
// (a reload of this window, Start show and the automatic start must not blank a running show), and this window
// sends it the whole show state again at once. opts.restart: close whatever is there and start a fresh window (the
// watchdog's way out of a window that stopped drawing). Answers whether a window is (now) there.
export async function open(index, opts = {}) {
  const idx = index == null ? chosen() : index;
  let why = '';
  let kept = false;
  try {
    const body = await HOST.json('/api/output/open', { method: 'POST',
      query: { display: idx, restart: opts.restart ? 1 : undefined } });
    if (!body || body.ok !== true) why = 'the program did not confirm the window';
    else kept = body.kept === true;
  } catch (e) {
    why = e.message;
  }
  if (why) {
    A.log('ERROR could not open projector window: ' + why);
    return false;
  }
  remember(idx);
  W.wanted = true;
  if (kept) {
    // Its heartbeat and frame count go on as they were: the watchdog keeps its view of the window.
    A.log('Projector window already showing on display ' + (idx + 1) + '; sent it the show again');
    A.publishAll();
    info();
    return true;
  }
  W.beat = null;
  W.fpsSamples = [];
  W.openedAt = Date.now();
  W.lastProgress = Date.now() + 15000;
  W.quietNote = 0;
  D.$('outInfo').textContent = 'Projector window opening on display ' + (idx + 1) + '...';
  setTimeout(() => A.publishAll(), 2500);
  return true;
}

export async function close() {
  W.wanted = false;
  try {
    await HOST.request('/api/output/close', { method: 'POST' });
  } catch (e) {
    A.log('WARN closing the projector window: ' + e.message);
  }
  W.hello = null;
  W.beat = null;
  A.send(MSG.type.hello, null);
  info();
  A.emit('projector');
}

// ---- Watchdog ----------------------------------------------------------------------------------------------------------------

let lastRun = Date.now();

async function quietNote(gap) {
  let gpu = 'no GPU reading';
  try {
    const g = await HOST.json('/api/gpu');
    if (g && g.ok) {
      gpu = 'GPU ' + g.usedMB + '/' + g.totalMB + ' MB, ' + g.tempC + ' C, ' + g.powerW + ' W, load ' + g.util +
        '%' + (g.throttle ? ', throttle ' + g.throttle : '');
    }
  } catch (e) { /* the note says there was no reading */ }
  const quiet = W.beat ? Math.round((Date.now() - W.beat.t) / 1000) : 0;
  N.diag('projector window quiet for ' + quiet + ' s (waiting up to 30 s before reopening; it may recover by ' +
    'itself); control timer gap ' + (gap / 1000).toFixed(1) + ' s (3 s is normal: a big gap means the CONTROL ' +
    'window was busy, not the projector); ' + gpu);
}

async function watch() {
  const t = Date.now();
  const gap = t - lastRun;
  lastRun = t;
  info();
  if (!W.wanted || S.jobs.calibrating) return;
  let reason = '';
  if (W.beat) {
    const quiet = t - W.beat.t;
    if (quiet > 8000 && !W.quietNote) { W.quietNote = W.beat.t; quietNote(gap); }
    if (quiet > 30000) reason = 'no heartbeat for ' + Math.round(quiet / 1000) + ' s (window closed or crashed)';
    else if (t - W.lastProgress > 15000 && !W.beat.lost) {
      reason = 'window alive but not drawing for ' + Math.round((t - W.lastProgress) / 1000) + ' s';
    }
  } else if (t - W.openedAt > 35000) reason = 'window never reported in';
  if (!reason) return;
  N.diag('projector window failed: ' + reason);
  W.reopens = W.reopens.filter((x) => t - x < 300000);
  if (W.reopens.length >= 3) {
    if (!W.pausedNoted) {
      W.pausedNoted = true;
      A.log('ERROR projector window keeps failing (' + reason + '). Auto-reopen paused; press Open on projector. ' +
        'Please copy the log.');
    }
    return;
  }
  W.reopens.push(t);
  A.log('WARN projector window problem: ' + reason + '. Reopening it on the same display and restoring the show.');
  W.beat = null;
  W.openedAt = t;
  W.lastProgress = t + 15000;
  try {
    const idx = W.lastDisplay ? W.lastDisplay.index : chosen();
    if (!(await open(idx, { restart: true }))) throw new Error('the window did not open (see the line above)');
  } catch (e) {
    A.log('ERROR reopen projector window: ' + e.message);
  }
}

export function wire() {
  N.listen(MSG.CTL, { hello: onHello, beat: onBeat, fps: onFps, ack: onAck });
  D.$('dispRefresh').addEventListener('click', refreshDisplays);
  D.$('dispSel').addEventListener('change', () => remember(chosen()));
  D.$('openOut').addEventListener('click', () => { W.pausedNoted = false; W.reopens = []; open(); });
  D.$('closeOut').addEventListener('click', close);
  setInterval(watch, 3000);
  info();
  A.on('project', () => {
    const early = W.earlyHello;
    if (!early) return;
    W.earlyHello = null;
    onHello(early.data);
  });
}

export const hello = () => W.hello;

// The projector size before the last change of size (for the calibration size check), or null.
export const previousRes = () => (W.previousRes ? W.previousRes.slice() : null);
