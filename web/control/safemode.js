// web/control/safemode.js: adds Glimmerkin.safe, the safe-mode panel for show night (videos as stills,
// 24 fps on the projector, preview paused, local GPU AI off) and the warning after an unclean end.
(function (G) {
  'use strict';
  for (const need of ['app', 'dom', 'host', 'net']) {
    if (!G[need]) throw new Error('safemode.js needs Glimmerkin.' + need + ' loaded first.');
  }
  const A = G.app, D = G.dom, H = G.host;

  const GUARDED = ['roomSam', 'roomDepth', 'roomDetail'];  // the room options that use the graphics card
  const state = { on: false, software: false, unclean: false, remembered: null };

  function box(id) { return document.getElementById(id); }

  // Switches the page's own load off (or back to what it was) and tells the projector on the hub.
  function apply(on) {
    if (on && !state.remembered) {
      state.remembered = { pvPause: box('pvPause') ? box('pvPause').checked : false, room: {} };
      for (const id of GUARDED) {
        const b = box(id);
        if (b) { state.remembered.room[id] = b.checked; b.checked = false; b.disabled = true; }
      }
      if (box('pvPause')) box('pvPause').checked = true;
    } else if (!on && state.remembered) {
      for (const id of GUARDED) {
        const b = box(id);
        if (b) { b.disabled = false; if (Object.hasOwn(state.remembered.room, id)) b.checked = state.remembered.room[id]; }
      }
      if (box('pvPause')) box('pvPause').checked = state.remembered.pvPause;
      state.remembered = null;
    }
    if (A.state && A.state.renderer) A.state.renderer.stillVideos = true;
    G.net.send(G.messages.type.safe, { on: !!on });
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
      Object.assign(state, { on: !!r.on, software: !!r.software });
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
    const on = D.el('input', { type: 'checkbox', id: 'safeOn' });
    const soft = D.el('input', { type: 'checkbox', id: 'safeSoft' });
    D.fill(panel,
      D.el('label', { class: 'check' }, on, ' Safe mode (for show night)'),
      D.el('p', { class: 'note', text: 'Videos play as still pictures, the show runs at 24 fps, the editing preview is ' +
        'paused and the AI models that use the graphics card (picture generator, depth, SAM2, motion smoothing) are off. ' +
        'Gemini, scenes, effects and the projector keep running.' }),
      D.el('label', { class: 'check' }, soft,
        ' Also use software graphics (CPU only, needs a restart of the program; slower but the graphics card is not used at all)'),
      D.el('div', { id: 'safeMsg', class: 'info' }));
    on.addEventListener('change', change);
    soft.addEventListener('change', change);
  }

  async function init() {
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
    Object.assign(state, { on: !!r.on, software: !!r.software, unclean: !!r.unclean });
    show();
    if (state.on) {
      apply(true);
      A.log('SAFE MODE ON: videos as stills, 24 fps, preview paused, local GPU AI off');
    } else if (state.unclean) {
      A.log('WARN The last session did not end cleanly. Safe mode is available (Start tab) if the show must not crash tonight.');
      A.showBanner('The last session crashed or froze. Turn on Safe mode (Start tab) for show night.', 20000);
    }
  }

  // `on` is read by the heavy-job guard (control/gpu.js), which refuses graphics-card models while it is set.
  G.safe = { init, get on() { return state.on; } };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})(self.Glimmerkin = self.Glimmerkin || {});
