// control/edit/picture-settings.js: the "8. Projector picture settings" panel: brightness, gamma,
// edge blending, the projector's render scale and its frame rate (30, or 60 where the machine keeps up; the
// projector window reads `output.fps` from the project it is sent and falls back to 30 by itself when it cannot).
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const S = A.state;
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const rows = {};

function change(fn) {
  fn(S.project.output);
  A.changed('output');
}

export function render() {
  const o = S.project.output;
  rows.brightness.set(num(o.brightness, 1));
  rows.gamma.set(num(o.gamma, 1));
  ['left', 'right', 'top', 'bottom'].forEach((k, i) => rows[k].set(num(o.edge[i], 0)));
  rows.scale.value = String([1, 0.75, 0.5].includes(o.scale) ? o.scale : 1);
  rows.fps.value = o.fps === 60 ? '60' : '30';
}

export function wire() {
  const box = D.$('outPanel');
  rows.brightness = D.slider('Brightness', { min: 0, max: 1.5, step: 0.05, value: 1, id: 'outBright' },
    (v) => change((o) => { o.brightness = v; }));
  rows.gamma = D.slider('Gamma', { min: 0.5, max: 2.5, step: 0.05, value: 1, id: 'outGamma' },
    (v) => change((o) => { o.gamma = v; }));
  const edges = ['left', 'right', 'top', 'bottom'].map((k, i) => {
    rows[k] = D.slider('Edge blend ' + k, { min: 0, max: 0.5, step: 0.01, value: 0 },
      (v) => change((o) => { o.edge = o.edge.slice(); o.edge[i] = v; }));
    return rows[k];
  });
  rows.scale = D.select([{ value: '1', label: 'Full (1)' }, { value: '0.75', label: 'Lighter (0.75)' },
    { value: '0.5', label: 'Lightest (0.5)' }], '1', (v) => change((o) => { o.scale = Number(v); }),
  { id: 'outScale' });
  rows.fps = D.select([{ value: '30', label: '30 frames a second' },
    { value: '60', label: '60 frames a second (where the machine keeps up)' }], '30',
  (v) => change((o) => { o.fps = Number(v) === 60 ? 60 : 30; }), { id: 'outFps' });
  D.fill(box, rows.brightness, rows.gamma, edges,
    D.el('label', { class: 'row' }, D.el('span', { class: 'lbl', text: 'Render scale' }), rows.scale),
    D.el('div', { class: 'note', text: 'A lower render scale eases the graphics card; the picture gets softer.' }),
    D.el('label', { class: 'row' }, D.el('span', { class: 'lbl', text: 'Frame rate' }), rows.fps),
    D.el('div', { class: 'note', text: '60 makes movement smoother but asks twice the work of the graphics card; a ' +
      'projector window that cannot keep it draws 30.' }));
  A.on('refresh', render);
  A.on('output', render);
}
