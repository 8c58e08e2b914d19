// control/calibrate/alignments.js: saved alignments: the mapping kept under a name before each change that replaces
// it (at most 15), restoring one and the list in the calibration panel.
import * as P from '../../projection/project.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as align from './align.js';

const S = A.state;
const { el } = D;
const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);
const pairsOf = () => (Array.isArray(S.project.map.pairs) ? S.project.map.pairs : []);

export function saveAlignment(label) {
  const map = S.project.map;
  if (map.mode === 'identity' && !pairsOf().length) return null;
  const entry = { id: P.uid('al'), t: Date.now(), label: String(label), rms: Number.isFinite(map.rms) ? map.rms : null,
    n: pairsOf().length, map: JSON.parse(JSON.stringify(map)) };
  const list = Array.isArray(S.project.alignHist) ? S.project.alignHist : (S.project.alignHist = []);
  list.unshift(entry);
  list.length = Math.min(list.length, 15);
  A.changed('alignment');
  drawHistory();
  return entry;
}

export function restoreAlignment(id) {
  const a = (S.project.alignHist || []).find((x) => x.id === id);
  if (!a) return false;
  saveAlignment('Before restoring ' + a.label);
  S.project.map = Object.assign(P.newProject().map, JSON.parse(JSON.stringify(a.map)));
  align.afterMapChange();
  A.log('Alignment restored: ' + a.label);
  align.line('calInfo', 'Alignment restored: ' + a.label);
  return true;
}

export function deleteAlignment(id) {
  S.project.alignHist = (S.project.alignHist || []).filter((x) => x.id !== id);
  A.changed('alignment');
  drawHistory();
}

export function drawHistory() {
  const box = document.getElementById('alignList');
  if (!box) return;
  const list = Array.isArray(S.project.alignHist) ? S.project.alignHist : [];
  if (!list.length) { D.fill(box, el('div', { class: 'info', text: 'No saved alignments yet.' })); return; }
  D.fill(box, list.map((a) => {
    const d = new Date(a.t);
    const when = d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' }) + ' ' +
      d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    return el('div', { class: 'row alignRow' },
      el('span', { text: when + ' - ' + a.label + (Number.isFinite(a.rms) ? ' (' + f1(a.rms) + ' px)' : '') }),
      el('button', { text: 'Restore', on: { click: () => restoreAlignment(a.id) } }),
      el('button', { text: 'x', title: 'Delete this alignment', on: { click: () => deleteAlignment(a.id) } }));
  }));
}

export async function askSaveAlignment() {
  const n = (S.project.alignHist || []).length + 1;
  const name = await D.askText('Name for this alignment:', 'Alignment ' + n);
  if (name != null) saveAlignment(name.trim() || 'Alignment ' + n);
}
