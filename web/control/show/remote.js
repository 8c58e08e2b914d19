// control/show/remote.js: the show commands of the phone remote and the show screen (doCmd), the health report
// (health) and the exchange with the phone link.
//
// Commands come from outside, so they run through the fixed table below and nothing else: an unknown word is
// refused, never looked up as a method name.
//
// The phone link (host routes /api/phone/status, /api/remote/poll, /api/remote/state) may be missing from this
// build: a 404 from the status route means there is none, and the exchange stops quietly.
import * as H from '../../link/host.js';
import * as director from '../../projection/director.js';
import * as A from '../core/app.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as power from '../desktop/power.js';
import { saveNow } from '../library/save.js';
import * as show from './show.js';
import * as motion from './motion.js';
import * as moments from './moments.js';
import * as schedule from './schedule.js';
import * as audio from './audio.js';

const S = A.state;
const POLL_MS = 800;
const STATUS_EVERY_MS = 5000;

export function brightStep(d) {
  const out = S.project.output || (S.project.output = {});
  const b = Number.isFinite(out.brightness) ? out.brightness : 1;
  out.brightness = Math.max(0.1, Math.min(1.5, Math.round((b + d) * 100) / 100));
  A.emit('output');
  A.changed('output');
  saveNow();
  return out.brightness;
}

// The Night button (ui/toolbar.js) is the one night switch: it stores the choice and toasts. Without it the
// page class alone flips.
function toggleNight() {
  const b = document.getElementById('nightBtn');
  if (b) b.click(); else document.body.classList.toggle('night');
}

const COMMANDS = new Map([
  ['blackout', () => A.setBlackout()],
  ['next', () => A.moveScene(1)],
  ['prev', () => A.moveScene(-1)],
  ['resume', () => A.resume()],
  ['scare', () => motion.triggerScare(true)],
  ['start', () => show.startShow()],
  ['bright_up', () => brightStep(0.1)],
  ['bright_down', () => brightStep(-0.1)],
  ['moment', () => moments.fireRandom()],
  ['night', () => toggleNight()],
]);

// Runs one command word; answers false for a word outside the table.
export function doCmd(cmd) {
  const run = typeof cmd === 'string' ? COMMANDS.get(cmd) : undefined;
  if (!run) return false;
  run();
  return true;
}

function momentName() {
  const m = S.live.moment;
  return m && Object.hasOwn(director.BY_ID, m.id) ? director.BY_ID[m.id].name : null;
}

export function health() {
  const pj = projectorWindow.health();
  const sys = power.sysState();
  const now = Date.now();
  return Object.assign({}, pj, {
    schedule: schedule.healthText(now),
    camera: motion.webcamRunning(),
    mic: audio.src,
    errors: S.errors, lastErr: S.lastErr, moment: momentName(), blackout: !!S.live.blackout,
    awake: sys.keepAwake == null ? null : !!sys.keepAwake, bpm: audio.bpm,
  });
}

// The state text the remote page shows.
export function stateText() {
  const h = health();
  let line = 'Projector ' + h.projector + (h.fps != null ? ', ' + h.fps + ' fps' : '') + '. ';
  if (h.errors) line += h.errors + ' errors logged. ';
  if (h.moment) line += 'Moment: ' + h.moment;
  return { scene: A.sceneLabel(), blackout: !!S.live.blackout, health: line.trim() };
}

// ---- The exchange ----
let missing = false;     // this build has no phone link
let running = false;
let statusAt = 0;
let busy = false;
let watcher = null;

// Test seam: fn(word) sees every command word the exchange is about to run.
export function watchCommands(fn) { watcher = typeof fn === 'function' ? fn : null; }

export async function exchange() {
  if (missing || busy) return;
  busy = true;
  try {
    const now = Date.now();
    if (!running || now - statusAt >= STATUS_EVERY_MS) {
      statusAt = now;
      const st = await H.json('/api/phone/status');
      running = !!(st && st.running);
    }
    if (!running) return;
    const got = await H.json('/api/remote/poll');
    for (const cmd of got && Array.isArray(got.cmds) ? got.cmds : []) {
      const word = String(cmd).slice(0, 64);
      A.log('Phone remote: ' + word);
      try {
        if (watcher) watcher(word);
        doCmd(word);
      } catch (e) { A.log('WARN remote command ' + word + ' failed: ' + (e && e.message)); }
    }
    await H.post('/api/remote/state', stateText());
  } catch (e) {
    if (e && e.status === 404) missing = true;
  } finally {
    busy = false;
  }
}

export const COMMAND_WORDS = [...COMMANDS.keys()];

export function wire(ctx) {
  ctx.onReady(() => setInterval(exchange, POLL_MS));
}
