// control/edit/tabs.js: the House and Room tabs and the room guide.
//
// Elements meant for one tab carry the class "house-only" or "room-only"; texts with two wordings carry them in
// data-house and data-room. Switching the tab switches all of them at once.
import * as P from '../../projection/project.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as projectorWindow from '../desktop/projector-window.js';

const S = A.state;
const { el } = D;

// What the start card says about the way through: the checklist below it, step by step.
const AUTO_LINE = {
  room: 'Room mode: the checklist below walks you through it: projector, a picture of the room, lining up, the ' +
    'objects (mirrors, frames, mantel, corners) and the room scenes.',
  house: 'House mode: the checklist below walks you through it: projector, a picture of the house, lining up, the ' +
    'windows, doors and walls, and the scenes.',
};

export function apply() {
  const room = S.project.mode === 'room';
  D.$('tabHouse').classList.toggle('on', !room);
  D.$('tabRoom').classList.toggle('on', room);
  document.body.classList.toggle('mode-room', room);
  for (const e of document.querySelectorAll('.house-only:not(.not-here)')) e.hidden = room;
  for (const e of document.querySelectorAll('.room-only:not(.not-here)')) e.hidden = !room;
  for (const e of document.querySelectorAll('[data-house][data-room]')) {
    e.textContent = room ? e.dataset.room : e.dataset.house;
  }
  const auto = document.getElementById('autoInfo');
  if (auto) auto.textContent = AUTO_LINE[room ? 'room' : 'house'];
  A.pictureInfo();
  guide();
  A.emit('mode', room ? 'room' : 'house');
}

export function setMode(mode) {
  const m = mode === 'room' ? 'room' : 'house';
  if (S.project.mode !== m) {
    S.project.mode = m;
    A.changed('mode');
  }
  apply();
}

export function guide() {
  const box = document.getElementById('roomGuide');
  if (!box || box.hidden) return;
  const p = S.project;
  const roomCls = new Set(P.ROOM_CLASSES);
  const steps = [
    ['Projector window open (step 1)', !!projectorWindow.hello()],
    ['Laptop webcam picture of the room (step 2)', !!p.scene.image],
    ['Line up with the projector (step 3, auto-calibration)', p.map.mode === 'camera' && p.map.pairs.length >= 4],
    ['AI finds mirrors, frames, mantel, corners (step 4)', p.surfaces.some((s) => s.auto || roomCls.has(s.cls))],
    ['Pick a mood and fine-tune objects (below)', p.scenes.length > 0],
  ];
  D.fill(box, el('div', { class: 'sub', text: 'Room guide' }), steps.map(([text, done]) =>
    el('div', { class: 'gstep' + (done ? ' done' : '') }, el('span', { class: 'tick', text: done ? '\u2714' : '\u25cb' }),
      ' ', text)));
}

export function wire() {
  D.$('tabHouse').addEventListener('click', () => setMode('house'));
  D.$('tabRoom').addEventListener('click', () => setMode('room'));
  A.on('project', apply);
  A.on('refresh', guide);
  A.on('projector', guide);
  setInterval(guide, 2000);
}
