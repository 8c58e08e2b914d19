// web/control/show.js: adds Glimmerkin.show, "Start show", the show pause kept in step with the projector, and
// the side panels the show features fill.
//
// Needs Glimmerkin.app, .net, .dom, .gpu and .scenes; reads Glimmerkin.projectorWindow and Glimmerkin.saveNow when loaded.
//
// Pausing the show holds the projector through the heavy-job flag. The projector lets go of a flag older than
// 600 s by itself (so a crashed control window cannot freeze it for good); while the show stays paused this
// window renews the flag every minute, and when the projector lets go all the same (this window was frozen longer
// than that), its heartbeat says so and the pause here ends too, so the two windows never disagree about it.
(function (G) {
  'use strict';
  const A = G.app, N = G.net, D = G.dom;
  if (!A || !N || !D || !G.gpu || !G.scenes) {
    throw new Error('show.js needs Glimmerkin.app, .net, .dom, .gpu and .scenes loaded first.');
  }
  const S = A.state;
  const HEAVY_RENEW_MS = 60000;
  const RELEASE_CHECK_MS = 1000;

  // The body of a side panel by its title, with its "coming in a later version" note taken away.
  function panel(title) {
    for (const sec of document.querySelectorAll('#side section.panel')) {
      const h = sec.querySelector(':scope > h2');
      if (!h || h.textContent.trim() !== title) continue;
      const body = sec.querySelector(':scope > .pbody');
      for (const p of body.querySelectorAll(':scope > p.coming')) p.remove();
      return body;
    }
    throw new Error('The control page has no panel "' + title + '".');
  }

  function startShow() {
    const pl = S.project.playlist;
    pl.auto = true;
    S.live.pin = null;
    S.live.blackout = false;
    S.live.playStart = Date.now();
    A.changed('playlist');
    if (typeof G.saveNow === 'function') G.saveNow();
    A.publishLive();
    A.emit('live');
    A.emit('scenes');
    if (G.projectorWindow) G.projectorWindow.open();
    A.log('Show mode: playlist started from scene 1 (auto on, blackout off, pin released)');
  }

  // ---- The pause and the projector ----
  let heavySent = 0;
  function onPaused() { heavySent = Date.now(); }
  function renew() {
    if (!G.scenes.paused) return;
    if (Date.now() - heavySent >= HEAVY_RENEW_MS) {
      heavySent = Date.now();
      N.send(G.messages.type.heavy, true);
    }
  }
  function letGo() {
    if (!G.scenes.paused || !G.projectorWindow) return;
    const beat = G.projectorWindow.state.beat;
    // Only a heartbeat sent well after this window last said "hold" tells that the projector let go.
    if (beat && beat.held === false && beat.t - heavySent > 3000) {
      A.log('WARN the projector let go of the paused picture by itself; the show runs again here too.');
      G.scenes.setPaused(false);
    }
  }

  A.on('paused', onPaused);
  A.on('ready', () => {
    setInterval(renew, 5000);
    setInterval(letGo, RELEASE_CHECK_MS);
    const row = D.$('nextScene').parentElement;
    row.parentElement.insertBefore(D.el('div', { class: 'btns' },
      D.el('button', { id: 'startShow', class: 'primary', text: 'Start show', on: { click: startShow } })), row);
  });

  G.show = { panel, startShow, keepHeld: renew, checkRelease: letGo };
})(self.Glimmerkin = self.Glimmerkin || {});
