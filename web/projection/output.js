// web/projection/output.js: the projector window. It owns no project: everything it draws arrives as hub messages on
// channel "out" (the project, the picture, the live show state, sensing values, calibration patterns, safe mode and
// the heavy-job flag), and it answers on channel "ctl" with its size, a heartbeat, its frame rate and pattern
// acknowledgements. It also keeps itself alive: a lost graphics context is rebuilt, a stalled frame loop is
// restarted and, failing that, the page reloads and the retained messages bring the show back.
//
// Started by projection/output-main.js (`start()`); importing it does nothing.
import * as net from '../link/net.js';
import * as MSG from '../link/messages.js';
import * as host from '../link/host.js';
import { loadDoc } from './project.js';
import { bumpMap, alignBackdrop, buildFrame } from './frame.js';
import { Renderer } from './render.js';
import { coversAll, drawPattern } from './patterns.js';

export { coversAll, drawPattern };

// The gap between drawn frames is measured from one animation frame's time stamp to the next, each a whole display
// frame apart: a gap a little shorter than the period aimed at keeps the jitter of those stamps from skipping a
// frame that is due.
const FRAME_GAP_MS = 28;          // about 30 drawn frames a second (every second frame of a 60 Hz screen)
const FAST_FRAME_GAP_MS = 12;     // about 60 a second: every frame of a 60 Hz screen, every second of a 120 Hz one
const SAFE_FRAME_GAP_MS = 41;     // 24 a second on a 120 Hz screen, 20 on a 60 Hz one
const FAST_MIN_FPS = 45;          // below this, a projector set to 60 frames a second goes back to 30
const MAX_CANVAS_W = 1920;
const ACK_FRAMES = 2;
const ACK_TIMEOUT_MS = 700;
const HEAVY_RELEASE_MS = 600000;
const MOTION_DECAY_MS = 1500;
const BEAT_MS = 2000;
const FPS_WINDOW_MS = 3000;
const TIMER_STALL_MS = 6000;
const LOOP_RESTART_MS = 5000;
const LOOP_RELOAD_MS = 11000;
const SAFE_POLL_MS = 10000;
const DIAG_MS = 60000;

const fin = Number.isFinite;
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d) => (fin(v) ? v : d);

// ---- Canvas size -----------------------------------------------------------------------------------------------

// The canvas follows the window in device pixels times the render scale, but never exceeds 1920 pixels in width:
// a small integrated graphics chip that drives several screens loses its context on very large canvases.
export function canvasSize(innerW, innerH, ratio, scale) {
  const d = fin(ratio) && ratio > 0 ? ratio : 1;
  const s = fin(scale) && scale > 0 ? scale : 1;
  let w = Math.max(1, Math.round(innerW * d * s));
  let h = Math.max(1, Math.round(innerH * d * s));
  if (w > MAX_CANVAS_W) {
    h = Math.max(1, Math.round(h * MAX_CANVAS_W / w));
    w = MAX_CANVAS_W;
  }
  return [w, h];
}

// ---- The page ------------------------------------------------------------------------------------------------
//
// start() makes the renderer and then wires the page's parts, each in its own function below: the messages in
// and out, the videos, the frame loop, the graphics context, the heartbeat and watchdog, and full screen. They
// share the page state S and the few page elements in `page`.

// The page's live state, for diagnostics from the browser's console and for tests (`output.state`); null until
// the page starts.
let S = null;
let page = null;
const log = (line) => net.log(line);
const perf = () => performance.now();

function newState() {
  return {
    renderer: null, project: null, live: {}, photo: null, photoToken: 0,
    sense: { m: { x: 0.5, y: 0.5, s: 0, t: 0 }, a: 0, b: null, bt: 0 },
    pattern: null, seq: 0, ackPending: 0, ackLate: false, patternDrawn: 0, patternToken: 0, overlayStale: true,
    heavy: false, heavyAt: 0, safe: false, safeAt: 0, gap: FRAME_GAP_MS, held: new Set(),
    // The frame rate asked for by the project (30 or 60), and whether 60 was given up because the machine could not
    // keep it; frames the loop wanted to draw but could not in time since the last report.
    fps: 30, slowFor60: false, dropped: 0, heldInWindow: false,
    // The newest project document received and not yet applied: a burst of them between two frames is applied (and
    // drawn) once, the newest, at the next frame.
    pendingDoc: undefined, applied: 0,
    gen: 0, calls: 0, drawn: 0, fpsFrom: perf(), lastDrawn: -Infinity, lost: false,
    scale: 1, w: 0, h: 0, gpuSent: false, drawErrors: new Set(),
  };
}

let toastTimer = 0;
function toast(text, ms) {
  page.msg.textContent = text;
  page.msg.style.display = 'block';
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { page.msg.style.display = 'none'; }, ms);
}

// ---- Messages out ----
// hello, beat and fps carry the sender's wall-clock time `t`, so the control window can tell a message the hub
// replayed from an earlier projector window (retained) from one a live window sent just now.
function hello() {
  const data = { w: S.w, h: S.h, t: Date.now() };
  if (!S.gpuSent && S.renderer) {
    data.gpu = gpuName(S.renderer.gl);
    S.gpuSent = true;
  }
  net.send(MSG.type.hello, data);
}
function ack() {
  S.ackPending = 0;
  S.ackLate = false;
  net.send(MSG.type.ack, { seq: S.seq });
}

// ---- Size ----
function fit() {
  const [w, h] = canvasSize(window.innerWidth, window.innerHeight, window.devicePixelRatio, S.scale);
  if (w === S.w && h === S.h) return false;
  S.w = w;
  S.h = h;
  if (S.renderer) S.renderer.resize(w, h);
  else { page.gl.width = w; page.gl.height = h; }
  page.ov.width = w;
  page.ov.height = h;
  S.overlayStale = true;
  S.lastDrawn = -Infinity;
  return true;
}

// ---- Videos: held still during heavy jobs and in safe mode ----
function videos() {
  return S.renderer ? [...S.renderer.texCache.values()].filter((e) => e.kind === 'video' && e.element) : [];
}
// The renderer resumes only videos it paused itself for being unseen ('idle'); a video held here is marked
// 'held', so drawing a frame during a heavy job (a pattern over the show) does not start it again.
function holdVideos() {
  for (const e of videos()) {
    if (e.element.paused) continue;
    e.element.pause();
    e.paused = 'held';
  }
}
// Videos held here, or loaded as stills in safe mode, play again when next drawn (unless still held back).
function releaseVideos() {
  for (const e of videos()) if (e.element.paused && (e.paused === 'held' || e.paused === false)) e.paused = 'idle';
}

// The gap between drawn frames: safe mode's, else the project's frame rate (60 only while the machine keeps it).
function frameGap() {
  if (S.safe) return SAFE_FRAME_GAP_MS;
  return S.fps === 60 && !S.slowFor60 ? FAST_FRAME_GAP_MS : FRAME_GAP_MS;
}

function applySafe(on) {
  on = !!on;
  if (S.renderer) S.renderer.stillVideos = on;
  if (on === S.safe) { S.gap = frameGap(); return; }
  S.safe = on;
  S.gap = frameGap();
  if (on) holdVideos();
  else if (!S.heavy) releaseVideos();
  log(on ? 'Projector: SAFE MODE (24 fps, videos as stills)' : 'Projector: safe mode off');
}

function setHeavy(on) {
  const was = S.heavy;
  S.heavy = on;
  S.heavyAt = perf();
  if (on) {
    holdVideos();
    if (!was) {
      log('Projector: a heavy graphics job is running on the control side; the picture is held still until it ' +
        'finishes.');
    }
  } else if (was) {
    if (!S.safe) releaseVideos();
    log('Projector: heavy graphics job finished, drawing again.');
  }
}

// ---- Messages in ----
// A project message is only kept: the frame loop applies the newest one just before it draws.
function onProject(doc) {
  S.pendingDoc = doc;
}

function applyPending() {
  if (S.pendingDoc === undefined) return;
  const doc = S.pendingDoc;
  S.pendingDoc = undefined;
  S.applied++;
  applyProject(doc);
}

function applyProject(doc) {
  if (!isObj(doc)) { S.project = null; return; }
  const p = loadDoc(doc, { log });
  const gone = S.project ? S.project.surfaces.filter((s) => !p.surfaces.some((n) => n.id === s.id)) : [];
  S.project = p;
  if (S.renderer) {
    S.renderer.sceneAspect = p.scene.w / p.scene.h;
    for (const s of gone) S.renderer.forget(s.id);
  }
  bumpMap();
  const fps = p.output && p.output.fps === 60 ? 60 : 30;
  if (fps !== S.fps) {
    S.fps = fps;
    S.slowFor60 = false;
    S.gap = frameGap();
    log('Projector: drawing up to ' + fps + ' frames a second');
  }
  const sc = p.output && p.output.scale;
  const scale = fin(sc) && sc > 0 && sc <= 1 ? sc : 1;
  if (scale !== S.scale) {
    S.scale = scale;
    fit();
    hello();
  }
}

function onPhoto(url) {
  const token = ++S.photoToken;
  if (typeof url !== 'string' || !/^data:image\/[a-z0-9.+-]+[;,]/i.test(url)) {
    if (url != null) log('WARN projector: the house picture was not a picture and was ignored');
    S.photo = null;
    if (S.renderer && !S.lost) S.renderer.setPhoto(null);
    return;
  }
  const img = new Image();
  img.onload = () => {
    if (token !== S.photoToken) return;
    S.photo = img;
    if (S.renderer && !S.lost) S.renderer.setPhoto(img);
  };
  img.onerror = () => { if (token === S.photoToken) log('WARN projector: the house picture could not be read'); };
  img.src = url;
}

function onSense(d) {
  if (!isObj(d)) return;
  const m = isObj(d.m) ? d.m : {};
  const b = Array.isArray(d.b) && d.b.length >= 3 && d.b.slice(0, 3).every(fin) ? d.b.slice(0, 3) : null;
  S.sense = { m: { x: num(m.x, 0.5), y: num(m.y, 0.5), s: num(m.s, 0), t: num(m.t, 0) }, a: num(d.a, 0), b,
    bt: num(d.bt, 0) };
}

function onPattern(p) {
  S.pattern = isObj(p) ? p : null;
  S.seq = S.pattern && fin(S.pattern.seq) ? S.pattern.seq : 0;
  S.ackPending = ACK_FRAMES;
  S.ackLate = false;
  S.patternDrawn = 0;
  S.overlayStale = true;
  const token = ++S.patternToken;
  // The sender takes the acknowledgement to mean "on the wall" and points the camera at it, so the time-out
  // may hurry an acknowledgement but never replace a real draw: while no frame with this pattern has been
  // drawn (context lost, loop stalled), the first drawn frame acknowledges it instead.
  setTimeout(() => {
    if (token !== S.patternToken || S.ackPending <= 0) return;
    if (S.patternDrawn > 0) ack(); else S.ackLate = true;
  }, ACK_TIMEOUT_MS);
}

function listenForMessages() {
  net.listen(MSG.OUT, {
    project: onProject,
    photo: onPhoto,
    live: (data) => { S.live = isObj(data) ? data : {}; },
    sense: onSense,
    pattern: onPattern,
    safe: (data) => { S.safeAt = performance.now(); applySafe(isObj(data) && data.on === true); },
    heavy: (data) => setHeavy(data === true),
  });
}

// ---- Drawing ----
function drawOverlay() {
  if (!S.overlayStale) return;
  S.overlayStale = false;
  drawPattern(page.ovCtx, S.pattern, page.ov.width, page.ov.height);
}

function frameDrawn() {
  if (S.ackPending <= 0) return;
  S.patternDrawn++;
  S.ackPending--;
  if (S.ackPending <= 0 || S.ackLate) ack();
}

function showFrame(now) {
  const m = S.sense.m;
  const live = Object.assign({}, S.live, {
    motion: [m.x, m.y, m.s * Math.exp(-Math.max(0, now - m.t) / MOTION_DECAY_MS)],
    audio: S.sense.a, bands: S.sense.b, beatT: S.sense.bt,
  });
  const backdrop = alignBackdrop(S.project, S.live.align, !!S.photo);
  return buildFrame(S.project, live, now, 'projector', { backdrop });
}

function drawOnce() {
  const R = S.renderer;
  try {
    if (!S.project || coversAll(S.pattern)) R.draw({ items: [] });
    else R.draw(showFrame(Date.now()));
  } catch (e) {
    const why = e && e.message ? e.message : String(e);
    // Logged once per distinct message: a broken frame repeats thirty times a second.
    if (!S.drawErrors.has(why) && S.drawErrors.size < 50) { S.drawErrors.add(why); log('ERROR draw: ' + why); }
  }
  drawOverlay();
  frameDrawn();
}

// Sent every few seconds from the drawn frames: the rate, the rate aimed at and the frames dropped meanwhile. A
// projector set to 60 that cannot keep near it goes back to 30 (steady frames look better than uneven ones).
const targetFps = () => (S.safe ? 24 : S.gap === FAST_FRAME_GAP_MS ? 60 : 30);
function reportFps(t) {
  const fps = Math.round(S.drawn * 1000 / (t - S.fpsFrom));
  net.send(MSG.type.fps, { fps, target: targetFps(), dropped: S.dropped, t: Date.now() });
  // Only a window of plain drawing tells whether the machine keeps up (not one held by a heavy job).
  if (S.fps === 60 && !S.slowFor60 && !S.safe && !S.heldInWindow && S.project && fps < FAST_MIN_FPS) {
    S.slowFor60 = true;
    S.gap = frameGap();
    log('WARN Projector: this machine drew ' + fps + ' frames a second where 60 were asked; drawing up to 30 instead');
  }
  S.drawn = 0;
  S.dropped = 0;
  S.heldInWindow = false;
  S.fpsFrom = t;
}

// ---- Frame loop ----
// One call per animation frame of its generation: a restarted loop replaces the old chain instead of doubling it.
// Frames are timed by the animation frame's own time stamp: the callback may start late, the frame does not.
function loop(gen) {
  const tick = (stamp) => {
    if (gen !== S.gen) return;
    requestAnimationFrame(tick);
    S.calls++;
    if (S.lost || !S.renderer) { S.lastDrawn = -Infinity; return; }
    const t = fin(stamp) ? stamp : perf();
    if (S.heavy && t - S.heavyAt > HEAVY_RELEASE_MS) {
      log('WARN Projector: the heavy graphics job did not report its end within 600 s; drawing again.');
      setHeavy(false);
    }
    if (S.heavy && !S.pattern) {
      S.ackPending = 0;
      S.lastDrawn = -Infinity;
      S.heldInWindow = true;
      // The show's last picture stays, but a pattern cleared meanwhile must not: clearing the 2D overlay
      // costs the graphics card nothing.
      drawOverlay();
      return;
    }
    const since = t - S.lastDrawn;
    if (since < S.gap) return;
    // Each whole period beyond the one aimed at is a frame the show should have had.
    const period = 1000 / targetFps();
    if (fin(since) && since >= 2 * period) S.dropped += Math.floor(since / period) - 1;
    S.lastDrawn = t;
    S.drawn++;
    applyPending();
    drawOnce();
    if (t - S.fpsFrom >= FPS_WINDOW_MS) reportFps(t);
  };
  requestAnimationFrame(tick);
}

// ---- Graphics context ----
function makeRenderer() {
  const R = new Renderer(page.gl, log);
  R.resize(S.w, S.h);
  R.stillVideos = S.safe;
  if (S.project) R.sceneAspect = S.project.scene.w / S.project.scene.h;
  if (S.photo) R.setPhoto(S.photo);
  return R;
}

function watchContext() {
  page.gl.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    S.lost = true;
    net.diag('projector graphics context lost');
    log('WARN projector window: graphics context LOST (the graphics driver reset it). Recovering automatically.');
  });
  page.gl.addEventListener('webglcontextrestored', () => {
    // The old renderer's video elements would keep decoding with nowhere to draw.
    for (const e of videos()) {
      e.element.pause();
      e.element.removeAttribute('src');
      e.element.load();
    }
    try {
      S.renderer = makeRenderer();
      S.lost = false;
      S.overlayStale = true;
      S.lastDrawn = -Infinity;
      log('Projector window: graphics context restored');
      hello();
    } catch (e) {
      log('ERROR projector window could not recover graphics: ' + (e && e.message));
    }
  });
}

// ---- Heartbeat, watchdog, reports ----
// The heartbeat also checks that the page's own timers still run.
function startHeartbeat() {
  let lastBeatTimer = perf();
  setInterval(() => {
    const t = perf();
    const gap = t - lastBeatTimer;
    lastBeatTimer = t;
    if (gap > TIMER_STALL_MS) {
      log('WARN projector window stalled for ' + Math.round(gap / 1000) + ' s (its timers did not run; visibility=' +
        document.visibilityState + ', frames=' + S.calls + ')');
    }
    net.send(MSG.type.beat, { f: S.calls, lost: S.lost, held: S.heavy, w: S.w, h: S.h, t: Date.now() });
  }, BEAT_MS);
}

// Restarts a silent frame loop once, and reloads the page when even that does not help.
function startLoopWatchdog() {
  let seenCalls = S.calls, movedAt = perf(), restarted = false;
  setInterval(() => {
    const t = perf();
    if (S.calls !== seenCalls) {
      seenCalls = S.calls;
      movedAt = t;
      restarted = false;
      return;
    }
    const still = t - movedAt;
    if (still > LOOP_RELOAD_MS) {
      log('WARN projector window still not drawing after ' + Math.round(still / 1000) +
        ' s: reloading its page (window stays open)');
      location.reload();
    } else if (still > LOOP_RESTART_MS && !restarted) {
      restarted = true;
      S.gen++;
      log('WARN projector window drew no frame for ' + Math.round(still / 1000) + ' s (visibility=' +
        document.visibilityState + '); restarting the frame loop');
      net.diag('projector frame loop restarted');
      loop(S.gen);
    }
  }, 1000);
}

function startReports() {
  document.addEventListener('visibilitychange', () => {
    log('Projector window visibility: ' + document.visibilityState);
  });
  setInterval(() => {
    const all = videos();
    log('DIAG projector: videos loaded ' + all.length + ', playing ' + all.filter((e) => !e.element.paused).length +
      ', textures ' + (S.renderer ? S.renderer.texCache.size : 0) + ', frame-loop calls ' + S.calls);
  }, DIAG_MS);
  setInterval(async () => {
    try {
      const asked = performance.now();
      const cfg = await host.json('/api/safemode');
      // A `safe` message that came while this answer was on its way is newer than the answer: the answer may say
      // what the switch was before it (safe mode would come back for a whole poll interval).
      if ((S.safeAt || 0) >= asked) {
        log('Projector: an older safe-mode answer was dropped (the safe-mode message after it stands)');
        return;
      }
      if (isObj(cfg) && typeof cfg.on === 'boolean' && S.renderer && cfg.on !== S.renderer.stillVideos) {
        applySafe(cfg.on);
      }
    } catch (e) {
      // The host being away is reported by the page link's own publishing; nothing to add here.
    }
  }, SAFE_POLL_MS);
  // Keeps the browser from putting the window to sleep while it projects.
  if (navigator.locks && navigator.locks.request) {
    navigator.locks.request('glimmerkin-projector-keepalive', () => new Promise(() => {})).catch(() => {});
  }
}

// ---- Full screen ----
function askFullscreen() {
  if (document.fullscreenElement || !document.documentElement.requestFullscreen) return;
  document.documentElement.requestFullscreen().catch(() => {});
}

function checkGeometry(triesLeft) {
  const full = !!document.fullscreenElement || (Math.abs(window.innerWidth - screen.width) <= 2 &&
    Math.abs(window.innerHeight - screen.height) <= 2);
  log('Projector window geometry: inner ' + window.innerWidth + 'x' + window.innerHeight + ', screen ' +
    screen.width + 'x' + screen.height + ', pixel ratio ' + window.devicePixelRatio + ', fullscreen=' + full);
  if (full || triesLeft <= 0) return;
  host.request('/api/output/fullscreen', { method: 'POST' }).catch((e) => {
    if (e && e.status) log('WARN projector window could not ask the app for full screen: ' + e.message);
  });
  setTimeout(() => checkGeometry(triesLeft - 1), 4000);
}

function wireFullscreen() {
  askFullscreen();
  window.addEventListener('pointerdown', askFullscreen, { once: true });
  let firstKey = true;
  window.addEventListener('keydown', (e) => {
    if (e.key === 'f' || e.key === 'F') {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      else askFullscreen();
    } else if (firstKey) askFullscreen();
    firstKey = false;
  });
  window.addEventListener('dblclick', askFullscreen);
  setTimeout(() => checkGeometry(2), 5000);
}

// Makes the renderer and wires the page's parts. The page link's name and error hooks are the entry module's.
export function start() {
  const ov = document.getElementById('ov');
  page = { gl: document.getElementById('gl'), ov, ovCtx: ov.getContext('2d'), msg: document.getElementById('msg') };
  S = newState();

  watchContext();
  try {
    fit();
    S.renderer = makeRenderer();
  } catch (e) {
    const why = e && e.message ? e.message : String(e);
    log('FATAL output renderer: ' + why);
    document.body.style.background = '#400';
    page.gl.style.display = 'none';
    toast('Graphics error: ' + why, 600000);
    return;
  }

  hello();
  listenForMessages();
  loop(S.gen);
  window.addEventListener('resize', () => { if (fit()) hello(); });
  startHeartbeat();
  startLoopWatchdog();
  startReports();
  wireFullscreen();
  toast('Projector output ready. Press F for fullscreen if this window is not already fullscreen.', 5000);
}

function gpuName(gl) {
  try {
    const ext = gl.getExtension('WEBGL_debug_renderer_info');
    return String(gl.getParameter(ext ? ext.UNMASKED_RENDERER_WEBGL : gl.RENDERER) || '');
  } catch (e) {
    return '';
  }
}

export { S as state };
