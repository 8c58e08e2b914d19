// web/projection/media.js: the renderer's pictures and videos: loading each medium a look names into a texture
// once, keeping at most four videos decoding, restarting a video whose decoder failed, and releasing what has not
// been drawn for a while. Each function takes the renderer whose texture cache (`texCache`) it works on.
import { safeMediaUrl } from './project.js';

const MAX_PLAYING = 4;                 // videos decoding at once
const SWEEP_MS = 5000;
const IDLE_IMAGE_MS = 60000;
const IDLE_VIDEO_PAUSE_MS = 20000;
const IDLE_VIDEO_DROP_MS = 90000;
const MAX_RESTARTS = 4;

// The cache entry of a look's medium ({kind, url}), made and started on first use; null when the address is not
// one of the media routes (media addresses come from project documents: the project model's allow-list decides).
export function mediaFor(r, src) {
  if (!src || typeof src !== 'object') return null;
  const url = safeMediaUrl(src.url);
  if (!url) {
    r._once('refused|' + String(src.url).slice(0, 200),
      'WARN media not loaded: ' + String(src.url).slice(0, 120) + ' is not a media file address');
    return null;
  }
  const now = performance.now();
  let e = r.texCache.get(url);
  if (e) {
    e.seen = now;
    if (e.kind === 'video' && e.paused === 'idle' && !r.stillVideos) {
      e.paused = false;
      play(r, e);
    }
    sweep(r, now);
    return e;
  }
  const kind = src.kind === 'video' ? 'video' : 'image';
  e = { url, kind, texture: null, element: null, ready: false, w: 16, h: 9, seen: now, paused: false,
    restarts: 0, frameTime: -1 };
  if (kind === 'video') {
    limitVideos(r);
    r.texCache.set(url, e);
    startVideo(r, e);
  } else {
    r.texCache.set(url, e);
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      if (r.texCache.get(url) !== e) return;
      e.w = img.naturalWidth || 16;
      e.h = img.naturalHeight || 9;
      e.texture = r._upload(e.texture, img);
      e.ready = true;
    };
    img.onerror = () => r.log('ERROR image failed to load: ' + url);
    img.src = url;
    e.element = img;
  }
  sweep(r, now);
  return e;
}

function playingVideos(r) {
  return [...r.texCache.values()].filter((v) => v.kind === 'video' && v.element && !v.element.paused);
}

// Before a new video starts, pause the least recently seen ones until at most three others play.
function limitVideos(r) {
  const playing = playingVideos(r).sort((a, b) => a.seen - b.seen);
  while (playing.length > MAX_PLAYING - 1) {
    const v = playing.shift();
    v.element.pause();
    v.paused = 'limit';
    r.log('Paused an older video loop to keep at most ' + MAX_PLAYING + ' decoding at once');
  }
}

function play(r, e) {
  const p = e.element.play();
  if (p && typeof p.catch === 'function') {
    p.catch((err) => r.log('WARN video play blocked: ' + (err && err.message ? err.message : String(err))));
  }
}

function startVideo(r, e) {
  const v = document.createElement('video');
  v.muted = true;
  v.loop = true;
  v.playsInline = true;
  v.crossOrigin = 'anonymous';
  e.element = v;
  e.frameTime = -1;
  v.addEventListener('error', () => videoFailed(r, e, v));
  v.addEventListener('playing', () => {
    if (e.element === v && e.restarts > 0 && !e.announced) {
      e.announced = true;
      r.log('Video playing again: ' + e.url);
    }
  });
  if (r.stillVideos) {
    v.preload = 'auto';
    v.addEventListener('loadeddata', () => {
      const d = Number.isFinite(v.duration) ? v.duration : 1;
      v.currentTime = Math.min(0.5, d / 2);
      v.pause();
    }, { once: true });
    v.src = e.url;
  } else {
    v.autoplay = true;
    v.src = e.url;
    play(r, e);
  }
}

function videoFailed(r, e, v) {
  if (e.element !== v) return;
  const why = v.error && v.error.message ? v.error.message : 'code ' + (v.error ? v.error.code : '?');
  r.log('ERROR video failed to load: ' + e.url + ' (' + why + ')');
  if (r.texCache.get(e.url) !== e) return;
  if (e.restarts >= MAX_RESTARTS) {
    r.log('ERROR video gave up after ' + MAX_RESTARTS + ' restarts: ' + e.url +
      ' - this PC cannot decode it right now (see the log lines above)');
    return;
  }
  e.restarts++;
  const n = e.restarts;
  const delay = n * 2;
  r.log('Video decoder restart ' + n + '/' + MAX_RESTARTS + ': ' + e.url + ' in ' + delay + ' s');
  setTimeout(() => {
    if (r.texCache.get(e.url) !== e || e.element !== v) return;
    v.removeAttribute('src');
    v.load();
    e.announced = false;
    startVideo(r, e);
  }, delay * 1000);
}

// Uploads a playing video's current frame when it has moved on since the last upload.
export function updateMedia(r, e) {
  if (!e || e.kind !== 'video' || !e.element) return;
  const v = e.element;
  if (v.readyState < 2) return;
  e.w = v.videoWidth || e.w;
  e.h = v.videoHeight || e.h;
  if (v.currentTime === e.frameTime && e.texture) return;
  e.frameTime = v.currentTime;
  e.texture = r._upload(e.texture, v);
  e.ready = true;
}

function drop(r, e) {
  if (e.texture) r.gl.deleteTexture(e.texture);
  r.texCache.delete(e.url);
}

// At most every 5 s: pictures unseen for a minute are dropped, videos unseen for 20 s pause and after 90 s are
// released with their decoder.
export function sweep(r, now) {
  if (now - r._lastSweep < SWEEP_MS) return;
  r._lastSweep = now;
  for (const e of [...r.texCache.values()]) {
    const idle = now - e.seen;
    if (e.kind !== 'video') {
      if (idle > IDLE_IMAGE_MS && e.ready) drop(r, e);
      continue;
    }
    const v = e.element;
    if (idle > IDLE_VIDEO_DROP_MS) {
      if (v) {
        v.pause();
        v.removeAttribute('src');
        v.load();
      }
      drop(r, e);
      r.log('Released an idle video: ' + e.url);
    } else if (idle > IDLE_VIDEO_PAUSE_MS && v && !v.paused) {
      v.pause();
      e.paused = 'idle';
    }
  }
}
