// control/show/remote.js: the show commands of the phone remote and the show screen (doCmd), the health report
// (health) and the exchange with the phone link.
//
// Commands come from outside, so they run through the fixed table below and nothing else: an unknown word is
// refused, never looked up as a method name. The host keeps the list of command words the phone may send
// (/api/remote/commands); this table says what each does here, and a word of the host's list without an
// action here is logged once at start.
//
// The phone's commands arrive on the hub (phoneCommand {cmd}, never replayed). While the link runs (the phone
// panel's `phone-link` event) the state text goes back to the host for the phone's remote page: at once after a
// command, and otherwise whenever it changed, at least every few seconds (the host shows the phone "not
// answering" when it hears nothing for a while).
import * as H from '../../link/host.js';
import * as N from '../../link/net.js';
import * as MSG from '../../link/messages.js';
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
const STATE_CHECK_MS = 1000;
const STATE_EVERY_MS = 3000;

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
let linkOn = false;
let stateTimer = null;
let sentText = '';
let sentAt = -Infinity;
let posting = false;
let sendAgain = false;
let watcher = null;

// Test seam: fn(word) sees every command word from the phone before it runs.
export function watchCommands(fn) { watcher = typeof fn === 'function' ? fn : null; }

// Sends the state text when it changed or was last sent a while ago (`force`: now). A failed send is retried
// on the next check.
async function sendState(force) {
  if (posting) {
    // The state changes after a command: it follows the send in flight.
    if (force) sendAgain = true;
    return;
  }
  const body = stateText();
  const text = JSON.stringify(body);
  const now = Date.now();
  if (!force && text === sentText && now - sentAt < STATE_EVERY_MS) return;
  posting = true;
  try {
    await H.post('/api/remote/state', body);
    sentText = text;
    sentAt = now;
  } catch (e) {
    sentText = '';
  } finally {
    posting = false;
  }
  if (sendAgain) {
    sendAgain = false;
    await sendState(true);
  }
}

function onCommand(m) {
  const word = String(m && typeof m === 'object' ? m.cmd : m).slice(0, 64);
  A.log('Phone remote: ' + word);
  try {
    if (watcher) watcher(word);
    if (!doCmd(word)) A.log('WARN the phone remote sent "' + word + '", which this window cannot do');
  } catch (e) { A.log('WARN remote command ' + word + ' failed: ' + (e && e.message)); }
  if (linkOn) sendState(true);
}

function setLink(on) {
  linkOn = !!on;
  clearInterval(stateTimer);
  stateTimer = null;
  if (!linkOn) return;
  sendState(true);
  stateTimer = setInterval(() => sendState(false), STATE_CHECK_MS);
}

// Logs the host's command words this window has no action for (a host newer than its pages).
async function checkWords() {
  let rows;
  try {
    rows = await H.json('/api/remote/commands');
  } catch (e) {
    return;
  }
  const lost = (Array.isArray(rows) ? rows : []).map((r) => String(r && r.word)).filter((w) => !COMMANDS.has(w));
  if (lost.length) A.log('WARN the phone remote offers commands this window cannot do: ' + lost.join(', '));
}

export const COMMAND_WORDS = [...COMMANDS.keys()];

export function wire(ctx) {
  N.listen(MSG.CTL, { phoneCommand: onCommand });
  A.on('phone-link', setLink);
  ctx.onReady(checkWords);
}
