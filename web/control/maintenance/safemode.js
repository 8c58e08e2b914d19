// control/maintenance/safemode.js: the safe-mode panel for show night (videos as stills, 24 fps on the projector,
// preview paused, local GPU AI off) and the warning after an unclean end.
//
// `on` is read by the heavy-job guard (core/gpu.js, through the check the start-up hands it), which refuses
// graphics-card models while it is set.
import * as H from '../../link/host.js';
import * as messages from '../../link/messages.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const GUARDED = ['roomSam', 'roomDepth', 'roomDetail'];  // the room options that use the graphics card
const state = { on: false, software: false, unclean: false, remembered: null };
// Whether safe mode is on, as the host last confirmed it.
export let on = false;

function take(r) {
  Object.assign(state, r);
  on = state.on;
}

function box(id) { return document.getElementById(id); }

// Switches the page's own load off (or back to what it was) and tells the projector on the hub.
function apply(wanted) {
  if (wanted && !state.remembered) {
    state.remembered = { pvPause: box('pvPause') ? box('pvPause').checked : false, room: {} };
    for (const id of GUARDED) {
      const b = box(id);
      if (b) { state.remembered.room[id] = b.checked; b.checked = false; b.disabled = true; }
    }
    if (box('pvPause')) box('pvPause').checked = true;
  } else if (!wanted && state.remembered) {
    for (const id of GUARDED) {
      const b = box(id);
      if (b) { b.disabled = false; if (Object.hasOwn(state.remembered.room, id)) b.checked = state.remembered.room[id]; }
    }
    if (box('pvPause')) box('pvPause').checked = state.remembered.pvPause;
    state.remembered = null;
  }
  if (A.state && A.state.renderer) A.state.renderer.stillVideos = true;
  A.send(messages.type.safe, { on: !!wanted });
}

function showMessage() {
  const msg = box('safeMsg');
  if (!msg) return;
  msg.textContent = state.on && state.software
    ? 'Software graphics is saved. Close and reopen the program for it to take effect.' : '';
}

function show() {
  box('safeOn').checked = state.on;
  box('safeSoft').checked = state.software;
  showMessage();
}

async function change() {
  const want = { on: box('safeOn').checked, software: box('safeSoft').checked };
  try {
    const r = await H.post('/api/safemode', want);
    const was = state.on;
    take({ on: !!r.on, software: !!r.software });
    show();
    if (state.on !== was) {
      apply(state.on);
      A.log(state.on ? 'SAFE MODE ON: videos as stills, 24 fps, preview paused, local GPU AI off' : 'Safe mode off');
    }
  } catch (e) {
    show();
    A.log('ERROR safe mode: ' + e.message);
    A.status('Safe mode could not be changed: ' + e.message);
  }
}

function build(panel) {
  const onBox = D.el('input', { type: 'checkbox', id: 'safeOn' });
  const soft = D.el('input', { type: 'checkbox', id: 'safeSoft' });
  D.fill(panel,
    D.el('label', { class: 'check' }, onBox, ' Safe mode (for show night)'),
    D.el('p', { class: 'note', text: 'Videos play as still pictures, the show runs at 24 fps, the editing preview is ' +
      'paused and the AI models that use the graphics card (picture generator, depth, SAM2, motion smoothing) are off. ' +
      'Gemini, scenes, effects and the projector keep running.' }),
    D.el('label', { class: 'check' }, soft,
      ' Also use software graphics (CPU only, needs a restart of the program; slower but the graphics card is not used at all)'),
    D.el('div', { id: 'safeMsg', class: 'info' }));
  onBox.addEventListener('change', change);
  soft.addEventListener('change', change);
}

export async function wire() {
  const panel = box('safeBox');
  if (!panel) return;
  let r;
  try {
    r = await H.json('/api/safemode');
  } catch (e) {
    const section = panel.closest('section');
    if (section) section.hidden = true; else panel.remove();
    return;
  }
  build(panel);
  take({ on: !!r.on, software: !!r.software, unclean: !!r.unclean });
  show();
  if (state.on) {
    apply(true);
    A.log('SAFE MODE ON: videos as stills, 24 fps, preview paused, local GPU AI off');
  } else if (state.unclean) {
    A.log('WARN The last session did not end cleanly. Safe mode is available (Start tab) if the show must not crash tonight.');
    A.showBanner('The last session crashed or froze. Turn on Safe mode (Start tab) for show night.', 20000);
  }
}
