// control/ui/showmode.js: the big dark screen for running the show at night: clock, scene label, health chips, big
// buttons and keys, including a wireless presenter clicker.
//
// Every button and key runs a remote command through the remote's doCmd (show/remote.js), so the screen does
// exactly what the phone remote does; "Night off/on" presses the control window's Night button, the one night switch.
//
// Keys: this capture listener on window is registered after ui.js's, so an open palette or sheet takes keys first;
// while the screen is open it takes every key it knows and keeps all other plain keys from the control window
// behind it (Delete, L, Ctrl+Z would edit a project nobody sees). Ctrl+S (save), Ctrl+K and the show pause pass.
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as commands from '../core/commands.js';
import * as remote from '../show/remote.js';
import { toast as T, modal } from './toast.js';

const { el } = D;
const REFRESH_MS = 500;

const BUTTONS = [
  ['Blackout', 'blackout', 'wide ss-black'], ['Back', 'prev'], ['Next', 'next'],
  ['Scare now', 'scare'], ['Moment now', 'moment'], ['Dimmer', 'bright_down'], ['Brighter', 'bright_up'],
  ['Start show', 'start', 'wide'], ['Auto playlist', 'resume'], ['Night off/on', null],
];

// Keys without Ctrl, Alt or Meta. A presenter clicker sends PageDown / PageUp for its arrows and "." for its
// blank-screen button.
const KEYS = new Map([
  ['b', 'blackout'], ['.', 'blackout'], ['n', 'next'], ['ArrowRight', 'next'], ['PageDown', 'next'],
  ['p', 'prev'], ['ArrowLeft', 'prev'], ['PageUp', 'prev'], ['s', 'scare'], ['m', 'moment'], ['r', 'resume'],
]);
// Keys the screen lets through to their usual owner (Tab moves between its buttons, Enter and Space press them).
const PASS = new Set(['Tab', 'Enter', ' ', 'Pause', 'Shift', 'Control', 'Alt', 'Meta', 'CapsLock']);

let ui = null;   // { root, clock, scene, chips, black, err, restore, timer }

function run(cmd) {
  if (cmd == null) {
    const b = document.getElementById('nightBtn');
    if (b) b.click(); else document.body.classList.toggle('night');
    return;
  }
  try {
    if (!remote.doCmd(cmd)) T('Command failed: the show screen asked for "' + cmd + '", which this version does not know.', 'bad');
  } catch (e) {
    T('Command failed: ' + (e && e.message ? e.message : String(e)), 'bad');
  }
  refresh();
}

const pad = (n) => String(n).padStart(2, '0');

function chip(text, good) {
  return el('span', { class: 'ss-chip ' + (good ? 'good' : 'alarm'), text });
}

function chips(h) {
  const out = [];
  out.push(chip('Projector: ' + h.projector + (h.fps != null ? ' ' + h.fps + ' fps' : ''), !!h.projectorOk));
  const sched = String(h.schedule || 'always on');
  out.push(chip('Schedule: ' + sched, !/dark/i.test(sched)));
  out.push(chip(h.camera ? 'Camera on' : 'Camera off', !!h.camera));
  if (h.mic) out.push(chip('Audio: ' + h.mic + (h.bpm ? ' ' + h.bpm + ' BPM' : ''), true));
  if (h.moment) out.push(chip('Moment: ' + h.moment, true));
  out.push(chip(h.awake ? 'Keeping PC awake' : 'PC may go to sleep', !!h.awake));
  if (h.reopens > 0) out.push(chip('Projector reopened ' + h.reopens + 'x', false));
  out.push(h.errors > 0 ? chip(h.errors + ' errors in log', false) : chip('No errors', true));
  return out;
}

let lastChips = '';
function refresh() {
  if (!ui) return;
  const d = new Date(Date.now());
  ui.clock.textContent = pad(d.getHours()) + ':' + pad(d.getMinutes());
  ui.scene.textContent = A.sceneLabel();
  let h;
  try { h = remote.health(); } catch (e) { h = { projector: 'unknown', errors: 0 }; }
  const list = chips(h);
  const sig = list.map((c) => c.className + '|' + c.textContent).join('\n');
  if (sig !== lastChips) { lastChips = sig; D.fill(ui.chips, list); }
  const on = !!A.live().blackout;
  ui.black.textContent = on ? 'BLACKOUT ON - tap to resume' : 'Blackout';
  ui.black.classList.toggle('on', on);
  ui.black.setAttribute('aria-pressed', String(on));
  const err = h.errors > 0 && h.lastErr ? String(h.lastErr).slice(0, 140) : '';
  ui.err.textContent = err;
  ui.err.hidden = !err;
}

export function open() {
  if (ui) return;
  const clock = el('div', { class: 'ss-clock', attrs: { 'aria-label': 'Clock' } });
  const scene = el('div', { class: 'ss-scene', attrs: { 'aria-live': 'polite' } });
  const exit = el('button', { class: 'ss-exit', text: 'Exit (Esc)', on: { click: () => close() } });
  const chipBox = el('div', { class: 'ss-chips', attrs: { role: 'group', 'aria-label': 'Show health' } });
  const grid = el('div', { class: 'ss-grid' }, BUTTONS.map(([label, cmd, cls]) => el('button', {
    class: cls || '', text: label, on: { click: () => run(cmd) },
  })));
  const err = el('div', { class: 'ss-err', hidden: true });
  const foot = el('div', { class: 'ss-foot' }, err,
    el('div', { text: 'Keys: B blackout, N next, P back, S scare, M moment, Esc exit' }));
  const root = el('div', { id: 'showScreen', class: 'showscreen',
    attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Show mode' } },
  el('div', { class: 'ss-top' }, clock, scene, exit), chipBox, grid, foot);
  document.body.appendChild(root);
  ui = { root, clock, scene, chips: chipBox, black: grid.firstElementChild, err, restore: modal(root), timer: 0 };
  lastChips = '';
  refresh();
  ui.timer = setInterval(refresh, REFRESH_MS);
  ui.black.focus();
}

export function close() {
  if (!ui) return;
  const u = ui;
  ui = null;
  clearInterval(u.timer);
  u.root.remove();
  u.restore();
}

function onKey(e) {
  if (!ui || D.dialogOpen()) return;
  const k = e.key;
  if (e.ctrlKey || e.metaKey || e.altKey) {
    const l = k.toLowerCase();
    const pass = (e.ctrlKey || e.metaKey) && !e.altKey && (l === 's' || (e.shiftKey && l === 'p'));
    if (!pass) { e.preventDefault(); e.stopImmediatePropagation(); }
    return;
  }
  if (PASS.has(k)) {
    if (k !== 'Pause') e.stopImmediatePropagation();   // Space must not pause the preview behind the screen
    return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
  if (k === 'Escape') { close(); return; }
  const cmd = KEYS.get(k.length === 1 ? k.toLowerCase() : k);
  // A held key repeats: one blackout per press, not a strobe.
  if (cmd && !e.repeat) run(cmd);
}

function addButton() {
  const bar = document.getElementById('bar');
  if (!bar || document.getElementById('showModeBtn')) return;
  bar.prepend(el('button', { id: 'showModeBtn', class: 'primary', text: 'Show mode',
    title: 'Big dark screen with large buttons for running the show', on: { click: () => open() } }));
}
export const isOpen = () => !!ui;

// Its capture listener comes after the palette's (ui/palette.js), so an open palette or sheet takes keys first.
export function wire() {
  window.addEventListener('keydown', onKey, true);
  commands.add([{ name: 'Show mode (big buttons)', run: () => open() }]);
  commands.addKeys([{ key: 'Show mode', meaning: 'big dark screen: B, N, P, S, M, Esc' },
    { key: 'PageDown / PageUp', meaning: 'Presenter clicker in show mode: next / previous scene' },
    { key: '.', meaning: 'Presenter clicker in show mode: blackout on/off' }]);
  addButton();
}
