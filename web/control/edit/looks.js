// control/edit/looks.js: the properties panel: the selected surface's settings and its look in the
// scene being edited.
//
// The panel is rebuilt only when the selection, the edited scene or the content type changes; field edits write
// straight into the project, so a text field keeps its focus while the user types.
import * as P from '../../projection/project.js';
import * as fx from '../../projection/fx.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const S = A.state;
const { el } = D;
const THEME_ORDER = ['Halloween', 'Christmas', 'Room', 'Reactive', 'Basic'];
const clone = (v) => JSON.parse(JSON.stringify(v));
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

function fxEntry(id) {
  return typeof id === 'string' && Object.hasOwn(fx.BY_ID, id) ? fx.BY_ID[id] : fx.BY_ID['fx:solid'];
}

export function contentOptions() {
  const opts = [{ value: 'none', label: '(nothing - dark)' }];
  for (const theme of THEME_ORDER) {
    const list = fx.CATALOG.filter((e) => e.theme === theme);
    if (list.length) opts.push({ group: theme, options: list.map((e) => ({ value: e.id, label: e.name })) });
  }
  opts.push({ value: 'text', label: 'Text banner / countdown' });
  const files = S.media.filter((m) => m.kind !== 'audio');
  if (files.length) {
    opts.push({ group: 'My videos and pictures', options: files.map((m) => ({ value: 'media:' + m.name, label: m.name })) });
  }
  return opts;
}

function mediaName(look) {
  const url = look && look.src && typeof look.src.url === 'string' ? look.src.url : '';
  try { return decodeURIComponent(url.replace(/^\/media\//, '')); } catch (e) { return url; }
}

export function valueOf(look) {
  if (!look || look.type === 'none') return 'none';
  if (look.type === 'fx') return fxEntry(look.id).id;
  if (look.type === 'text') return 'text';
  if (look.type === 'media') return 'media:' + mediaName(look);
  return 'none';
}

export function lookFor(value) {
  if (value === 'none') return { type: 'none' };
  if (value === 'text') {
    return { type: 'text', kind: 'static', text: 'HAPPY HALLOWEEN', target: 'halloween', mode: 'scroll',
      c1: '#ff7a00', c2: '#000000', speed: 1 };
  }
  if (value.startsWith('media:')) {
    const name = value.slice(6);
    const m = S.media.find((x) => x.name === name);
    return { type: 'media', src: { kind: m ? m.kind : 'image', url: '/media/' + encodeURIComponent(name) },
      fit: 'cover' };
  }
  const e = fxEntry(value);
  return { type: 'fx', id: e.id, c1: e.c1, c2: e.c2, scale: 1, speed: 1, inten: e.inten };
}

// ---- Editing --------------------------------------------------------------------------------------------------------

function current() {
  const s = A.selected(), sc = A.editScene();
  return { s, sc, look: s && sc && Object.hasOwn(sc.assign, s.id) ? sc.assign[s.id] : null };
}

function editLook(fn) {
  const { s, sc } = current();
  if (!s || !sc) return;
  let look = Object.hasOwn(sc.assign, s.id) ? sc.assign[s.id] : null;
  if (!look) look = { type: 'fx', id: 'fx:solid' };
  fn(look);
  sc.assign[s.id] = look;
  A.touched(s, 'look');
  A.emit('looks-edited');
}

function editSurface(fn, all) {
  const s = A.selected();
  if (!s) return;
  fn(s);
  if (all) for (const x of S.project.surfaces) P.touch(x); else P.touch(s);
  A.changed('surface');
}

function copyToAll() {
  const { s, sc, look } = current();
  if (!s || !sc) return;
  if (!look) { A.status('"' + s.name + '" has no look in this scene to copy.'); return; }
  for (const x of S.project.surfaces) { sc.assign[x.id] = clone(look); P.touch(x); }
  A.changed('look');
  A.emit('looks-edited');
  A.status('Copied the look of "' + s.name + '" to all ' + S.project.surfaces.length + ' surfaces in "' +
    sc.name + '".');
}

// ---- Panel -----------------------------------------------------------------------------------------------------------

const colour = (label, value, set) => {
  const input = el('input', { type: 'color', value });
  input.addEventListener('input', () => set(input.value));
  return el('label', { class: 'row' }, el('span', { class: 'lbl', text: label }), input);
};
const choice = (label, options, value, set) => el('label', { class: 'row' }, el('span', { class: 'lbl', text: label }),
  D.select(options, value, set));

function lookControls(look) {
  const out = [];
  if (!look || look.type === 'none') return out;
  if (look.type === 'fx') {
    const e = fxEntry(look.id);
    out.push(el('div', { class: 'row2' },
      colour('Color 1', look.c1 || e.c1 || '#ffffff', (v) => editLook((l) => { l.c1 = v; })),
      colour('Color 2', look.c2 || e.c2 || '#000000', (v) => editLook((l) => { l.c2 = v; }))));
    out.push(D.slider('Speed', { min: 0.1, max: 4, step: 0.05, value: num(look.speed, 1) },
      (v) => editLook((l) => { l.speed = v; })));
    out.push(D.slider('Size', { min: 0.3, max: 4, step: 0.05, value: num(look.scale, e.scale || 1) },
      (v) => editLook((l) => { l.scale = v; })));
    out.push(D.slider('Intensity', { min: 0.1, max: 2, step: 0.05, value: num(look.inten, e.inten) },
      (v) => editLook((l) => { l.inten = v; })));
  } else if (look.type === 'text') {
    out.push(choice('Kind', [{ value: 'static', label: 'Words' }, { value: 'countdown', label: 'Days until...' }],
      look.kind === 'countdown' ? 'countdown' : 'static', (v) => editLook((l) => { l.kind = v; })));
    out.push(choice('Target', [{ value: 'halloween', label: 'Halloween' }, { value: 'christmas', label: 'Christmas' }],
      look.target === 'christmas' ? 'christmas' : 'halloween', (v) => editLook((l) => { l.target = v; })));
    out.push(choice('Motion', [{ value: 'scroll', label: 'Scrolling' }, { value: 'still', label: 'Still' }],
      look.mode === 'still' ? 'still' : 'scroll', (v) => editLook((l) => { l.mode = v; })));
    const words = el('input', { type: 'text', placeholder: 'Words to show', class: 'wide' });
    words.value = typeof look.text === 'string' ? look.text : '';
    words.addEventListener('input', () => editLook((l) => { l.text = words.value; }));
    out.push(el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Words' }), words));
    out.push(el('div', { class: 'row2' },
      colour('Color 1', look.c1 || '#ff7a00', (v) => editLook((l) => { l.c1 = v; })),
      colour('Color 2', look.c2 || '#000000', (v) => editLook((l) => { l.c2 = v; }))));
    out.push(D.slider('Speed', { min: 0.1, max: 4, step: 0.05, value: num(look.speed, 1) },
      (v) => editLook((l) => { l.speed = v; })));
  } else if (look.type === 'media') {
    out.push(choice('Fit', [{ value: 'stretch', label: 'Stretch' }, { value: 'cover', label: 'Fill' },
      { value: 'contain', label: 'Fit' }], ['cover', 'contain'].includes(look.fit) ? look.fit : 'stretch',
    (v) => editLook((l) => { l.fit = v; })));
    const anim = { breathe: 1, flicker: 2, drift: 3 }[look.anim] || num(look.anim, 0);
    out.push(choice('Picture motion', [{ value: '0', label: 'None' }, { value: '1', label: 'Breathing' },
      { value: '2', label: 'Flicker' }, { value: '3', label: 'Drift' }], String(anim),
    (v) => editLook((l) => { l.anim = Number(v); })));
  }
  const flip = D.check('Flip', !!look.flipX, (on) => editLook((l) => { l.flipX = on; }));
  out.push(el('div', { class: 'row2' }, colour('Tint', look.tint || '#ffffff', (v) => editLook((l) => { l.tint = v; })),
    flip));
  return out;
}

export function render() {
  const box = D.$('props');
  const { s, sc, look } = current();
  if (!s) {
    D.fill(box, el('div', { class: 'empty', text: 'Select a surface (click it in the list or in the preview).' }));
    return;
  }
  const name = el('input', { type: 'text', class: 'wide', id: 'surfName' });
  name.value = String(s.name);
  name.addEventListener('input', () => { s.name = name.value; A.emit('surfaces'); A.changed('name'); });
  const classes = Object.keys(P.CLASS_COLORS);
  if (!classes.includes(s.cls)) classes.push(String(s.cls));
  const cls = D.select(classes.map((c) => ({ value: c, label: c })), s.cls, (v) => {
    editSurface((x) => { x.cls = v; x.cutouts = v === 'wall'; });
    A.emit('surfaces');
    render();
  }, { id: 'surfClass' });
  const kids = [
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Name' }), name),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Class' }), cls),
  ];
  if (sc) {
    const pick = D.select(contentOptions(), valueOf(look), (v) => {
      sc.assign[s.id] = lookFor(v);
      A.touched(s, 'look');
      A.emit('looks-edited');
      render();
    }, { id: 'lookSel', class: 'wide' });
    kids.push(el('div', { class: 'sub', text: 'Content in scene "' + sc.name + '":' }), pick);
    kids.push(...lookControls(look));
  } else {
    kids.push(el('div', { class: 'empty', text: 'There is no scene to give it a look in: add one in step 6.' }));
  }
  kids.push(el('div', { class: 'sub', text: 'Surface' }));
  kids.push(D.slider('Surface brightness', { min: 0, max: 1.5, step: 0.05, value: num(s.brightness, 1) },
    (v) => editSurface((x) => { x.brightness = v; })));
  kids.push(D.slider('Edge softness', { min: 0, max: 20, step: 0.5, value: num(s.feather, 2) },
    (v) => editSurface((x) => { x.feather = v; })));
  kids.push(D.check('Cut out windows/doors', !!s.cutouts, (on) => editSurface((x) => { x.cutouts = on; }, true)));
  if (sc) {
    kids.push(el('button', { class: 'wide', text: 'Copy selected surface\'s content to all surfaces',
      on: { click: copyToAll } }));
  }
  D.fill(box, kids);
}

export function wire() {
  for (const ev of ['refresh', 'selection', 'scenes', 'media']) A.on(ev, render);
}
