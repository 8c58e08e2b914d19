// control/ui/checklist.js: the start card at the top of the side bar with the setup checklist: what is done, what
// is next, each step a button that opens its panel.
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as projectorWindow from '../desktop/projector-window.js';
import { toast } from './toast.js';
import * as sidebar from './sidebar.js';

const { el } = D;

const STEPS = [
  ['Open the projector window', () => !!projectorWindow.health().projectorOk, '1.', 'Start'],
  ['Take a picture of the house or room', (p) => !!(p.scene && p.scene.image && p.scene.source !== 'demo'), '2.', 'Start'],
  ['Line the picture up with the projector', (p) => !!(p.map && Array.isArray(p.map.pairs) && p.map.pairs.length >= 4),
    '3.', 'Line up'],
  ['Mark your windows, doors and walls (AI can do it)', (p) => (p.surfaces || []).length > 0, '4.', 'Objects'],
  ['Pick or build the show scenes', (p) => (p.scenes || []).length > 0, '6.', 'Show'],
  ['Set when it runs (optional)', (p) => !!(p.schedule && p.schedule.enabled), 'Schedule', 'Show'],
];
let checkState = '';

function openStep(prefix, tabName) {
  const p = sidebar.topPanels().find((x) => sidebar.titleOf(x).startsWith(prefix) && !sidebar.modeHidden(x));
  if (!p) { toast('That panel is not in this version of the control window.', 'bad'); return; }
  sidebar.choosePanel(p, tabName);
}

// Redrawn only when a step changes, so a keyboard user's focus on a step survives the 2 s refresh.
export function drawChecklist() {
  const box = document.getElementById('checkSteps');
  if (!box) return;
  let done;
  try {
    const p = A.proj();
    done = STEPS.map(([, test]) => { try { return !!test(p); } catch (e) { return false; } });
  } catch (e) {
    return;
  }
  const key = done.join(',');
  if (key === checkState) return;
  checkState = key;
  const next = done.indexOf(false);
  const items = STEPS.map(([text, , prefix, tabName], i) => {
    const cls = done[i] ? 'done' : i === next ? 'next' : '';
    const mark = done[i] ? '\u2714' : i === next ? '\u25b6' : '\u25cb';
    const state = done[i] ? 'done' : i === next ? 'next' : 'to do';
    return el('li', {}, el('button', { class: 'ckstep ' + cls, attrs: { 'aria-label': text + ' (' + state + ')' },
      on: { click: () => openStep(prefix, tabName) } },
    el('span', { class: 'ckmark', attrs: { 'aria-hidden': 'true' }, text: mark }), el('span', { text })));
  });
  D.fill(box, items, next < 0 ? el('li', { class: 'ckdone', text: 'All set. Use Show mode (top bar) to run the show.' }) : null);
}

export function buildStartCard() {
  const card = el('div', { id: 'startCard', class: 'card-row start-card' }, el('h2', { text: 'Start here' }));
  for (const id of ['modeTabs', 'autoRow']) {
    const part = document.getElementById(id);
    if (part) card.appendChild(part);
  }
  const adv = document.getElementById('advInfo');
  // Only where there is an Auto setup button to hover.
  if (adv && !adv.textContent.trim() && document.getElementById('autoSetup')) {
    adv.textContent = 'Progress and results of Auto setup / Auto advanced show here. Hover the big button for what it does.';
  }
  card.appendChild(el('details', { class: 'checklist', attrs: { open: '' } },
    el('summary', { text: 'Setup checklist (what is done, what is next)' }),
    el('ol', { id: 'checkSteps' })));
  // The room guide stays with the House/Room switch it belongs to (it sits inside modeTabs).
  const brand = D.$('side').querySelector('.brand');
  if (brand) brand.after(card); else D.$('side').prepend(card);
  card.after(...sidebar.buildTabs());
}

// Redrawn every 2 s from then on.
export function start() {
  setTimeout(drawChecklist, 800);
  setInterval(drawChecklist, 2000);
}
