// control/edit/timeline.js: the strip of scene cards under the preview.
//
// One card per scene, as wide as its share of the show; click edits the scene, double click pins it on the
// projector, drag and drop reorders the show.
import * as P from '../../projection/project.js';
import * as fx from '../../projection/fx.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as scenes from './scenes.js';

const S = A.state;
const { el } = D;

const durOf = (sc) => (Number.isFinite(sc.duration) && sc.duration > 0 ? sc.duration : 10);
const COLOUR = /^#[0-9a-f]{6}$/i;

// The card's paint: the scene's first still picture, else a gradient of up to four colours of its looks.
export function paintOf(sc) {
  const looks = S.project.surfaces.map((s) => sc.assign[s.id]).filter(Boolean);
  for (const l of looks) {
    if (l.type === 'media' && l.src && l.src.kind === 'image') {
      const url = P.safeMediaUrl(l.src.url);
      if (url && !/["\\\n\r]/.test(url)) return { backgroundImage: 'url("' + url + '")' };
    }
  }
  const colours = [];
  for (const l of looks) {
    let c = l.c1;
    if (l.type === 'fx' && !c && Object.hasOwn(fx.BY_ID, l.id)) c = fx.BY_ID[l.id].c1;
    if (typeof c === 'string' && COLOUR.test(c) && !colours.includes(c.toLowerCase())) colours.push(c.toLowerCase());
    if (colours.length === 4) break;
  }
  if (colours.length >= 2) return { backgroundImage: 'linear-gradient(135deg, ' + colours.join(', ') + ')' };
  if (colours.length === 1) return { backgroundImage: 'linear-gradient(135deg, ' + colours[0] + ', #223)' };
  return { backgroundColor: '#223' };
}

let dragFrom = -1;

export function render() {
  const box = D.$('tl');
  const list = S.project.scenes;
  if (!list.length) {
    D.fill(box, el('div', { class: 'empty', text: 'No scenes yet. Try Show Studio or the AI scene builder.' }));
    return;
  }
  const total = list.reduce((a, sc) => a + durOf(sc), 0);
  D.fill(box, list.map((sc, i) => {
    const card = el('div', {
      class: 'card' + (sc.scare ? ' scare' : '') + (i === S.editIdx ? ' edit' : ''),
      draggable: true, title: 'Click to edit, double-click to pin on the projector, drag to reorder',
      dataset: { index: String(i) },
      style: Object.assign({ width: Math.max(70, Math.round((560 * durOf(sc)) / total)) + 'px' }, paintOf(sc)),
      on: {
        click: () => A.setEditIdx(i),
        dblclick: () => A.pin(i),
        dragstart: (e) => { dragFrom = i; e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', String(i)); },
        dragover: (e) => { if (dragFrom >= 0) { e.preventDefault(); card.classList.add('drop'); } },
        dragleave: () => card.classList.remove('drop'),
        drop: (e) => {
          e.preventDefault();
          card.classList.remove('drop');
          const from = dragFrom;
          dragFrom = -1;
          if (from >= 0) scenes.moveSceneTo(from, i);
        },
        dragend: () => { dragFrom = -1; },
      },
    }, el('div', { class: 'clabel' },
      el('b', { text: String(i + 1) + ' ' }), sc.scare ? el('span', { class: 'ic ic-bolt', title: 'Scare scene' }) : null,
      String(sc.name)),
    el('div', { class: 'cdur', text: durOf(sc) + ' s' }));
    return card;
  }));
  markPlaying(lastPlaying);
}

let lastPlaying = -1;
function markPlaying(index) {
  lastPlaying = index;
  const cards = D.$('tl').querySelectorAll('.card');
  cards.forEach((c, i) => c.classList.toggle('playing', i === index));
}

export function wire() {
  for (const ev of ['refresh', 'scenes', 'timeline', 'looks-edited']) A.on(ev, render);
  A.on('playing', markPlaying);
}
