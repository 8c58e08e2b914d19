// control/core/show-controls.js: the show controls the keys, the scene panel, the show screen and the remote share:
// blackout, pinning a scene, stepping through the playable scenes and resuming the playlist.
import * as frame from '../../projection/frame.js';
import * as A from './app.js';
import { status } from './window-status.js';

const now = () => Date.now();

const playable = () => {
  const S = A.state;
  const all = S.project.scenes.map((sc, i) => ({ sc, i }));
  const list = all.filter((x) => !x.sc.scare);
  return list.length ? list : all;
};

export function setBlackout(on) {
  const S = A.state;
  S.live.blackout = on == null ? !S.live.blackout : !!on;
  A.publishLive();
  A.emit('live');
  status(S.live.blackout ? 'Blackout ON' : 'Blackout off');
}

export function pin(index) {
  const S = A.state;
  if (index == null) S.live.pin = null;
  else {
    S.live.pin = Math.max(0, Math.min(S.project.scenes.length - 1, index));
    S.editIdx = S.live.pin;
    A.emit('scenes');
    A.emit('selection');
  }
  A.publishLive();
  A.emit('live');
}

// Steps the projector one playable scene forward (+1) or back (-1) and pins it.
export function moveScene(d) {
  const S = A.state;
  const list = S.project.scenes.filter((sc) => !sc.scare).length ? playable() : [];
  if (!list.length) return;
  const cur = S.live.pin != null ? S.live.pin : playingIndex();
  let k = list.findIndex((x) => x.i === cur);
  if (k < 0) k = 0;
  k = (k + d + list.length) % list.length;
  pin(list[k].i);
}

export function resume() {
  const S = A.state;
  S.live.pin = null;
  S.live.playStart = now();
  A.publishLive();
  A.emit('live');
}

export function playingIndex() {
  const S = A.state;
  const sel = frame.sceneAt(S.project, A.liveForProjector(), now());
  return sel && sel.a ? sel.index : 0;
}

export function sceneLabel() {
  const S = A.state;
  const t = now();
  const sel = frame.sceneAt(S.project, A.liveForProjector(), t);
  if (!sel || !sel.a) return 'No scene';
  if (sel.scare) return sel.a.name + ' (SCARE)';
  return sel.a.name + (S.live.pin != null ? ' (pinned)' : '');
}
