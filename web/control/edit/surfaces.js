// control/edit/surfaces.js: the "5. Surfaces and content" list and its command buttons.
import * as P from '../../projection/project.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as E from './editor.js';
import * as V from './preview.js';

const S = A.state;
const { el } = D;

const colourOf = (cls) => (Object.hasOwn(P.CLASS_COLORS, cls) ? P.CLASS_COLORS[cls] : '#dddddd');

export function renderList() {
  const box = D.$('surfList');
  const list = S.project.surfaces;
  if (!list.length) {
    D.fill(box, el('div', { class: 'empty', text: 'No surfaces yet. Use AI detect, + Rectangle or the Demo house.' }));
    return;
  }
  D.fill(box, list.map((s) => {
    const vis = el('input', { type: 'checkbox', title: 'Show this surface' });
    vis.checked = s.visible !== false;
    vis.addEventListener('click', (e) => e.stopPropagation());
    vis.addEventListener('change', () => { E.setVisible(s, vis.checked); renderChips(); });
    const chipCol = colourOf(s.cls);
    return el('div', {
      class: 'srow' + (s.id === S.sel ? ' sel' : '') + (s.visible === false ? ' hidden-surf' : ''),
      dataset: { id: s.id },
      on: { click: () => { A.select(s.id); V.drawOverlay(); } },
    }, vis,
    el('span', { class: 'chip', text: String(s.cls || '?'), style: { borderColor: chipCol, color: chipCol } }),
    s.locked ? el('span', { class: 'ic ic-lock', title: 'Locked: L unlocks it' }) : null,
    el('span', { class: 'sname', text: String(s.name) }));
  }));
  const row = box.querySelector('.srow.sel');
  if (row && typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
}

// "Show / hide object types" (room tab): one chip per class among the room classes, window, door and wall.
export function renderChips() {
  const box = document.getElementById('typeChips');
  if (!box) return;
  const kinds = new Set(P.ROOM_CLASSES.concat(['window', 'door', 'wall']));
  const groups = new Map();
  for (const s of S.project.surfaces) {
    if (!kinds.has(s.cls)) continue;
    if (!groups.has(s.cls)) groups.set(s.cls, []);
    groups.get(s.cls).push(s);
  }
  if (!groups.size) { D.fill(box, el('span', { class: 'empty', text: 'No objects yet.' })); return; }
  D.fill(box, [...groups].map(([cls, list]) => {
    const allHidden = list.every((s) => s.visible === false);
    return el('button', {
      class: 'typechip' + (allHidden ? ' off' : ''), text: cls + ' (' + list.length + ')',
      title: allHidden ? 'Show all of them' : 'Hide all of them', style: { borderColor: colourOf(cls) },
      on: { click: () => {
        for (const s of list) { s.visible = allHidden; P.touch(s); }
        A.emit('surfaces');
        A.changed('visibility');
        V.drawOverlay();
      } },
    });
  }));
}

export function wire() {
  const btn = (id, fn) => D.$(id).addEventListener('click', fn);
  btn('addRect', () => E.addRectangle());
  btn('drawShape', () => E.startShape());
  btn('delSurf', () => E.deleteSelected(false));
  btn('dupSurf', () => E.duplicate());
  btn('lockSurf', () => E.toggleLock());
  btn('fwdSurf', () => E.restack(1));
  btn('backSurf', () => E.restack(-1));
  btn('flashSurf', () => E.flash());
  A.on('refresh', () => { renderList(); renderChips(); });
  A.on('surfaces', () => { renderList(); renderChips(); });
  A.on('selection', renderList);
}
