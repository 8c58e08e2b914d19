// tests/sim/camera-sim.js: a simulated camera looking at what the projector draws, for every camera feature's
// tests and benchmarks. Usable from Node (require: grey frames and a rig) and loadable in a page (a <script> or
// page.addScriptTag: self.CameraSim, with a canvas stream for the page's camera rig).
//
// The projector shows pattern records ({kind: 'black' | 'white' | 'dots', pts, r}, drawn as the projector page draws
// them: dot radius r × the shorter side). The camera sees projector point p (normalised, y down) at
//   distort(Hpc · (p + bump(p)))
// with Hpc a known projector→camera homography, a radial lens distortion k1 about the picture centre, and an optional
// bump on the wall (a smooth displacement of the landing point). On top: a dim textured house, an optional porch
// light that flickers, exposure drift, sensor noise, a 1-2-1 blur and a lag of a frame or two between what the
// projector draws and what the camera delivers. Ground truth: `camOf(p)`.
(function (root) {
  'use strict';

  function mulberry32(seed) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6D2B79F5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const apply = (H, x, y) => {
    const w = H[6] * x + H[7] * y + H[8];
    return [(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w];
  };

  function inv3(m) {
    const [a, b, c, d, e, f, g, h, i] = m;
    const A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const det = a * A + b * B + c * C;
    return [A / det, -(b * i - c * h) / det, (b * f - c * e) / det, B / det, (a * i - c * g) / det,
      -(a * f - c * d) / det, C / det, -(a * h - b * g) / det, (a * e - b * d) / det];
  }

  // The homography taking the unit square's corners to four camera points (normalised camera coordinates).
  function squareTo(q) {
    const [[x0, y0], [x1, y1], [x2, y2], [x3, y3]] = q;
    const dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const den = dx1 * dy2 - dx2 * dy1;
    const g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
    return [x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1];
  }

  // Default view: the projector's picture fills the middle of the camera picture, seen a little from the left and
  // below, as from a tripod next to the projector.
  const ROOM = [[0.17, 0.16], [0.85, 0.12], [0.83, 0.86], [0.15, 0.8]];

  function create(opts) {
    const o = Object.assign({
      camW: 1280, camH: 720, projW: 1920, projH: 1080, corners: ROOM, mirror: false, k1: 0.02,
      noise: 2, drift: 0.01, lag: 1, gain: 170, ambient: 18, seed: 1, blur: true, porch: null, bump: null,
      hidden: null, dim: null,
    }, opts || {});
    const rand = mulberry32(o.seed);
    const gauss = () => { const u = rand() || 1e-9, v = rand(); return Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v); };
    // Sensor noise comes from a fixed table read at a random offset each frame: per-pixel Gaussian draws would
    // make the simulator, not the code under test, the slow part.
    const NOISE = new Float32Array(1 << 20);
    for (let k = 0; k < NOISE.length; k++) NOISE[k] = gauss();
    let corners = o.corners;
    if (o.mirror) corners = [corners[1], corners[0], corners[3], corners[2]];
    const Hpc = squareTo(corners);
    const Hcp = inv3(Hpc);
    const W = o.camW, Hh = o.camH, aspect = W / Hh;

    function bumpOf(p) {
      const b = o.bump;
      if (!b) return [0, 0];
      const d2 = ((p[0] - b.x) ** 2 + (p[1] - b.y) ** 2) / (b.r * b.r);
      const k = Math.exp(-d2);
      return [b.dx * k, b.dy * k];
    }
    // Radial distortion in coordinates where x and y are measured in the same pixels.
    function distort(c) {
      const x = (c[0] - 0.5) * aspect, y = c[1] - 0.5, r2 = x * x + y * y, k = 1 + o.k1 * r2;
      return [0.5 + x * k / aspect, 0.5 + y * k];
    }
    function undistort(c) {
      const xd = (c[0] - 0.5) * aspect, yd = c[1] - 0.5;
      let x = xd, y = yd;
      for (let n = 0; n < 6; n++) { const k = 1 + o.k1 * (x * x + y * y); x = xd / k; y = yd / k; }
      return [0.5 + x / aspect, 0.5 + y];
    }
    // Ground truth: where the camera sees projector point p (normalised camera coordinates).
    function camOf(p) {
      const d = bumpOf(p);
      return distort(apply(Hpc, p[0] + d[0], p[1] + d[1]));
    }

    // Ground truth the other way: the projector point the camera sees at normalised camera point c.
    function projOf(c) {
      const u = undistort(c);
      const q = apply(Hcp, u[0], u[1]);
      let p = q;
      if (o.bump) for (let n = 0; n < 4; n++) { const d = bumpOf(p); p = [q[0] - d[0], q[1] - d[1]]; }
      return p;
    }

    // Per camera pixel, the projector point it looks at (the bump inverted by a few fixed-point steps).
    const map = new Float32Array(W * Hh * 2);
    for (let y = 0; y < Hh; y++) {
      for (let x = 0; x < W; x++) {
        const u = undistort([(x + 0.5) / W, (y + 0.5) / Hh]);
        const q = apply(Hcp, u[0], u[1]);
        let p = q;
        if (o.bump) for (let n = 0; n < 4; n++) { const d = bumpOf(p); p = [q[0] - d[0], q[1] - d[1]]; }
        map[2 * (y * W + x)] = p[0];
        map[2 * (y * W + x) + 1] = p[1];
      }
    }
    // The house under the projector light: a dim, fixed texture.
    const house = new Float32Array(W * Hh);
    for (let y = 0; y < Hh; y++) {
      for (let x = 0; x < W; x++) {
        house[y * W + x] = o.ambient * (0.7 + 0.3 * Math.sin(x * 0.05) * Math.cos(y * 0.07)) +
          ((x * 7 + y * 13) % 11);
      }
    }
    // Projector pixels per camera pixel, roughly: the soft edge of an area-sampled dot.
    const pxPer = o.projW * Math.hypot(Hcp[0], Hcp[3]) / W * 1.4 + 0.5;

    const state = {
      frame: 0,
      shown: [],                 // patterns in the order drawn, with the frame each appeared on the wall
      extra: null,               // {x, y, r, amp} a passing light (camera coordinates) added to every frame, or null
      blocked: null,             // a projector point hidden from the camera (someone standing in front), or null
    };

    // What the projector draws now; the camera sees it `lag` frames later.
    function show(p) {
      state.shown.push({ p: p || null, at: state.frame + o.lag });
      if (state.shown.length > 8) state.shown.shift();
    }
    function onWall() {
      let cur = null;
      for (const s of state.shown) if (s.at <= state.frame) cur = s.p;
      return cur;
    }

    const hiddenPt = (p) => (o.hidden || []).concat(state.blocked ? [state.blocked] : [])
      .some((h) => Math.abs(h[0] - p[0]) < 0.02 && Math.abs(h[1] - p[1]) < 0.02);

    // Which camera pixels look at the projector's picture at all.
    const inside = new Uint8Array(W * Hh);
    for (let k = 0; k < W * Hh; k++) {
      const px = map[2 * k], py = map[2 * k + 1];
      inside[k] = px >= 0 && px <= 1 && py >= 0 && py <= 1 ? 1 : 0;
    }
    const mr = Math.min(o.projW, o.projH);

    // The camera pixel box [x0, y0, x1, y1] that holds a disc of radius rad (projector pixels) around projector point q.
    function boxOf(q, rad) {
      let x0 = W, y0 = Hh, x1 = 0, y1 = 0;
      for (let a = 0; a < 24; a++) {
        const t = a * Math.PI / 12;
        const c = camOf([q[0] + Math.cos(t) * rad / o.projW, q[1] + Math.sin(t) * rad / o.projH]);
        x0 = Math.min(x0, c[0] * W); x1 = Math.max(x1, c[0] * W);
        y0 = Math.min(y0, c[1] * Hh); y1 = Math.max(y1, c[1] * Hh);
      }
      return [Math.max(0, Math.floor(x0) - 2), Math.max(0, Math.floor(y0) - 2), Math.min(W - 1, Math.ceil(x1) + 2),
        Math.min(Hh - 1, Math.ceil(y1) + 2)];
    }

    function addGlow(out, cx, cy, rad, amp) {
      const x0 = Math.max(0, Math.floor((cx - 4 * rad / aspect) * W)), x1 = Math.min(W - 1, Math.ceil((cx + 4 * rad / aspect) * W));
      const y0 = Math.max(0, Math.floor((cy - 4 * rad) * Hh)), y1 = Math.min(Hh - 1, Math.ceil((cy + 4 * rad) * Hh));
      for (let y = y0; y <= y1; y++) {
        for (let x = x0; x <= x1; x++) {
          const d2 = ((x / W - cx) * aspect) ** 2 + (y / Hh - cy) ** 2;
          out[y * W + x] += amp * Math.exp(-d2 / (rad * rad));
        }
      }
    }

    // One camera frame (grey 0..255, Float32Array W × H) of whatever the projector shows now.
    function render() {
      state.frame++;
      const p = onWall();
      const out = new Float32Array(W * Hh);
      const exposure = 1 + o.drift * Math.sin(state.frame * 0.7) + o.drift * 0.5 * gauss();
      const white = p && p.kind === 'white' ? 1 : 0;
      for (let k = 0; k < out.length; k++) out[k] = house[k] * (1 + 0.3 * white) + (white && inside[k] ? o.gain : 0);
      if (p && p.kind === 'dots') {
        const r = (p.r > 0 ? p.r : 0.035) * mr;
        for (const q of (p.pts || []).filter((d) => !hiddenPt(d))) {
          const [bx0, by0, bx1, by1] = boxOf(q, r + 2 * pxPer);
          const dim = o.dim ? o.dim(q[0], q[1]) : 1;
          for (let y = by0; y <= by1; y++) {
            for (let x = bx0; x <= bx1; x++) {
              const k = y * W + x;
              if (!inside[k]) continue;
              const dx = (map[2 * k] - q[0]) * o.projW, dy = (map[2 * k + 1] - q[1]) * o.projH;
              const cov = (r - Math.sqrt(dx * dx + dy * dy)) / pxPer + 0.5;
              if (cov > 0) out[k] += o.gain * dim * (cov >= 1 ? 1 : cov);
            }
          }
        }
      }
      const porch = o.porch;
      if (porch) addGlow(out, porch.x, porch.y, porch.r, porch.amp * (1 + (porch.flicker || 0) * (rand() * 2 - 1)));
      if (state.extra) addGlow(out, state.extra.x, state.extra.y, state.extra.r, state.extra.amp);
      for (let k = 0; k < out.length; k++) out[k] *= exposure;
      if (o.blur) blur(out);
      const off = Math.floor(rand() * NOISE.length), mask = NOISE.length - 1;
      for (let k = 0; k < out.length; k++) {
        const v = out[k] + o.noise * NOISE[(off + k * 7) & mask];
        out[k] = v < 0 ? 0 : v > 255 ? 255 : v;
      }
      return out;
    }

    function blur(g) {
      const t = new Float32Array(g.length);
      for (let y = 0; y < Hh; y++) {
        for (let x = 1; x < W - 1; x++) { const k = y * W + x; t[k] = (g[k - 1] + 2 * g[k] + g[k + 1]) / 4; }
      }
      for (let y = 1; y < Hh - 1; y++) {
        for (let x = 0; x < W; x++) { const k = y * W + x; g[k] = (t[k - W] + 2 * t[k] + t[k + W]) / 4; }
      }
    }

    // Grey frame at analysis width aw (box-averaged down from the camera picture).
    function scaled(full, aw) {
      if (aw >= W) return { g: full, w: W, h: Hh };
      const w = aw, h = Math.round(aw * Hh / W), sx = W / w, sy = Hh / h;
      const g = new Float32Array(w * h);
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          let s = 0, n = 0;
          for (let yy = Math.floor(y * sy); yy < Math.floor((y + 1) * sy); yy++) {
            for (let xx = Math.floor(x * sx); xx < Math.floor((x + 1) * sx); xx++) { s += full[yy * W + xx]; n++; }
          }
          g[y * w + x] = n ? s / n : 0;
        }
      }
      return { g, w, h };
    }

    // The rig interface the calibration run reads frames through (Node).
    const rig = {
      w: W, h: Hh, aw: 640,
      async frames(n) { state.frame += n; },
      async gray(n) {
        let acc = null;
        for (let k = 0; k < n; k++) {
          const f = scaled(render(), this.aw);
          if (!acc) acc = { g: new Float32Array(f.g.length), w: f.w, h: f.h };
          for (let i = 0; i < f.g.length; i++) acc.g[i] += f.g[i] / n;
        }
        return acc;
      },
    };

    // A canvas stream of the camera picture (page): renders a frame every 1000/fps ms.
    function canvasStream(fps) {
      const c = document.createElement('canvas');
      c.width = W;
      c.height = Hh;
      const ctx = c.getContext('2d');
      const img = ctx.createImageData(W, Hh);
      const tick = () => {
        const g = render();
        for (let i = 0, j = 0; i < g.length; i++, j += 4) {
          img.data[j] = img.data[j + 1] = img.data[j + 2] = g[i];
          img.data[j + 3] = 255;
        }
        ctx.putImageData(img, 0, 0);
      };
      tick();
      const timer = setInterval(tick, 1000 / (fps || 15));
      const stream = c.captureStream(fps || 15);
      return { stream, canvas: c, stop: () => clearInterval(timer) };
    }

    return { show, render, rig, camOf, projOf, canvasStream, state, Hpc, opts: o };
  }

  // Error of a fitted picture→projector mapping against the truth, in projector pixels per axis, over points.
  function truthError(sim, H, pts) {
    const o = sim.opts;
    let ss = 0, worst = 0;
    for (const p of pts) {
      const c = sim.camOf(p);
      const q = apply(H, c[0], c[1]);
      const e = Math.hypot((q[0] - p[0]) * o.projW, (q[1] - p[1]) * o.projH);
      ss += e * e;
      worst = Math.max(worst, e);
    }
    return { rms: Math.sqrt(ss / pts.length), worst };
  }

  const api = { create, truthError, apply, inv3, ROOM };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.CameraSim = api;
})(typeof self !== 'undefined' ? self : this);
