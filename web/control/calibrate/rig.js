// control/calibrate/rig.js: the camera rig: the camera behind the page's hidden video element, its start tries,
// exposure lock, frame waits and grey frames for the calibration.
import * as net from '../../link/net.js';

const timeout = (p, ms, text) => new Promise((ok, fail) => {
  const t = setTimeout(() => fail(new Error(text)), ms);
  p.then((v) => { clearTimeout(t); ok(v); }, (e) => { clearTimeout(t); fail(e); });
});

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
    if (!md || !md.getUserMedia) throw new Error('This browser blocks camera access');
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
        return await this.attach(stream, (t && t.label) || 'camera');
      } catch (e) {
        last = e;
        this.log('WARN camera try ' + (k + 1) + ' of 3 failed: ' + ((e && e.name) || 'Error') + ' ' +
          ((e && e.message) || e));
        if (k < tries.length - 1) await new Promise((ok) => setTimeout(ok, 600));
      }
    }
    const err = new Error('The camera did not start (' + ((last && last.message) || last) + '). Most likely another ' +
      'program, or a crashed browser window, is still holding the camera. Close every Edge/Chrome window (System ' +
      'Monitor > end chromium), unplug and replug the webcam, then press Camera start. If it still fails, restart ' +
      'the computer.');
    err.cause = last;
    throw err;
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
