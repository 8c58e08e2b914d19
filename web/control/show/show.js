// control/show/show.js: "Start show" and the show pause kept in step with the projector.
//
// Pausing the show holds the projector through the heavy-job flag. The projector lets go of a flag older than
// 600 s by itself (so a crashed control window cannot freeze it for good); while the show stays paused this
// window renews the flag every minute, and when the projector lets go all the same (this window was frozen longer
// than that), its heartbeat says so and the pause here ends too, so the two windows never disagree about it.
import * as messages from '../../link/messages.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as scenes from '../edit/scenes.js';
import { saveNow } from '../library/save.js';

const S = A.state;
const HEAVY_RENEW_MS = 60000;
const RELEASE_CHECK_MS = 1000;

export function startShow() {
  const pl = S.project.playlist;
  pl.auto = true;
  S.live.pin = null;
  S.live.blackout = false;
  S.live.playStart = Date.now();
  A.changed('playlist');
  saveNow();
  A.publishLive();
  A.emit('live');
  A.emit('scenes');
  projectorWindow.open();
  A.log('Show mode: playlist started from scene 1 (auto on, blackout off, pin released)');
  // The weekly automatic backup listens for this (maintenance/backup.js).
  A.emit('show-started');
}

// ---- The pause and the projector ----
let heavySent = 0;
function onPaused() { heavySent = Date.now(); }
// Renews the projector's hold while the show stays paused.
export function keepHeld() {
  if (!scenes.paused) return;
  if (Date.now() - heavySent >= HEAVY_RENEW_MS) {
    heavySent = Date.now();
    A.send(messages.type.heavy, true);
  }
}
// Ends the pause here when the projector's heartbeat says it let go by itself.
export function checkRelease() {
  if (!scenes.paused) return;
  const beat = projectorWindow.state.beat;
  // Only a heartbeat sent well after this window last said "hold" tells that the projector let go.
  if (beat && beat.held === false && beat.t - heavySent > 3000) {
    A.log('WARN the projector let go of the paused picture by itself; the show runs again here too.');
    scenes.setPaused(false);
  }
}

export function wire(ctx) {
  A.on('paused', onPaused);
  ctx.onReady(() => {
    setInterval(keepHeld, 5000);
    setInterval(checkRelease, RELEASE_CHECK_MS);
    const row = D.$('nextScene').parentElement;
    row.parentElement.insertBefore(D.el('div', { class: 'btns' },
      D.el('button', { id: 'startShow', class: 'primary', text: 'Start show', on: { click: startShow } })), row);
  });
}
