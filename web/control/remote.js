// web/control/remote.js: adds Glimmerkin.remote, the show commands of the phone remote (Glimmerkin.app.doCmd),
// the health report (Glimmerkin.app.health) and the exchange with the phone link.
//
// Needs Glimmerkin.app, .host and .show; reads Glimmerkin.motion, .moments, .audio, .schedule and .projector
// when loaded. Commands come from outside, so they run through the fixed table below and nothing else: an unknown
// word is refused, never looked up as a method name.
//
// The phone link (host routes /api/phone/status, /api/remote/poll, /api/remote/state) may be missing from this
// build: a 404 from the status route means there is none, and the exchange stops quietly.
(function (G) {
  'use strict';
  const A = G.app, H = G.host;
  if (!A || !H || !G.show) throw new Error('remote.js needs Glimmerkin.app, .host and .show loaded first.');
  const S = A.state;
  const POLL_MS = 800;
  const STATUS_EVERY_MS = 5000;

  function brightStep(d) {
    const out = S.project.output || (S.project.output = {});
    const b = Number.isFinite(out.brightness) ? out.brightness : 1;
    out.brightness = Math.max(0.1, Math.min(1.5, Math.round((b + d) * 100) / 100));
    A.emit('output');
    A.changed('output');
    if (typeof G.saveNow === 'function') G.saveNow();
    return out.brightness;
  }

  // The Night button (control/ui.js) is the one night switch: it stores the choice and toasts. Without it the
  // page class alone flips.
  function toggleNight() {
    const b = document.getElementById('nightBtn');
    if (b) b.click(); else document.body.classList.toggle('night');
  }

  const COMMANDS = new Map([
    ['blackout', () => A.setBlackout()],
    ['next', () => A.moveScene(1)],
    ['prev', () => A.moveScene(-1)],
    ['resume', () => A.resume()],
    ['scare', () => (G.motion && G.motion.triggerScare ? G.motion.triggerScare(true) : false)],
    ['start', () => G.show.startShow()],
    ['bright_up', () => brightStep(0.1)],
    ['bright_down', () => brightStep(-0.1)],
    ['moment', () => (G.moments ? G.moments.fireRandom() : false)],
    ['night', () => toggleNight()],
  ]);

  // Runs one command word; answers false for a word outside the table.
  function doCmd(cmd) {
    const run = typeof cmd === 'string' ? COMMANDS.get(cmd) : undefined;
    if (!run) return false;
    run();
    return true;
  }

  function momentName() {
    const m = S.live.moment;
    return m && G.director && Object.hasOwn(G.director.BY_ID, m.id) ? G.director.BY_ID[m.id].name : null;
  }

  function health() {
    const pj = G.projectorWindow ? G.projectorWindow.health() : { projector: 'not open', projectorOk: false };
    const sys = A.sysState();
    const now = Date.now();
    return Object.assign({}, pj, {
      schedule: G.schedule ? G.schedule.healthText(now) : 'always on',
      camera: !!(G.motion && G.motion.webcamRunning && G.motion.webcamRunning()),
      mic: G.audio ? G.audio.src : null,
      errors: S.errors, lastErr: S.lastErr, moment: momentName(), blackout: !!S.live.blackout,
      awake: sys.keepAwake == null ? null : !!sys.keepAwake, bpm: G.audio ? G.audio.bpm : 0,
    });
  }

  // The state text the remote page shows.
  function stateText() {
    const h = health();
    let line = 'Projector ' + h.projector + (h.fps != null ? ', ' + h.fps + ' fps' : '') + '. ';
    if (h.errors) line += h.errors + ' errors logged. ';
    if (h.moment) line += 'Moment: ' + h.moment;
    return { scene: A.sceneLabel(), blackout: !!S.live.blackout, health: line.trim() };
  }

  // ---- The exchange ----
  let missing = false;     // this build has no phone link
  let running = false;
  let statusAt = 0;
  let busy = false;

  async function exchange() {
    if (missing || busy) return;
    busy = true;
    try {
      const now = Date.now();
      if (!running || now - statusAt >= STATUS_EVERY_MS) {
        statusAt = now;
        const st = await H.json('/api/phone/status');
        running = !!(st && st.running);
      }
      if (!running) return;
      const got = await H.json('/api/remote/poll');
      for (const cmd of got && Array.isArray(got.cmds) ? got.cmds : []) {
        const word = String(cmd).slice(0, 64);
        A.log('Phone remote: ' + word);
        try { A.doCmd(word); } catch (e) { A.log('WARN remote command ' + word + ' failed: ' + (e && e.message)); }
      }
      await H.post('/api/remote/state', stateText());
    } catch (e) {
      if (e && e.status === 404) missing = true;
    } finally {
      busy = false;
    }
  }

  A.doCmd = doCmd;
  A.health = health;
  A.on('ready', () => setInterval(exchange, POLL_MS));

  G.remote = { doCmd, health, stateText, brightStep, exchange, COMMANDS: [...COMMANDS.keys()] };
})(self.Glimmerkin = self.Glimmerkin || {});
