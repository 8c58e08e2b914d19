// web/control/calib.js: adds Glimmerkin.calib, the camera rig and the dot calibration (grids, difference images,
// dot finding, the multi-pass run with its robust fit, re-measuring and held-out check dots, the orientation
// self-test and the residual picture). Needs Glimmerkin.math. The page flows that use it are in control/align.js.
//
// Everything except `Rig` and `drawResiduals` runs without a page, so the whole run can be driven in Node by the
// camera simulator of the test kit: the run reads frames only through the rig's `frames(n)` and `gray(n)` and its
// analysis width `aw`, waits only through `opts.sleep`, and never touches the project.
(function (G) {
  'use strict';
  const M = G.math;
  if (!M) throw new Error('calib.js needs Glimmerkin.math loaded first.');

  // ---- Grids -------------------------------------------------------------------------------------------------------

  const GRID = [];
  for (let j = 0; j < 3; j++) for (let i = 0; i < 4; i++) GRID.push([0.12 + 0.253 * i, 0.16 + 0.34 * j]);

  function makeGrid(cols, rows) {
    const out = [];
    for (let j = 0; j < rows; j++) {
      for (let i = 0; i < cols; i++) {
        out.push([0.1 + (cols > 1 ? i * 0.8 / (cols - 1) : 0.4), 0.14 + (rows > 1 ? j * 0.72 / (rows - 1) : 0.36)]);
      }
    }
    return out;
  }

  const EDGE = [[0.04, 0.06], [0.5, 0.04], [0.96, 0.06], [0.96, 0.5], [0.96, 0.94], [0.5, 0.96], [0.04, 0.94],
    [0.04, 0.5]];
  const CHECK = [[0.3, 0.3], [0.7, 0.3], [0.3, 0.7], [0.7, 0.7], [0.5, 0.5], [0.2, 0.5], [0.8, 0.5]];

  // ---- Difference image and dot finding ------------------------------------------------------------------------------

  // Only light that appeared counts; the 1-2-1 smoothing takes the sensor noise off single pixels.
  function diffImg(before, after) {
    const w = after.w, h = after.h;
    if (!before || before.w !== w || before.h !== h) throw new Error('The two camera frames differ in size.');
    const d = new Float32Array(w * h);
    const a = after.g, b = before.g;
    for (let k = 0; k < d.length; k++) { const v = a[k] - b[k]; d[k] = v > 0 ? v : 0; }
    const g = new Float32Array(w * h);
    for (let y = 1; y < h - 1; y++) {
      const r = y * w;
      for (let x = 1; x < w - 1; x++) {
        const k = r + x;
        g[k] = (4 * d[k] + 2 * (d[k - 1] + d[k + 1] + d[k - w] + d[k + w]) +
          d[k - w - 1] + d[k - w + 1] + d[k + w - 1] + d[k + w + 1]) / 16;
      }
    }
    return { g, w, h };
  }

  // -> {x, y (fractions of the frame), peak, area (as if 640 wide)} or {x: null, peak, why}
  function findBlob(diff, expect, radius, minPeak) {
    const { g, w, h } = diff;
    const min = Number.isFinite(minPeak) ? minPeak : 14;
    let x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    if (expect) {
      const r = Math.round((radius || 0.05) * w);
      const ex = Math.round(expect[0] * w), ey = Math.round(expect[1] * h);
      x0 = Math.max(0, ex - r); x1 = Math.min(w - 1, ex + r);
      y0 = Math.max(0, ey - r); y1 = Math.min(h - 1, ey + r);
      if (x0 > x1 || y0 > y1) return { x: null, peak: 0, why: 'expected place is off the camera picture' };
    }
    let peak = -1, px = 0, py = 0;
    for (let y = y0; y <= y1; y++) {
      const r = y * w;
      for (let x = x0; x <= x1; x++) if (g[r + x] > peak) { peak = g[r + x]; px = x; py = y; }
    }
    if (!(peak >= min)) return { x: null, peak: Math.max(0, peak), why: 'too faint' };
    if (!expect) {
      // A second light almost as bright elsewhere (a porch light, headlights) makes the peak untrustworthy.
      const q = Math.round(0.08 * w);
      let other = 0;
      for (let y = 0; y < h; y++) {
        const r = y * w, inY = Math.abs(y - py) <= q;
        for (let x = 0; x < w; x++) {
          if (inY && Math.abs(x - px) <= q) continue;
          if (g[r + x] > other) other = g[r + x];
        }
      }
      if (other > 0.8 * peak) return { x: null, peak, why: 'ambiguous' };
    }
    const c = Math.round(0.05 * w), cut = 0.45 * peak;
    let sw = 0, sx = 0, sy = 0, n = 0;
    for (let y = Math.max(0, py - c); y <= Math.min(h - 1, py + c); y++) {
      for (let x = Math.max(0, px - c); x <= Math.min(w - 1, px + c); x++) {
        const v = g[y * w + x];
        if (v <= cut) continue;
        const wt = v - cut;
        sw += wt; sx += wt * (x + 0.5); sy += wt * (y + 0.5); n++;
      }
    }
    if (n < 4) return { x: null, peak, why: 'too small' };
    return { x: sx / sw / w, y: sy / sw / h, peak, area: n * (640 / w) * (640 / w) };
  }

  // ---- Errors and fits ---------------------------------------------------------------------------------------------------

  // Projector pixels on both axes: x in projector widths, y in projector heights.
  function errPx(H, c, p, proj) {
    const q = M.apply(H, c[0], c[1]);
    return Math.hypot((q[0] - p[0]) * proj[0], (q[1] - p[1]) * proj[1]);
  }

  const plainFit = (pairs) => M.fitH(pairs.map((q) => q.c), pairs.map((q) => q.p));

  function robust(pairs, rand) {
    const r = M.ransacH(pairs.map((q) => q.c), pairs.map((q) => q.p), 0.015, 400, rand);
    return r ? { H: r.H, inliers: r.inliers.map((k) => pairs[k]) } : null;
  }

  function stats(H, pairs, proj) {
    let ss = 0, worst = 0, worstI = 0;
    for (const q of pairs) {
      const e = errPx(H, q.c, q.p, proj);
      ss += e * e;
      if (e > worst) { worst = e; worstI = q.i; }
    }
    return { rms: pairs.length ? Math.sqrt(ss / pairs.length) : 0, worst, worstI };
  }

  // ---- The run ---------------------------------------------------------------------------------------------------------------

  const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);
  const f2 = (v) => v.toFixed(2);
  const f3 = (v) => v.toFixed(3);
  const defaultSleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

  // A calibration at the rig's current analysis width. pattern(p) resolves once the projector has drawn p
  // (the projector link's retrying sender, which also honours STOP); it is never assumed drawn before that.
  async function runAt(rig, pattern, projSize, progress, opts) {
    const o = opts || {};
    const proj = [projSize && projSize[0] > 0 ? projSize[0] : 1920, projSize && projSize[1] > 0 ? projSize[1] : 1080];
    const log = o.log || ((line) => { if (G.app) G.app.log(line); });
    const say = progress || (() => {});
    const sleep = o.sleep || defaultSleep;
    const grid = Array.isArray(o.grid) && o.grid.length ? o.grid : GRID;
    const multi = !!o.multi;
    const minPeak = Number.isFinite(o.minPeak) ? o.minPeak : 16;
    const dots = grid.concat(multi ? EDGE : []);
    const total = dots.length;
    const all = dots.concat(multi ? CHECK : []);

    async function measure(i, r, settle, min, expect, win) {
      await pattern({ kind: 'black' });
      await sleep(settle);
      await rig.frames(2);
      const before = await rig.gray(2);
      await pattern({ kind: 'dots', pts: [all[i]], r });
      await sleep(settle);
      await rig.frames(2);
      const after = await rig.gray(2);
      return findBlob(diffImg(before, after), expect, win, min);
    }

    await pattern({ kind: 'black' });
    await sleep(500);
    await rig.frames(3);

    let pairs = [];
    const diag = [];
    const missed = [];
    for (let i = 0; i < total; i++) {
      const edge = i >= grid.length;
      const k = edge ? i - grid.length : i, n = edge ? EDGE.length : grid.length;
      say(multi ? (edge ? 'Pass 2 of 3: corner and edge dots... dot ' : 'Pass 1 of 3: dot grid... dot ') +
        (k + 1) + ' of ' + n : 'Calibrating... dot ' + (i + 1) + ' of ' + total);
      let b = await measure(i, 0.03, 300, minPeak);
      let ok = b.x != null && b.area < 6000;
      if (!ok) {
        say('Retrying dot ' + (i + 1) + '...');
        b = await measure(i, 0.05, 700, 11);
        ok = b.x != null && b.area < 9000;
        if (ok) log('Calibration dot ' + (i + 1) + ': recovered on retry');
        else {
          log('Calibration dot ' + (i + 1) + ': not seen (peak change ' + Math.round(b.peak) + ')');
          missed.push(i + 1);
        }
      }
      diag.push({ i: i + 1, ok, peak: Math.round(b.peak) });
      if (ok) pairs.push({ c: [b.x, b.y], p: all[i].slice(), i: i + 1 });
    }
    await pattern(null);
    const seen = pairs.length;
    const firstFound = pairs.map((q) => ({ c: q.c.slice(), p: q.p.slice(), i: q.i }));
    log('Calibration dots seen: ' + seen + '/' + total);
    const need = Math.max(6, Math.floor(grid.length / 2));
    const fail = (reason) => ({ ok: false, reason, diag, seen, missed, total });
    if (seen < need) {
      return fail('The camera only saw ' + seen + ' of ' + total + ' calibration dots. Make the room darker, point ' +
        'the camera so it sees the lit area, and make sure the projector is on.');
    }

    let fit = robust(pairs, o.rand);
    if (!fit) return fail('The dots the camera saw did not line up into a consistent pattern.');

    if (o.remeasure !== false && fit.inliers.length < pairs.length) {
      const Hp = plainFit(fit.inliers);
      const back = Hp && M.inv(Hp);
      const firstCount = fit.inliers.length;
      const rejected = pairs.filter((q) => fit.inliers.indexOf(q) < 0);
      for (const q of rejected) {
        if (!back) break;
        say('Re-checking dot ' + q.i + '...');
        const e = M.apply(back, q.p[0], q.p[1]);
        const b = await measure(q.i - 1, 0.045, 800, 11, e, 0.05);
        if (b.x == null) {
          log('Calibration dot ' + q.i + ': not found near its expected place, dropped');
          pairs = pairs.filter((x) => x !== q);
        } else if (b.area < 9000) {
          log('Calibration dot ' + q.i + ': re-measured (' + f3(q.c[0]) + ',' + f3(q.c[1]) + ') -> (' + f3(b.x) + ',' +
            f3(b.y) + ')');
          q.c = [b.x, b.y];
        }
      }
      await pattern(null);
      const again = robust(pairs, o.rand);
      if (again && again.inliers.length >= firstCount) fit = again;
    }

    const needIn = Math.max(5, Math.floor(grid.length / 3));
    let inliers = fit.inliers.slice();
    if (inliers.length < needIn) {
      return fail('Only ' + inliers.length + ' dots agreed with each other (need ' + needIn + '). Check that the ' +
        'camera view is steady, nothing moved during the dots, and the room is dark.');
    }
    let H = plainFit(inliers);
    if (!H) return fail('The dots the camera saw did not line up into a consistent pattern.');

    let held = null;
    if (multi) {
      const back = M.inv(H);
      const scored = [];
      for (let k = 0; k < CHECK.length; k++) {
        const i = total + k;
        say('Pass 3 of 3: checking the result... dot ' + (k + 1) + ' of ' + CHECK.length);
        const e = back && M.apply(back, CHECK[k][0], CHECK[k][1]);
        if (!e) continue;
        const b = await measure(i, 0.03, 300, minPeak, e, 0.07);
        if (b.x == null || !(b.area < 6000)) continue;
        const q = { c: [b.x, b.y], p: CHECK[k].slice(), i: i + 1 };
        scored.push({ q, err: errPx(H, q.c, q.p, proj) });
      }
      await pattern(null);
      if (scored.length) {
        let ss = 0, worst = 0;
        for (const s of scored) { ss += s.err * s.err; worst = Math.max(worst, s.err); }
        held = { n: scored.length, rms: Math.sqrt(ss / scored.length), worst };
        log('Calibration check on ' + held.n + ' dots it never used to solve: rms ' + f1(held.rms) + ' px, worst ' +
          f1(held.worst) + ' px (' + (held.rms < 6 ? 'good' : 'weak: the wall may not be flat, or something moved') +
          ')');
        const join = scored.filter((s) => s.err < 0.012 * proj[0]).map((s) => s.q);
        if (join.length) {
          pairs = pairs.concat(join);
          inliers = inliers.concat(join);
          H = plainFit(inliers) || H;
        }
      } else log('Calibration check: the camera saw none of the check dots');
    }

    const st = stats(H, inliers, proj);
    const residuals = pairs.map((q) => ({ i: q.i, err: errPx(H, q.c, q.p, proj), used: inliers.indexOf(q) >= 0 }));
    const rejected = pairs.length - inliers.length;
    log('Calibration OK: ' + inliers.length + '/' + pairs.length + ' inliers, rms ' + f2(st.rms) + ' px, worst dot #' +
      st.worstI + ' ' + f2(st.worst) + ' px; rejected: ' + rejected + '. Residuals (px): ' +
      residuals.map((r) => '#' + r.i + '=' + f1(r.err) + (r.used ? '' : '(out)')).join(' '));
    return {
      ok: true, H, pairs: inliers.map((q) => ({ c: q.c.slice(), p: q.p.slice(), i: q.i })), rms: st.rms,
      worst: st.worst, worstI: st.worstI, seen, rejected, diag, residuals, held, missed, total,
      found: pairs.map((q) => ({ c: q.c.slice(), p: q.p.slice(), i: q.i })), firstFound,
    };
  }

  // Dots are measured at up to 1280 pixels of width; the rig goes back to its usual width afterwards.
  async function run(rig, pattern, projSize, progress, opts) {
    const o = opts || {};
    const log = o.log || ((line) => { if (G.app) G.app.log(line); });
    const was = rig.aw;
    const w = Math.min(1280, rig.w || 1280);
    if (w !== was) log('Calibration measures dots at ' + w + ' px wide');
    rig.aw = w;
    try {
      return await runAt(rig, pattern, projSize, progress, o);
    } finally {
      rig.aw = was;
    }
  }

  // A least-squares fit through every dot the first passes saw, with no robust step and no re-measuring: the
  // comparison the benchmark prints next to the full run.
  function plainResult(found, projSize) {
    const H = plainFit(found);
    return H ? Object.assign({ H }, stats(H, found, projSize)) : null;
  }

  // ---- Orientation self-test -----------------------------------------------------------------------------------------------

  function orientation(pairs) {
    const B = M.fitH(pairs.map((q) => q.p), pairs.map((q) => q.c));
    if (!B) return null;
    const a = M.apply(B, 0.5, 0.5), b = M.apply(B, 0.6, 0.5), c = M.apply(B, 0.5, 0.6);
    const u = [b[0] - a[0], b[1] - a[1]], v = [c[0] - a[0], c[1] - a[1]];
    const mirrored = u[0] * v[1] - u[1] * v[0] < 0;
    const deg = Math.round(Math.atan2(u[1], u[0]) * 180 / Math.PI);
    const odd = mirrored || Math.abs(deg) > 20;
    return {
      mirrored, deg,
      line: 'Orientation self-test: camera sees the projector ' + (mirrored ? 'MIRRORED' : 'not mirrored') + ', rotated ' +
        deg + ' deg. ' + (odd ? 'The app compensates in the mapping; if arrows or text on the wall look wrong, report ' +
        'this line.' : 'Looks normal.'),
    };
  }

  // ---- Adopting a result ----------------------------------------------------------------------------------------------------

  // The project's map after a successful run; a failed or stopped run never gets here, so `map` stays exactly
  // as it was.
  function adopt(project, res, projSize) {
    if (!res || !res.ok) return false;
    const map = project.map;
    map.mode = 'camera';
    map.pairs = res.pairs.map((q) => ({ c: q.c.slice(), p: q.p.slice(), i: q.i }));
    map.rms = res.rms;
    map.projRes = [projSize[0], projSize[1]];
    map.calRes = [projSize[0], projSize[1]];
    delete map.offPairs;
    delete map.rmsBefore;
    return true;
  }

  // Runs and, only on success, changes the project's map. Errors (STOP, a projector that stopped answering)
  // propagate with the map untouched.
  async function calibrate(project, rig, pattern, projSize, progress, opts) {
    const res = await run(rig, pattern, projSize, progress, opts);
    if (res.ok) adopt(project, res, projSize);
    return res;
  }

  // ---- Residual picture -----------------------------------------------------------------------------------------------------

  const errColour = (e) => (e < 3 ? '#3c3' : e < 8 ? '#fb3' : '#f44');

  // Draws every found dot on the house picture (ctx of w x h, the picture already drawn): a ring where the mapping
  // expects it, an arrow to where the camera saw it (scaled), coloured by error; held-out check dots dashed.
  // The arrow is scaled so the worst error reads as about 6 % of the picture width.
  function drawResiduals(ctx, w, h, res, H) {
    if (!res || !res.ok || !H) return;
    const back = M.inv(H);
    if (!back) return;
    const found = res.found || res.pairs;
    const errs = new Map(res.residuals.map((r) => [r.i, r]));
    let maxLen = 1e-6;
    const items = found.map((q) => {
      const e = M.apply(back, q.p[0], q.p[1]);
      const len = Math.hypot((q.c[0] - e[0]) * w, (q.c[1] - e[1]) * h);
      maxLen = Math.max(maxLen, len);
      return { q, e, r: errs.get(q.i) };
    });
    const k = Math.min(40, Math.max(1, 0.06 * w / maxLen));
    const nGrid = res.total || 0;
    ctx.save();
    ctx.lineWidth = Math.max(1.5, w / 500);
    ctx.font = Math.max(10, Math.round(w / 70)) + 'px sans-serif';
    for (const { q, e, r } of items) {
      const col = errColour(r ? r.err : 0);
      const x0 = e[0] * w, y0 = e[1] * h;
      const x1 = x0 + (q.c[0] - e[0]) * w * k, y1 = y0 + (q.c[1] - e[1]) * h * k;
      ctx.strokeStyle = col;
      ctx.fillStyle = col;
      ctx.setLineDash(q.i > nGrid ? [4, 3] : []);
      ctx.beginPath();
      ctx.arc(x0, y0, Math.max(4, w / 160), 0, Math.PI * 2);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1, y1);
      ctx.stroke();
      const a = Math.atan2(y1 - y0, x1 - x0), s = Math.max(5, w / 120);
      ctx.beginPath();
      ctx.moveTo(x1, y1);
      ctx.lineTo(x1 - s * Math.cos(a - 0.4), y1 - s * Math.sin(a - 0.4));
      ctx.lineTo(x1 - s * Math.cos(a + 0.4), y1 - s * Math.sin(a + 0.4));
      ctx.closePath();
      ctx.fill();
      ctx.fillText('#' + q.i + (q.i > nGrid ? ' check' : '') + (r && !r.used ? ' out' : ''), x0 + 6, y0 - 6);
    }
    ctx.fillStyle = '#fff';
    ctx.fillText('Arrows: expected \u2192 seen, ' + f1(k) + '\u00d7 longer. Green < 3 px, amber < 8 px, red above.',
      8, h - 8);
    ctx.restore();
  }

  // ---- The camera rig (page only) -----------------------------------------------------------------------------------------

  const timeout = (p, ms, text) => new Promise((ok, fail) => {
    const t = setTimeout(() => fail(new Error(text)), ms);
    p.then((v) => { clearTimeout(t); ok(v); }, (e) => { clearTimeout(t); fail(e); });
  });

  // The camera behind the page's hidden video element: a webcam, or a canvas stream (the phone, a simulator).
  class Rig {
    constructor(video, opts) {
      const o = opts || {};
      this.video = video;
      this.log = o.log || ((line) => { if (G.app) G.app.log(line); });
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

  G.calib = {
    GRID, EDGE, CHECK, makeGrid, diffImg, findBlob, run, runAt, calibrate, adopt, orientation, plainResult, errPx,
    drawResiduals, Rig,
    // The page's rig (set by align.js); other camera users (motion sensing) reach the camera through it.
    rig: null,
    // Hook for the projector link: align.js sets `onHello` to check the calibration size on every hello.
    onHello: null,
    checkSize() { if (typeof G.calib.onHello === 'function') G.calib.onHello(); },
  };
})(self.Glimmerkin = self.Glimmerkin || {});
