// control/ui/sidebar.js: the tabbed side bar: tabs that show a group of panels each, the first untouched panel of
// a tab opened by itself, and panels added later grouped as they appear.
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as panels from '../core/panels.js';
import { load, store } from './local.js';

const { el } = D;

const GROUPS = [
  ['Start', ['1.', '2.', 'Safe mode'], 'Connect the projector and give the studio a picture of the house or room. ' +
    'Safe mode is here for show night.'],
  ['Line up', ['3.', '7.', '8.'], 'Make the picture land exactly on the wall: with the webcam, or by hand with ' +
    'manual alignment.'],
  ['Objects', ['4.', '5.'], 'The windows, mirrors, frames and walls the show paints. Draw them by hand here, or let ' +
    'the AI find them.'],
  ['Show', ['Show Studio', '6.', 'AI scene builder', 'Show Director', 'Reactive', 'Schedule', '9.', 'Living photo'],
    'Pick, describe or build the scenes, and set how and when the show runs.'],
  ['Settings', ['Settings', 'AI models', 'Extra AI tools', 'Updates', 'Backups', '10.'],
    'Rarely needed: Gemini key, AI models, backups and diagnostics, saving, extra AI tools.'],
  ['All', null, 'Every panel in one long list.'],
];
const GROUP = new Map(GROUPS.map(([name, prefixes, desc]) => [name, { prefixes, desc }]));

let tab = 'Start';
const byHand = new Set();   // panel keys the user opened or closed by hand on this page

const side = () => D.$('side');
export function topPanels() {
  return [...side().querySelectorAll('section.panel')].filter((p) => !p.parentElement.closest('section.panel'));
}
export function titleOf(p) {
  const h = p.querySelector(':scope > h2');
  return h ? h.textContent.replace(/\s+/g, ' ').trim() : '';
}
// Prefixes are plain text compared with the start of the title: "1." never takes "10. Project and log".
function inGroup(p, name) {
  const g = GROUP.get(name);
  if (!g.prefixes) return true;
  const t = titleOf(p);
  return g.prefixes.some((pre) => t.startsWith(pre));
}
export const modeHidden = (p) => !!p.closest('[hidden]');

export function showPanels() {
  for (const p of topPanels()) p.classList.toggle('tab-out', !inGroup(p, tab));
}

// In a tab other than All, the first shown panel the user has not touched by hand opens and the others close.
// This is the tab's doing, not the user's: it is not recorded as a panel choice.
export function autoOpen() {
  if (tab === 'All') return;
  let first = true;
  for (const p of topPanels()) {
    if (p.classList.contains('tab-out') || modeHidden(p) || byHand.has(panels.panelKey(p))) continue;
    p.classList.toggle('closed', !first);
    first = false;
  }
}

export function chooseTab(name, opts) {
  if (!GROUP.has(name)) return;
  tab = name;
  if (!(opts && opts.silent)) store('tab2', name);
  for (const b of document.querySelectorAll('.side-tabs button')) {
    const on = b.dataset.tab === name;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  const desc = document.getElementById('tabDesc');
  if (desc) desc.textContent = GROUP.get(name).desc;
  showPanels();
  autoOpen();
}

// Opens a panel in its tab (the checklist, the palette): switches to the tab, opens it and scrolls to it.
export function choosePanel(p, tabName) {
  const name = tabName && inGroup(p, tabName) ? tabName : (GROUPS.find(([n]) => n !== 'All' && inGroup(p, n)) || ['All'])[0];
  chooseTab(name);
  p.classList.remove('closed');
  if (p.scrollIntoView) p.scrollIntoView({ block: 'start' });
}

export function buildTabs() {
  const bar = el('div', { class: 'side-tabs', attrs: { role: 'group', 'aria-label': 'Side bar sections' } },
    GROUPS.map(([name]) => el('button', { text: name, attrs: { 'data-tab': name }, on: { click: () => chooseTab(name) } })));
  return [bar, el('div', { id: 'tabDesc', class: 'tab-desc' })];
}

// Panels added later (by other scripts, at any time) are grouped as they appear.
function watchPanels() {
  let queued = false;
  new MutationObserver((recs) => {
    const added = recs.some((r) => [...r.addedNodes].some((n) => n.nodeType === 1 &&
      (n.matches('section.panel') || n.querySelector('section.panel'))));
    if (!added || queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      showPanels();
      for (const p of topPanels()) wirePanelHand(p);
    });
  }).observe(side(), { childList: true, subtree: true });
}

function wirePanelHand(p) {
  if (p.dataset.handWatched) return;
  p.dataset.handWatched = '1';
  const h = p.querySelector(':scope > h2');
  if (!h) return;
  // The control window's own toggle marks the choice; this listener only remembers that it came from the user.
  const mark = () => byHand.add(panels.panelKey(p));
  h.addEventListener('click', mark);
  h.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') mark(); });
}

// A feature this window does not have yet is not offered: its "coming later" note goes, and a panel that holds
// nothing else is taken out of the side bar (hidden, so no tab opens it). Panels a module filled lost their note
// already.
export function dropPlaceholders() {
  for (const p of topPanels()) {
    const body = p.querySelector(':scope > .pbody');
    if (!body) continue;
    const notes = [...body.querySelectorAll('.coming')];
    if (!notes.length) continue;
    const onlyNotes = [...body.children].every((c) => c.classList.contains('coming'));
    for (const n of notes) n.remove();
    if (onlyNotes) { p.hidden = true; p.classList.add('not-here'); }
  }
  for (const n of side().querySelectorAll('.coming')) n.remove();
}

// Once the panels and the tab buttons are built: the user's own clicks on titles noted, later panels grouped, the
// remembered tab chosen.
export function start() {
  tab = load('tab2', 'Start');
  if (!GROUP.has(tab)) tab = 'Start';
  dropPlaceholders();
  for (const p of topPanels()) wirePanelHand(p);
  watchPanels();
  chooseTab(tab, { silent: true });
  A.on('mode', () => { showPanels(); autoOpen(); });
}
