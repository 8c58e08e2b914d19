// control/edit/scenes.js: the "6. Show: scenes and playlist" panel, the now-playing strip and the
// pause button.
import * as P from '../../projection/project.js';
import * as frame from '../../projection/frame.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as gpu from '../core/gpu.js';

const S = A.state;
const { el } = D;
const clone = (v) => JSON.parse(JSON.stringify(v));

function restartClock() {
  S.live.playStart = Date.now();
  A.publishLive();
  A.emit('live');
}

// ---- Scene commands --------------------------------------------------------------------------------------------------

export function addScene() {
  const sc = { id: P.uid('sc'), name: 'Scene ' + (S.project.scenes.length + 1), duration: 20, assign: {} };
  S.project.scenes.push(sc);
  A.changed('scenes');
  A.setEditIdx(S.project.scenes.length - 1);
  A.status('Added "' + sc.name + '".');
  return sc;
}

export function duplicateScene() {
  const cur = A.editScene();
  if (!cur) return null;
  const sc = clone(cur);
  sc.id = P.uid('sc');
  sc.name = cur.name + ' copy';
  S.project.scenes.splice(S.editIdx + 1, 0, sc);
  if (S.live.pin != null && S.live.pin > S.editIdx) S.live.pin++;
  A.changed('scenes');
  A.setEditIdx(S.editIdx + 1);
  A.publishLive();
  return sc;
}

export function deleteScene() {
  const list = S.project.scenes;
  if (list.length < 2) { A.status('A show keeps at least one scene: use Delete all to empty it.'); return false; }
  const gone = list.splice(S.editIdx, 1)[0];
  if (S.live.pin != null && S.live.pin > S.editIdx) S.live.pin--;
  A.changed('scenes');
  A.setEditIdx(Math.min(S.editIdx, list.length - 1));
  A.publishLive();
  A.status('Deleted "' + gone.name + '".');
  return true;
}

export async function deleteAll() {
  const n = S.project.scenes.length;
  const yes = await D.ask('Delete ALL ' + n + '? This clears your whole show (surfaces and pictures stay). One empty ' +
    'scene is kept so you can start again.', { yes: 'Delete all', danger: true });
  if (!yes) return false;
  S.project.scenes = [{ id: P.uid('sc'), name: 'Scene 1', duration: 20, assign: {} }];
  S.live.pin = null;
  A.changed('scenes');
  A.setEditIdx(0);
  A.publishLive();
  A.log('Deleted all ' + n + ' scenes (kept one empty scene).');
  return true;
}

// Moves scene `from` to position `to`; the edited scene and the pin follow the scenes they pointed at.
export function moveSceneTo(from, to) {
  const list = S.project.scenes;
  if (from === to || from < 0 || from >= list.length) return;
  const edited = list[S.editIdx], pinned = S.live.pin != null ? list[S.live.pin] : null;
  const [sc] = list.splice(from, 1);
  list.splice(Math.max(0, Math.min(list.length, to)), 0, sc);
  S.editIdx = Math.max(0, list.indexOf(edited));
  if (pinned) S.live.pin = list.indexOf(pinned);
  A.changed('scenes');
  A.emit('scenes');
  A.emit('selection');
  restartClock();
}

function setDuration(sc, text) {
  const v = Number(text);
  sc.duration = text === '' || !Number.isFinite(v) || v === 0 ? 10 : Math.min(600, Math.max(2, v));
  A.changed('scenes');
  A.emit('timeline');
  restartClock();
}

// ---- Panel ------------------------------------------------------------------------------------------------------------

function renderList() {
  const box = D.$('sceneList');
  const list = S.project.scenes;
  if (!list.length) {
    D.fill(box, el('div', { class: 'empty', text: 'No scenes yet. Try Show Studio or the AI scene builder.' }));
    return;
  }
  D.fill(box, list.map((sc, i) => {
    const name = el('input', { type: 'text', class: 'scname', title: 'Scene name' });
    name.value = String(sc.name);
    name.addEventListener('input', () => { sc.name = name.value; A.changed('scenes'); A.emit('timeline'); });
    const dur = el('input', { type: 'number', class: 'scdur', min: 2, max: 600, title: 'Seconds' });
    dur.value = String(sc.duration);
    dur.addEventListener('change', () => { setDuration(sc, dur.value.trim()); dur.value = String(sc.duration); });
    return el('div', {
      class: 'scrow' + (i === S.editIdx ? ' sel' : ''),
      on: { click: (e) => {
        if (i === S.editIdx) return;
        const field = e.target.tagName === 'INPUT' ? e.target.className : null;
        A.setEditIdx(i);
        // The list was rebuilt: give the clicked field of the new row its focus back.
        const again = field && box.children[i] && box.children[i].querySelector('.' + field);
        if (again) again.focus();
      } },
    }, el('span', { class: 'scnum', text: String(i + 1) }),
    sc.scare ? el('span', { class: 'ic ic-bolt', title: 'Scare scene' }) : null,
    S.live.pin === i ? el('span', { class: 'ic ic-pin', title: 'Pinned on the projector' }) : null,
    name, dur, el('span', { class: 'unit', text: 's' }));
  }));
}

function renderOptions() {
  const pl = S.project.playlist;
  D.$('plAuto').checked = pl.auto !== false;
  D.$('plShuffle').checked = !!pl.shuffle;
  D.$('plFade').set(Number.isFinite(pl.crossfade) ? pl.crossfade : 1.5);
  const sc = A.editScene();
  D.$('scScare').checked = !!(sc && sc.scare);
  D.$('pinLine').textContent = S.live.pin != null
    ? 'Projector is PINNED on scene ' + (S.live.pin + 1) + '. Click "Resume playlist" to let it play on.'
    : 'Projector is following the playlist.';
}

export function render() { renderList(); renderOptions(); }

// ---- Now playing ------------------------------------------------------------------------------------------------------

export function nowPlaying() {
  const t = Date.now();
  const sel = frame.sceneAt(S.project, A.liveForProjector(), t);
  const name = D.$('npName'), tag = D.$('npTag');
  const playable = S.project.scenes.filter((sc) => !sc.scare);
  if (!sel || !sel.a || (!playable.length && !sel.scare)) {
    name.textContent = 'No scenes yet';
    tag.textContent = '';
  } else {
    const k = playable.indexOf(sel.a);
    name.textContent = sel.a.name + (k >= 0 ? ' (' + (k + 1) + ' of ' + playable.length + ')' : '');
    tag.textContent = sel.scare ? 'SCARE scene' : S.live.pin != null ? 'pinned'
      : S.project.playlist.auto !== false && playable.length > 1 ? 'auto playlist' : 'single scene';
  }
  D.$('npAuto').style.opacity = S.live.pin != null ? '1' : '0.5';
  D.$('npBlack').classList.toggle('on', !!S.live.blackout);
  A.emit('playing', sel ? sel.index : -1);
}

// ---- Pause show --------------------------------------------------------------------------------------------------------

export let paused = false;
export function setPaused(on) {
  if (on === paused) return;
  paused = on;
  const b = D.$('bigPause');
  if (paused) {
    gpu.begin();
    A.log('Show paused by you: the projector holds its picture, video and preview stopped.');
  } else {
    gpu.end(true);
    A.log('Show resumed.');
  }
  b.textContent = paused ? '\u25b6 RESUME SHOW (paused)' : '\u275a\u275a PAUSE SHOW';
  b.classList.toggle('paused', paused);
  A.emit('paused', paused);
}

export function wire() {
  const btn = (id, fn) => D.$(id).addEventListener('click', fn);
  btn('addScene', addScene);
  btn('dupScene', duplicateScene);
  btn('delScene', deleteScene);
  btn('delAllScenes', deleteAll);
  btn('prevScene', () => A.moveScene(-1));
  btn('nextScene', () => A.moveScene(1));
  btn('pinScene', () => A.pin(S.editIdx));
  btn('resumeScene', () => A.resume());
  btn('npBack', () => A.moveScene(-1));
  btn('npNext', () => A.moveScene(1));
  btn('npAuto', () => A.resume());
  btn('npBlack', () => A.setBlackout());
  btn('bigPause', () => setPaused(!paused));
  D.$('plAuto').addEventListener('change', (e) => {
    S.project.playlist.auto = e.target.checked; A.changed('playlist'); restartClock();
  });
  D.$('plShuffle').addEventListener('change', (e) => {
    S.project.playlist.shuffle = e.target.checked; A.changed('playlist'); restartClock();
  });
  D.$('scScare').addEventListener('change', (e) => {
    const sc = A.editScene();
    if (!sc) return;
    sc.scare = e.target.checked;
    A.changed('scenes');
    A.emit('scenes');
  });
  const fade = D.slider('Fade', { min: 0, max: 10, step: 0.5, value: 1.5, id: 'plFadeIn', fmt: (v) => v + ' s' },
    (v) => { S.project.playlist.crossfade = v; A.changed('playlist'); });
  fade.id = 'plFade';
  D.$('plFadeSlot').replaceWith(fade);
  for (const ev of ['refresh', 'scenes', 'live']) A.on(ev, render);
  setInterval(nowPlaying, 500);
}
