// control/calibrate/rig.js: the camera rig: the camera behind the page's hidden video element, its start tries,
// exposure lock, frame waits and grey frames for the calibration.
import * as net from '../../link/net.js';

const endTracks = (stream) => { for (const t of stream.getTracks()) t.stop(); };

// A camera request given `ms` to answer. A stream that arrives after the try was given up is stopped at once:
// nothing else would ever let go of the camera it holds.
const timeout = (p, ms, text) => new Promise((ok, fail) => {
  let late = false;
  const t = setTimeout(() => { late = true; fail(new Error(text)); }, ms);
  p.then((v) => {
    clearTimeout(t);
    if (late) endTracks(v); else ok(v);
  }, (e) => { clearTimeout(t); fail(e); });
});

// Why a camera did not start, from the browser's error: 'none' (no camera at all), 'refused' (the permission was
// refused), 'busy' (another program holds it, or it failed to start) or 'other'.
export function cameraTrouble(e) {
  const name = e && e.name;
  if (name === 'NotFoundError' || name === 'DevicesNotFoundError' || name === 'OverconstrainedError') return 'none';
  if (name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError') return 'refused';
  if (name === 'NotReadableError' || name === 'TrackStartError' || name === 'AbortError' ||
    /^Timeout starting video source/.test(String(e && e.message))) return 'busy';
  return 'other';
}

// The sentence for each kind: what is wrong and what to do next (including the ways that need no webcam).
export const CAMERA_SENTENCES = {
  none: 'No webcam found. Connect one and press Start webcam, or use Load photo and Manual photo alignment instead.',
  refused: 'Glimmerkin was not allowed to use the webcam. Allow the camera for this window (the camera symbol at ' +
    'the top of the window, or the browser\'s site settings), then press Start webcam. Without a webcam, use Load ' +
    'photo and Manual photo alignment.',
  busy: 'The webcam is busy: another program (a video call, a camera app) is using it. Close that program, then ' +
    'press Start webcam. If it stays busy, unplug the webcam and plug it in again.',
  other: 'The webcam did not start. Press Start webcam to try again, or use Load photo and Manual photo alignment.',
};

// An Error with the sentence for this kind; `kind` and `cause` say what happened for the callers and the log.
function cameraError(kind, cause) {
  const detail = cause && cause.message ? ' (' + cause.message + ')' : '';
  const err = new Error(CAMERA_SENTENCES[kind] + (kind === 'other' ? detail : ''));
  err.kind = kind;
  err.cause = cause;
  return err;
}

// The camera behind the page's hidden video element: a webcam, or a canvas stream (the phone, a simulator).
export class Rig {
  constructor(video, opts) {
    const o = opts || {};
    this.video = video;
    this.log = o.log || ((line) => net.log(line));
    this.stream = null;
    this.label = '';
    this.aw = 640;
    this.canvas = null;
  }

  get w() { return this.video.videoWidth || 0; }
  get h() { return this.video.videoHeight || 0; }

  async devices() {
    try {
      const md = navigator.mediaDevices;
      if (!md || !md.enumerateDevices) return [];
      return (await md.enumerateDevices()).filter((d) => d.kind === 'videoinput');
    } catch (e) {
      return [];
    }
  }

  live() { return !!(this.stream && this.stream.active && this.w > 0 && this.h > 0); }

  stop() {
    if (this.stream) for (const t of this.stream.getTracks()) if (!this.canvasSource) t.stop();
    this.stream = null;
    this.canvasSource = false;
    this.video.srcObject = null;
  }

  async start(deviceId) {
    this.stop();
    const md = typeof navigator !== 'undefined' && navigator.mediaDevices;
    if (!md || !md.getUserMedia) throw cameraError('refused', null);
    const dev = deviceId ? { deviceId: { exact: deviceId } } : {};
    const tries = [
      Object.assign({ width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 30 } }, dev),
      Object.assign({ width: { ideal: 1280 }, height: { ideal: 720 } }, dev),
      deviceId ? dev : true,
    ];
    let last = null;
    for (let k = 0; k < tries.length; k++) {
      try {
        const stream = await timeout(md.getUserMedia({ video: tries[k], audio: false }), 8000,
          'Timeout starting video source');
        if (k > 0) this.log('Camera started with a simpler request (try ' + (k + 1) + ')');
        const t = stream.getVideoTracks()[0];
        try {
          return await this.attach(stream, (t && t.label) || 'camera');
        } catch (e) {
          // A stream that never showed a picture is given back before the next try asks again.
          endTracks(stream);
          this.stream = null;
          this.video.srcObject = null;
          throw e;
        }
      } catch (e) {
        last = e;
        this.log('WARN camera try ' + (k + 1) + ' of 3 failed: ' + ((e && e.name) || 'Error') + ' ' +
          ((e && e.message) || e));
        // No camera and a refused permission stay so however the request is put.
        const kind = cameraTrouble(e);
        if (kind === 'none' || kind === 'refused') break;
        if (k < tries.length - 1) await new Promise((ok) => setTimeout(ok, 600));
      }
    }
    throw cameraError(cameraTrouble(last), last);
  }

  async attach(stream, label) {
    this.stream = stream;
    this.label = label;
    this.video.srcObject = stream;
    await this.video.play().catch(() => {});
    const t0 = Date.now();
    while (!(this.w > 0 && this.h > 0)) {
      if (Date.now() - t0 > 8000) throw new Error('The camera stream never reported its size.');
      await new Promise((ok) => setTimeout(ok, 50));
    }
    this.log('Camera started ' + this.w + 'x' + this.h + ' (' + label + ')');
    return { w: this.w, h: this.h, label };
  }

  // The phone picture, or any canvas stream, as the camera. The canvas keeps its stream, so it is not stopped here.
  async useCanvasStream(stream, label) {
    this.stop();
    this.log('Camera: ' + label);
    const r = await this.attach(stream, label);
    this.canvasSource = true;
    return r;
  }

  track() { return this.stream && this.stream.getVideoTracks()[0]; }

  async lockExposure() {
    const t = this.track();
    try {
      const caps = t && t.getCapabilities ? t.getCapabilities() : {};
      if (!caps.exposureMode || caps.exposureMode.indexOf('manual') < 0) {
        this.log('Exposure lock not supported by this camera (continuing without)');
        return false;
      }
      const now = t.getSettings().exposureTime;
      await t.applyConstraints({ advanced: [Object.assign({ exposureMode: 'manual' },
        Number.isFinite(now) ? { exposureTime: now } : {})] });
      this.log('Camera exposure locked for calibration');
      return true;
    } catch (e) {
      this.log('WARN exposure lock failed: ' + ((e && e.message) || e));
      return false;
    }
  }

  async unlockExposure() {
    const t = this.track();
    try {
      const caps = t && t.getCapabilities ? t.getCapabilities() : {};
      if (caps.exposureMode && caps.exposureMode.indexOf('continuous') >= 0) {
        await t.applyConstraints({ advanced: [{ exposureMode: 'continuous' }] });
      }
    } catch (e) { /* the camera keeps whatever it had */ }
  }

  // Resolves after n new frames. A hidden video element may never present frames to the compositor, so each
  // frame waits at most 80 ms for the frame callback.
  frames(n) {
    const v = this.video;
    let left = Math.max(1, n | 0);
    return new Promise((ok) => {
      const step = () => {
        let done = false;
        const next = () => {
          if (done) return;
          done = true;
          clearTimeout(timer);
          if (--left <= 0) ok(); else step();
        };
        const timer = setTimeout(next, typeof v.requestVideoFrameCallback === 'function' ? 80 : 40);
        if (typeof v.requestVideoFrameCallback === 'function') v.requestVideoFrameCallback(next);
      };
      step();
    });
  }

  snapshotCanvas(maxW) {
    const k = Math.min(1, (maxW || 1920) / this.w);
    const c = document.createElement('canvas');
    c.width = Math.max(1, Math.round(this.w * k));
    c.height = Math.max(1, Math.round(this.h * k));
    c.getContext('2d').drawImage(this.video, 0, 0, c.width, c.height);
    return c;
  }

  async gray(n) {
    if (!this.live()) throw new Error('The camera is not running.');
    const w = Math.min(this.aw, this.w), h = Math.max(1, Math.round(w * this.h / this.w));
    if (!this.canvas) this.canvas = document.createElement('canvas');
    const c = this.canvas;
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
    const ctx = c.getContext('2d', { willReadFrequently: true });
    const g = new Float32Array(w * h);
    const count = Math.max(1, n | 0);
    for (let k = 0; k < count; k++) {
      if (k > 0) await this.frames(1);
      ctx.drawImage(this.video, 0, 0, w, h);
      const px = ctx.getImageData(0, 0, w, h).data;
      for (let i = 0, j = 0; i < g.length; i++, j += 4) g[i] += 0.299 * px[j] + 0.587 * px[j + 1] + 0.114 * px[j + 2];
    }
    for (let i = 0; i < g.length; i++) g[i] /= count;
    return { g, w, h };
  }
}
