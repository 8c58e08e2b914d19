// control/ui/palette.js: the command palette (Ctrl+K), the shortcut sheet (? or F1) and the first listener of the
// window's one key order.
//
// It changes none of the control window's logic: every palette entry presses the control window's own button of
// the same meaning, and a button that is missing, hidden or disabled is reported as a failure instead of doing
// nothing.
//
// Keys go through one order, each key handled once: an open in-page dialog (core/dom.js), then the palette or the
// sheet (here), then the show mode screen (showmode.js, its own capture listener registered after this one), then
// the control window's keys (shortcuts.js). This listener runs in the capture phase on window, before all of them.
import * as D from '../core/dom.js';
import * as commands from '../core/commands.js';
import { toast, modal } from './toast.js';
import * as sidebar from './sidebar.js';

const { el } = D;

// ---- Pressing the control window's buttons -------------------------------------------------------------------------
// find: an id, or a function returning the element. Throws a sentence naming the button when it cannot be used.
function press(find, label) {
  const b = typeof find === 'function' ? find() : document.getElementById(find);
  if (!b) throw new Error('the "' + label + '" button is not in this version of the control window.');
  if (b.closest('[hidden]')) throw new Error('the "' + label + '" button is hidden in this mode.');
  if (b.disabled) throw new Error('the "' + label + '" button is switched off right now.');
  b.click();
  return b;
}
// The first button in the side bar whose label matches.
const byLabel = (re) => () => [...document.querySelectorAll('#side button, #bar button, #main button')]
  .find((b) => re.test(b.textContent.trim()));
const byIdOrLabel = (id, re) => () => document.getElementById(id) || byLabel(re)();

function sendKey(key) {
  document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

function panelByTitle(prefix) {
  return sidebar.topPanels().find((p) => sidebar.titleOf(p).startsWith(prefix)) || null;
}

// The Show Studio's description field, when that panel is in the page and shown.
function studioField() {
  const p = panelByTitle('Show Studio');
  return p && !p.hidden ? p.querySelector('textarea, input[type=text]') : null;
}

function createShow() {
  const field = studioField();
  if (!field) throw new Error('the Show Studio panel is not in this version of the control window.');
  sidebar.choosePanel(field.closest('section.panel'), 'Show');
  field.focus();
}

// An entry that presses a button. It is offered only while that button is in the page: a feature this window does
// not have is not listed at all (a button hidden in this mode or switched off still fails aloud when chosen).
function button(name, find, label) {
  const locate = typeof find === 'function' ? find : () => document.getElementById(find);
  return { name, run: () => press(find, label), there: () => !!locate() };
}

const OWN_COMMANDS = [
  button('Start show', 'startShow', 'Start show'),
  button('Blackout on/off', 'npBlack', 'Blackout'),
  { name: 'Next scene', run: () => sendKey('n') },
  { name: 'Previous scene', run: () => sendKey('p') },
  button('Resume playlist', 'resumeScene', 'Resume playlist'),
  button('Pin scene on projector', 'pinScene', 'Pin on projector'),
  button('Save project', 'projSave', 'Save'),
  button('Undo', 'undo', 'Undo'),
  button('Redo', 'redo', 'Redo'),
  button('Projector view', 'vProj', 'Projector view'),
  button('Picture view', 'vScene', 'Picture view'),
  button('House tab', 'tabHouse', 'House'),
  button('Room tab', 'tabRoom', 'Room'),
  button('Check for updates', byIdOrLabel('updCheck', /^Check for updates/i), 'Check for updates'),
  button('Auto setup', byIdOrLabel('autoSetup', /^Auto setup/i), 'Auto setup'),
  button('Show mode (big dark control screen)', 'showModeBtn', 'Show mode'),
  button('Tap to select an object (AI)', byIdOrLabel('tapAI', /^Tap to select.*\(AI\)/i), 'Tap to select (AI)'),
  button('Tap to select (magic wand)', byIdOrLabel('tapWand', /magic wand/i), 'Magic wand'),
  button('Save this alignment', byIdOrLabel('saveAlign', /^Save this alignment/i), 'Save this alignment'),
  { name: 'Create a show (Show Studio)', run: createShow, there: () => !!studioField() },
  button('Play a Show Director moment now (first in list)', () => document.querySelector('.dirPlay'),
    'Play now (Show Director)'),
  button('Toggle night (red) mode', 'nightBtn', 'Night'),
  button('Toggle big controls', 'bigBtn', 'Big'),
  button('Keyboard shortcuts', 'sheetBtn', '?'),
];

const OWN_KEYS = [
  ['B', 'Blackout on/off'], ['N or Right', 'Next scene (pins it)'], ['P or Left', 'Previous scene'],
  ['R', 'Resume playlist'], ['Space', 'Pause preview'], ['I', 'Flash selected surface on projector'],
  ['L', 'Lock/unlock surface'], ['Delete', 'Delete selected surface'], ['Ctrl+Z / Ctrl+Y', 'Undo / redo'],
  ['Ctrl+D', 'Duplicate surface'], ['Ctrl+S', 'Save'], ['Ctrl+K', 'Command palette'], ['? or F1', 'This sheet'],
  ['Esc', 'Close'],
];

// ---- Command palette -----------------------------------------------------------------------------------------------
let pal = null;   // { shade, input, list, shown, sel, restore }

function matches(query) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return commands.list().filter((c) => (!c.there || c.there()) && words.every((w) => c.name.toLowerCase().includes(w)));
}

function drawPalette() {
  const { list } = pal;
  pal.shown = matches(pal.input.value);
  pal.sel = Math.min(pal.sel, Math.max(0, pal.shown.length - 1));
  if (!pal.shown.length) {
    D.fill(list, el('li', { class: 'none', text: 'Nothing matches.' }));
    pal.input.removeAttribute('aria-activedescendant');
    return;
  }
  D.fill(list, pal.shown.map((c, i) => el('li', {
    id: 'palItem' + i, class: i === pal.sel ? 'sel' : '', text: c.name,
    attrs: { role: 'option', 'aria-selected': String(i === pal.sel) },
    on: { mousedown: (e) => e.preventDefault(), click: () => runEntry(c) },
  })));
  pal.input.setAttribute('aria-activedescendant', 'palItem' + pal.sel);
  const cur = list.children[pal.sel];
  if (cur && cur.scrollIntoView) cur.scrollIntoView({ block: 'nearest' });
}

export function openPalette() {
  if (pal) return;
  const input = el('input', { type: 'text', class: 'pal-input', placeholder: 'Type a command (blackout, next, night, save...)',
    attrs: { 'aria-label': 'Command', role: 'combobox', 'aria-controls': 'palList', 'aria-expanded': 'true',
      autocomplete: 'off', spellcheck: 'false' } });
  const list = el('ul', { id: 'palList', class: 'pal-list', attrs: { role: 'listbox', 'aria-label': 'Commands' } });
  const box = el('div', { class: 'pal-box', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Command palette' } },
    input, list);
  const shade = el('div', { class: 'pal-shade' }, box);
  shade.addEventListener('mousedown', (e) => { if (e.target === shade) closePalette(); });
  input.addEventListener('input', () => { pal.sel = 0; drawPalette(); });
  document.body.appendChild(shade);
  pal = { shade, input, list, shown: [], sel: 0, restore: modal(shade) };
  drawPalette();
  input.focus();
}

function closePalette() {
  if (!pal) return;
  const p = pal;
  pal = null;
  p.shade.remove();
  p.restore();
}

// The palette is closed and focus is back where it was before the entry runs, so a key the entry sends (N, P)
// reaches the page instead of the palette's own field.
async function runEntry(c) {
  closePalette();
  try {
    const r = await c.run();
    if (r === false) throw new Error('"' + c.name + '" could not run right now.');
  } catch (e) {
    toast('Command failed: ' + (e && e.message ? e.message : String(e)), 'bad');
  }
}

function paletteKey(e) {
  const k = e.key;
  if (k === 'Escape') { e.preventDefault(); closePalette(); return; }
  if (k === 'ArrowDown' || k === 'ArrowUp') {
    e.preventDefault();
    if (pal.shown.length) {
      pal.sel = (pal.sel + (k === 'ArrowDown' ? 1 : -1) + pal.shown.length) % pal.shown.length;
      drawPalette();
    }
    return;
  }
  if (k === 'Enter') {
    e.preventDefault();
    const c = pal.shown[pal.sel];
    if (c) runEntry(c);
    return;
  }
  // Everything else types into the field; a key aimed elsewhere does nothing.
  if (!pal.shade.contains(e.target)) e.preventDefault();
}

// ---- Shortcut sheet ------------------------------------------------------------------------------------------------
let sheet = null;   // { shade, restore }

export function openSheet() {
  if (sheet) return;
  const rows = commands.keys().map((r) => el('tr', {},
    el('th', { attrs: { scope: 'row' } }, el('kbd', { text: String(r.key) })), el('td', { text: String(r.meaning) })));
  const close = el('button', { class: 'primary', text: 'Close', on: { click: () => closeSheet() } });
  const box = el('div', { class: 'pal-box', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'sheetTitle' } },
    el('h3', { id: 'sheetTitle', text: 'Keyboard shortcuts' }),
    el('div', { class: 'pal-list' }, el('table', { class: 'sheet-table' }, el('tbody', {}, rows))),
    el('div', { class: 'dlg-buttons' }, close));
  const shade = el('div', { class: 'pal-shade' }, box);
  shade.addEventListener('mousedown', (e) => { if (e.target === shade) closeSheet(); });
  document.body.appendChild(shade);
  sheet = { shade, restore: modal(shade) };
  close.focus();
}

function closeSheet() {
  if (!sheet) return;
  const s = sheet;
  sheet = null;
  s.shade.remove();
  s.restore();
}

// ---- One key order ---------------------------------------------------------------------------------------------------
function typing(t) {
  if (!t || !t.tagName) return false;
  if (t.isContentEditable || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
  return t.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range', 'color'].includes(t.type);
}

function onKey(e) {
  if (D.dialogOpen()) return;   // the dialog's own listener takes every key
  const ctrl = e.ctrlKey || e.metaKey;
  const isK = ctrl && !e.altKey && (e.key === 'k' || e.key === 'K');
  if (pal) {
    e.stopImmediatePropagation();
    if (isK) { e.preventDefault(); closePalette(); return; }
    paletteKey(e);
    return;
  }
  if (sheet) {
    e.stopImmediatePropagation();
    if (e.key === 'Escape') { e.preventDefault(); closeSheet(); return; }
    if (isK) { e.preventDefault(); closeSheet(); openPalette(); return; }
    if (!sheet.shade.contains(e.target) || !['Tab', 'Enter', ' '].includes(e.key)) e.preventDefault();
    return;
  }
  if (isK) { e.preventDefault(); e.stopImmediatePropagation(); openPalette(); return; }
  if (!ctrl && !e.altKey && (e.key === '?' || e.key === 'F1') && !typing(e.target)) {
    e.preventDefault();
    e.stopImmediatePropagation();
    openSheet();
  }
}
// The palette's and the sheet's keys, and the window's own commands and keys (they come before those of other
// panels).
export function wire() {
  commands.add(OWN_COMMANDS, { first: true });
  commands.addKeys(OWN_KEYS.map(([key, meaning]) => ({ key, meaning })), { first: true });
  window.addEventListener('keydown', onKey, true);
}
