// control/ui/toolbar.js: the tool bar: the picture / projector view switch, the preview's overlay boxes, undo and
// redo, the demo house and room, the night and big themes, and the palette and sheet buttons.
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as V from '../edit/preview.js';
import * as demo from '../library/demo.js';
import { saveNow } from '../library/save.js';
import * as composer from '../show/composer.js';
import { load, store } from './local.js';
import { toast } from './toast.js';
import * as palette from './palette.js';

const S = A.state;
const { el } = D;
const log = A.log;

// ---- Demo projects -------------------------------------------------------------------------------------------------

export async function openDemo(kind, opts) {
  const save = !opts || opts.save !== false;
  const { doc, picture } = demo.project(kind);
  await A.loadProject(doc, { picture });
  if (kind === 'room') {
    try { composer.composeRoom(); } catch (e) { log('WARN room compose: ' + (e && e.message ? e.message : e)); }
    A.resetHistory();
    A.emit('refresh');
    A.publishAll();
  }
  if (save) {
    A.changed('demo');
    await saveNow();
  }
  log(kind === 'room' ? 'Demo room loaded' : 'Demo house loaded');
  A.status(kind === 'room' ? 'Demo room loaded.' : 'Demo house loaded.');
}

// ---- View ----------------------------------------------------------------------------------------------------------

export function setView(v) {
  S.view = v === 'projector' ? 'projector' : 'scene';
  D.$('vScene').classList.toggle('on', S.view === 'scene');
  D.$('vProj').classList.toggle('on', S.view === 'projector');
  V.layout();
  V.drawOverlay();
}

// ---- Themes --------------------------------------------------------------------------------------------------------
const THEMES = {
  night: { cls: 'night', word: 'Night mode ' },
  big: { cls: 'big', word: 'Big controls ' },
};
export function applyTheme(name, on) {
  document.body.classList.toggle(THEMES[name].cls, on);
  const b = document.getElementById(name + 'Btn');
  if (b) { b.classList.toggle('on', on); b.setAttribute('aria-pressed', String(on)); }
}
function toggleTheme(name) {
  const on = !document.body.classList.contains(THEMES[name].cls);
  store(name, on ? '1' : '0');
  applyTheme(name, on);
  toast(THEMES[name].word + (on ? 'on' : 'off'));
}

// Themes apply before the first paint of the panels, so a night user never sees a bright flash.
export function applyThemes() {
  applyTheme('night', load('night', '0') === '1');
  applyTheme('big', load('big', '0') === '1');
}

// ---- Buttons -------------------------------------------------------------------------------------------------------

export function buildBar() {
  const bar = D.$('bar');
  bar.append(
    el('button', { id: 'nightBtn', text: 'Night', title: 'Dim red screen that will not light up the yard (N is next scene; ' +
      'use the button or Ctrl+K)', attrs: { 'aria-pressed': 'false' }, on: { click: () => toggleTheme('night') } }),
    el('button', { id: 'bigBtn', text: 'Big', title: 'Bigger buttons and text for working in the dark',
      attrs: { 'aria-pressed': 'false' }, on: { click: () => toggleTheme('big') } }),
    el('button', { id: 'palBtn', text: 'Ctrl+K', title: 'Command palette: type what you want to do',
      attrs: { 'aria-label': 'Ctrl+K: command palette' }, on: { click: () => palette.openPalette() } }),
    el('button', { id: 'sheetBtn', text: '?', title: 'Keyboard shortcuts', attrs: { 'aria-label': 'Keyboard shortcuts' },
      on: { click: () => palette.openSheet() } }));
}

// The Blackout button follows the live state, whoever changed it (B, the phone, the show screen).
export function syncBlackout() {
  const b = document.getElementById('npBlack');
  if (!b) return;
  const on = !!A.live().blackout;
  b.classList.toggle('on', on);
  b.setAttribute('aria-pressed', String(on));
}

// The bar's own buttons and the preview's boxes (the buttons of other panels come with them).
export function wire() {
  D.$('vScene').addEventListener('click', () => setView('scene'));
  D.$('vProj').addEventListener('click', () => setView('projector'));
  A.on('view', setView);
  for (const id of ['showPhoto', 'showOutline', 'fxOnPic', 'hold']) {
    D.$(id).addEventListener('change', () => { V.poke(); V.drawOverlay(); });
  }
  D.$('undo').addEventListener('click', () => A.undo());
  D.$('redo').addEventListener('click', () => A.redo());
  D.$('demoHouse').addEventListener('click', () => openDemo('house').catch((e) => log('ERROR demo house: ' + e.stack)));
  D.$('demoRoom').addEventListener('click', () => openDemo('room').catch((e) => log('ERROR demo room: ' + e.stack)));
  A.on('refresh', () => { V.poke(); V.drawOverlay(); });
  A.on('selection', () => { V.poke(); V.drawOverlay(); });
}
