// web/projection/render.js: the WebGL2 renderer that draws one frame record into a canvas.
//
// One full-screen pass per frame item through the inverse of its mapping, with its mask (or, for the outline looks,
// its edge texture) and its look. What goes into the mask and edge textures is drawn by masks.js, the text banners by
// banners.js, and the pictures and videos are loaded and kept by media.js; this file owns the GL state, the caches
// and the drawing.
import * as M from './math.js';
import * as FX from './fx.js';
import { maskSize, drawMask, feather as featherInto, drawEdge } from './masks.js';
import { BANNER_W, BANNER_H, countdownText, bannerOf, bannerStep, drawBanner } from './banners.js';
import { mediaFor, updateMedia, sweep } from './media.js';

// A float32 clock loses its fine steps after hours (at one day its smallest step is 8 ms, and sin(40 t) turns to
// noise), so the shaders see the frame time rebased to a window of TIME_WRAP seconds. Looks are not periodic, so
// the change of base is a short crossfade between the old and the new window instead of a jump. Both windows
// derive it from the frame time alone and therefore agree.
const TIME_WRAP = 4096;
const TIME_BLEND = 2;

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const isPt = (p) => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);

function hex(c) {
  if (typeof c !== 'string') return [1, 1, 1];
  let m = /^#?([0-9a-f]{6})$/i.exec(c.trim());
  if (m) {
    const v = parseInt(m[1], 16);
    return [(v >> 16 & 255) / 255, (v >> 8 & 255) / 255, (v & 255) / 255];
  }
  m = /^#?([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(c.trim());
  if (m) return [1, 2, 3].map((i) => parseInt(m[i] + m[i], 16) / 255);
  return [1, 1, 1];
}

// The shader sees time - base for the current window; just after a window starts, the previous window's time
// (time - base + TIME_WRAP) is drawn as well and faded out.
function timePhases(time) {
  const t = num(time, 0);
  const base = Math.floor(t / TIME_WRAP) * TIME_WRAP;
  const local = t - base;
  // The first window has no predecessor: a show clock starts at 0 and never ran before it.
  if (local >= TIME_BLEND || base === 0) return [{ t: local, w: 1 }];
  const x = local / TIME_BLEND;
  const w = x * x * (3 - 2 * x);
  return [{ t: local + TIME_WRAP, w: 1 - w }, { t: local, w }];
}

// A driver log names lines as "ERROR: 0:LINE: message"; show the first failing line with its neighbours.
function shaderProblem(info, src, stage) {
  const log = String(info || '').trim() || 'the driver gave no reason';
  const m = /ERROR:\s*\d+:(\d+):\s*([^\n]*)/.exec(log);
  if (!m) return log;
  const n = Number(m[1]);
  const lines = String(src).split('\n');
  const from = Math.max(1, n - 3), to = Math.min(lines.length, n + 3);
  const ctx = [];
  for (let i = from; i <= to; i++) ctx.push((i === n ? '>' : ' ') + String(i).padStart(5) + ' | ' + lines[i - 1]);
  const more = (log.match(/ERROR:/g) || []).length - 1;
  return m[2].trim() + ' in the ' + stage + ' program at line ' + n + (more > 0 ? ' (and ' + more + ' more)' : '') +
    '.\n' + ctx.join('\n');
}

function makeCanvas(w, h) {
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    return c;
  }
  return new OffscreenCanvas(w, h);
}

const quadLen = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1]);
const cross = (o, a, b) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

// A quad can carry content only when it is strictly convex: coinciding or collinear corners and crossed or
// folded corners have no homography from the unit square that maps onto them, and drawing the fitted one
// anyway would smear content across the surface.
function quadIsUsable(q) {
  if (!Array.isArray(q) || q.length !== 4 || !q.every(isPt)) return false;
  const scale = Math.max(quadLen(q[0], q[2]), quadLen(q[1], q[3]));
  if (!(scale > 1e-6)) return false;
  let sign = 0;
  for (let i = 0; i < 4; i++) {
    const c = cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) / (scale * scale);
    if (Math.abs(c) < 1e-6) return false;
    if (sign && Math.sign(c) !== sign) return false;
    sign = Math.sign(c);
  }
  return true;
}

const finiteMatrix = (m) => Array.isArray(m) && m.length === 9 && m.every(Number.isFinite);
// Row-major 3x3 as the column-major array WebGL expects.
const colMajor = (m) => new Float32Array([m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]]);
const IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1];
const ANIMS = { breathe: 1, breathing: 1, flicker: 2, drift: 3 };

export class Renderer {
  constructor(canvas, log) {
    this.canvas = canvas;
    this.log = typeof log === 'function' ? log : () => {};
    const gl = canvas.getContext('webgl2', {
      antialias: false, alpha: false, preserveDrawingBuffer: true, powerPreference: 'high-performance',
    });
    if (!gl) throw new Error('WebGL2 is not available in this browser/GPU driver');
    this.gl = gl;
    this.sceneAspect = 4 / 3;
    this.stillVideos = false;
    this.texCache = new Map();
    this.masks = new Map();
    this.edges = new Map();
    this._drawn = 0;          // frames drawn: a mask drawn sharp during a change is feathered on a later one
    this.featherAfterMs = 100; // ... once its outline has stayed still this long (past the control window's 60 ms
                               // wait before publishing, so the feathering never holds up a publish)
    this.photo = null;
    this.stats = { draws: 0, maskRedraws: 0, edgeRedraws: 0, uploads: 0, skipped: 0 };
    this._reported = new Set();
    this._lastSweep = 0;
    this._scratch = null;
    this._blur = null;

    // One program per shader number, built when a look is first drawn (see fragFor in fx.js); the solid-colour
    // one is built now, so a program that does not compile fails here, where the page shows it.
    this.programs = new Map();
    this.current = null;
    const t0 = performance.now();
    this._programFor(1);
    this.compileMs = performance.now() - t0;

    this.vao = gl.createVertexArray();
    gl.bindVertexArray(this.vao);
    const buf = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

    this.white = this._solidTex([255, 255, 255, 255]);
    this.black = this._solidTex([0, 0, 0, 255]);
    this._frameU = { res: [1, 1], edge: [0, 0, 0, 0], motion: [0.5, 0.5, 0] };
  }

  // The program for shader number n, with its uniform locations (looked up once by enumerating its active
  // uniforms) and its texture units set.
  _programFor(n) {
    let p = this.programs.get(n);
    if (p) return p;
    const gl = this.gl;
    const program = this._build(FX.VERT, FX.fragFor(n));
    const u = Object.create(null);
    const count = gl.getProgramParameter(program, gl.ACTIVE_UNIFORMS);
    for (let i = 0; i < count; i++) {
      const info = gl.getActiveUniform(program, i);
      u[info.name.replace(/\[0\]$/, '')] = gl.getUniformLocation(program, info.name);
    }
    p = { program, u };
    this.programs.set(n, p);
    gl.useProgram(program);
    this.current = p;
    gl.uniform1i(this._loc('uMask'), 0);
    gl.uniform1i(this._loc('uEdgeTex'), 1);
    gl.uniform1i(this._loc('uTex'), 2);
    return p;
  }

  // Makes shader number n's program current and gives it this frame's frame-wide inputs.
  _use(n) {
    const gl = this.gl;
    const p = this._programFor(n);
    if (this.current !== p) { gl.useProgram(p.program); this.current = p; }
    const f = this._frameU;
    gl.uniform2f(this._loc('uRes'), f.res[0], f.res[1]);
    gl.uniform4f(this._loc('uEdge'), f.edge[0], f.edge[1], f.edge[2], f.edge[3]);
    gl.uniform3f(this._loc('uMotion'), f.motion[0], f.motion[1], f.motion[2]);
  }

  _loc(name) { return (this.current && this.current.u[name]) || null; }

  _build(vsrc, fsrc) {
    const gl = this.gl;
    const stage = (type, src, label) => {
      const sh = gl.createShader(type);
      gl.shaderSource(sh, src);
      gl.compileShader(sh);
      if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
        const why = shaderProblem(gl.getShaderInfoLog(sh), src, label);
        gl.deleteShader(sh);
        throw new Error('Shader compile error: ' + why);
      }
      return sh;
    };
    const vs = stage(gl.VERTEX_SHADER, vsrc, 'vertex');
    const fs = stage(gl.FRAGMENT_SHADER, fsrc, 'fragment');
    const prog = gl.createProgram();
    gl.attachShader(prog, vs);
    gl.attachShader(prog, fs);
    gl.bindAttribLocation(prog, 0, 'a');
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
      const why = String(gl.getProgramInfoLog(prog) || '').trim() || 'the driver gave no reason';
      gl.deleteProgram(prog);
      throw new Error('Shader link error: ' + why);
    }
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    return prog;
  }

  _newTex() {
    const gl = this.gl;
    const tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return tex;
  }

  _solidTex(rgba) {
    const gl = this.gl;
    const tex = this._newTex();
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(rgba));
    return tex;
  }

  // Uploads an image, video or canvas into tex (a new texture when tex is null) and returns the texture.
  _upload(tex, source) {
    const gl = this.gl;
    if (!tex) tex = this._newTex();
    else gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
    this.stats.uploads++;
    return tex;
  }

  // Reports a problem once per subject and revision, so a broken surface does not fill the log at 60 frames a second.
  _once(key, line) {
    if (this._reported.has(key)) return;
    if (this._reported.size > 500) this._reported.clear();
    this._reported.add(key);
    this.log(line);
  }

  resize(w, h) {
    w = Math.max(1, Math.round(w)); h = Math.max(1, Math.round(h));
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;
  }

  setPhoto(source) {
    if (!source) {
      if (this.photo) this.gl.deleteTexture(this.photo);
      this.photo = null;
      return;
    }
    this.photo = this._upload(this.photo, source);
  }

  forget(id) {
    const gl = this.gl;
    const m = this.masks.get(id);
    if (m) gl.deleteTexture(m.tex);
    this.masks.delete(id);
    for (const mode of FX.OUTLINES.values()) {
      const e = this.edges.get(id + '|' + mode);
      if (e) gl.deleteTexture(e.tex);
      this.edges.delete(id + '|' + mode);
    }
  }

  // ---- Masks and edge textures ----------------------------------------------------------------------------------

  _maskSize() {
    return maskSize(this.sceneAspect);
  }

  _scratchCanvas(w, h) {
    if (!this._scratch) this._scratch = makeCanvas(w, h);
    const c = this._scratch;
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    return c;
  }

  maskFor(surf, cuts) {
    const id = String(surf.id);
    const cutList = (Array.isArray(cuts) ? cuts : []).map((c) => (Array.isArray(c) ? { poly: c } : c)).filter(Boolean);
    const key = [num(surf.rev, 0), this.sceneAspect].concat(cutList.map((c) => c.id + ':' + num(c.rev, 0))).join('|');
    let entry = this.masks.get(id);
    const feather = num(surf.feather, 2);
    if (entry && entry.key === key && !(entry.sharp && entry.drawn < this._drawn &&
      performance.now() - entry.at >= this.featherAfterMs)) return entry.tex;
    // An outline that just changed (a corner being dragged) reaches the wall at once with a sharp edge, and is
    // feathered on a later frame once it has stayed still: the blur is most of a mask's cost.
    const sharp = feather > 0.1 && !!entry && entry.key !== key;
    const [w, h] = this._maskSize();
    const c = this._scratchCanvas(w, h);
    drawMask(c.getContext('2d'), w, h, surf, cutList);
    let source = c;
    if (feather > 0.1 && !sharp) {
      if (!this._blur) this._blur = makeCanvas(w, h);
      const b = this._blur;
      if (b.width !== w) b.width = w;
      if (b.height !== h) b.height = h;
      featherInto(b.getContext('2d'), c, w, h, feather);
      source = b;
    }
    const tex = this._upload(entry ? entry.tex : null, source);
    this.masks.set(id, { tex, key, sharp, drawn: this._drawn, at: performance.now() });
    this.stats.maskRedraws++;
    return tex;
  }

  edgeFor(surf, mode) {
    const id = String(surf.id);
    const k = id + '|' + mode;
    const key = num(surf.rev, 0) + '|' + this.sceneAspect;
    const entry = this.edges.get(k);
    if (entry && entry.key === key) return entry.tex;
    const [w, h] = this._maskSize();
    const c = this._scratchCanvas(w, h);
    drawEdge(c.getContext('2d'), w, h, surf, mode);
    const tex = this._upload(entry ? entry.tex : null, c);
    this.edges.set(k, { tex, key, w, h });
    this.stats.edgeRedraws++;
    return tex;
  }

  // ---- Media ----------------------------------------------------------------------------------------------------

  mediaFor(src) {
    return mediaFor(this, src);
  }

  updateMedia(e) {
    updateMedia(this, e);
  }

  _sweep(now) {
    sweep(this, now);
  }

  // ---- Text banners ---------------------------------------------------------------------------------------------

  textTex(content, time) {
    const banner = bannerOf(content, new Date());
    const now = performance.now();
    let e = this.texCache.get(banner.key);
    if (!e) {
      e = { url: banner.key, kind: 'text', texture: null, element: makeCanvas(BANNER_W, BANNER_H), ready: false,
        w: BANNER_W, h: BANNER_H, seen: now, paused: false, restarts: 0, step: null };
      this.texCache.set(banner.key, e);
    }
    e.seen = now;
    this._sweep(now);
    const step = bannerStep(banner, time);
    if (step === e.step && e.ready) return e;
    e.step = step;
    drawBanner(e.element.getContext('2d'), banner, time);
    e.texture = this._upload(e.texture, e.element);
    e.ready = true;
    return e;
  }

  // ---- Drawing --------------------------------------------------------------------------------------------------

  _inverse(H, subject) {
    const inv = finiteMatrix(H) ? M.inv(H) : null;
    if (!inv || !finiteMatrix(inv)) {
      this._once('H|' + subject + '|' + String(H), 'WARN skipped ' + subject + ': its mapping to the output cannot be inverted');
      return null;
    }
    return inv;
  }

  _setCommon(o) {
    const gl = this.gl, L = (n) => this._loc(n);
    this._use(o.fx);
    gl.uniformMatrix3fv(L('uInv'), false, colMajor(o.inv));
    gl.uniformMatrix3fv(L('uHq'), false, colMajor(o.hq));
    gl.uniform1f(L('uSpeed'), o.speed);
    gl.uniform3fv(L('uC1'), o.c1);
    gl.uniform3fv(L('uC2'), o.c2);
    gl.uniform1f(L('uScale'), o.scale);
    gl.uniform1f(L('uInten'), o.inten);
    gl.uniform1f(L('uAsp'), o.asp);
    gl.uniform2fv(L('uCentre'), o.centre);
    gl.uniform3fv(L('uTint'), o.tint);
    gl.uniform2f(L('uFlip'), o.flipX ? 1 : 0, o.flipY ? 1 : 0);
    gl.uniform2fv(L('uFit'), o.fit);
    gl.uniform1i(L('uAnim'), o.anim);
    gl.uniform1f(L('uGamma'), o.gamma);
    gl.uniform1f(L('uBright'), o.bright);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, o.mask || this.white);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, o.edge || this.black);
    gl.activeTexture(gl.TEXTURE2);
    gl.bindTexture(gl.TEXTURE_2D, o.tex || this.black);
    const [mw, mh] = this._maskSize();
    gl.uniform2f(L('uEdgeTexel'), 1 / mw, 1 / mh);
  }

  // Limits a draw to the output rectangle its outline can reach. Every pixel of a full-screen pass runs the
  // fragment program, even the ones it discards (software renderers run the look for all of them), so this keeps
  // the cost of an item to its own area. When the mapping turns the box inside out (points behind the
  // projector's horizon) the whole output stays in play.
  _scissor(H, pts, pad) {
    const gl = this.gl, W = this.canvas.width, Hh = this.canvas.height;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const p of pts || []) {
      if (!isPt(p)) continue;
      x0 = Math.min(x0, p[0]); y0 = Math.min(y0, p[1]); x1 = Math.max(x1, p[0]); y1 = Math.max(y1, p[1]);
    }
    const [mw, mh] = this._maskSize();
    x0 = Math.max(0, x0 - pad / mw); y0 = Math.max(0, y0 - pad / mh);
    x1 = Math.min(1, x1 + pad / mw); y1 = Math.min(1, y1 + pad / mh);
    let ok = x0 <= x1 && y0 <= y1 && finiteMatrix(H);
    let ox0 = Infinity, oy0 = Infinity, ox1 = -Infinity, oy1 = -Infinity;
    if (ok) {
      for (const [x, y] of [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]) {
        const w = H[6] * x + H[7] * y + H[8];
        if (!(w > 1e-9)) { ok = false; break; }
        const ux = (H[0] * x + H[1] * y + H[2]) / w, uy = (H[3] * x + H[4] * y + H[5]) / w;
        ox0 = Math.min(ox0, ux); oy0 = Math.min(oy0, uy); ox1 = Math.max(ox1, ux); oy1 = Math.max(oy1, uy);
      }
    }
    if (!ok || !Number.isFinite(ox0 + oy0 + ox1 + oy1)) {
      gl.scissor(0, 0, W, Hh);
      return true;
    }
    const px0 = Math.max(0, Math.floor(ox0 * W) - 1), px1 = Math.min(W, Math.ceil(ox1 * W) + 1);
    const py0 = Math.max(0, Math.floor(oy0 * Hh) - 1), py1 = Math.min(Hh, Math.ceil(oy1 * Hh) + 1);
    if (px1 <= px0 || py1 <= py0) return false;
    gl.scissor(px0, Hh - py1, px1 - px0, py1 - py0);
    return true;
  }

  _emit(phases, opacity) {
    const gl = this.gl;
    for (const ph of phases) {
      gl.uniform1f(this._loc('uTime'), ph.t);
      gl.uniform1f(this._loc('uOpacity'), opacity * ph.w);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      this.stats.draws++;
    }
  }

  draw(frame) {
    const gl = this.gl;
    const f = frame || {};
    this._drawn++;
    this.stats.draws = 0;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.bindVertexArray(this.vao);
    gl.enable(gl.SCISSOR_TEST);

    const out = f.output || {};
    const gamma = num(out.gamma, 1);
    const edge = Array.isArray(out.edge) ? out.edge : [];
    const bright = num(out.brightness, 1);
    const motion = Array.isArray(f.motion) ? f.motion : [0.5, 0.5, 0];
    this._frameU = { res: [this.canvas.width, this.canvas.height],
      edge: [num(edge[0], 0), num(edge[1], 0), num(edge[2], 0), num(edge[3], 0)],
      motion: [num(motion[0], 0.5), num(motion[1], 0.5), num(motion[2], 0)] };
    const phases = timePhases(f.time);

    if (f.backdrop && this.photo) {
      const inv = this._inverse(f.backdrop.H, 'the house picture backdrop');
      if (inv) {
        this._setCommon({ inv, hq: IDENTITY, fx: 0, speed: 1, c1: [1, 1, 1], c2: [0, 0, 0], scale: 1, inten: 1,
          asp: 1, centre: [0.5, 0.5], tint: [1, 1, 1], fit: [1, 1], anim: 0, gamma: 1, bright: 1,
          mask: this.white, tex: this.photo });
        if (this._scissor(f.backdrop.H, [[0, 0], [1, 1]], 0)) this._emit(phases, num(f.backdrop.opacity, 1));
      }
    }
    for (const item of Array.isArray(f.items) ? f.items : []) this._drawItem(item, gamma, bright, phases, f.time);
    gl.disable(gl.SCISSOR_TEST);
  }

  _drawItem(item, gamma, frameBright, phases, time) {
    if (!item || !item.surf || !item.content) return;
    const surf = item.surf, content = item.content;
    const opacity = num(item.opacity, 1);
    if (!(opacity > 0.003)) return;
    const name = 'surface "' + String(surf.name || surf.id).slice(0, 60) + '"';
    const inv = this._inverse(item.H, name);
    if (!inv) { this.stats.skipped++; return; }
    const range = Array.isArray(surf.uvRange) && surf.uvRange.length === 2 && surf.uvRange.every(Number.isFinite)
      ? surf.uvRange : [0, 1];
    const [u0, u1] = range;
    const quad = surf.quad;
    const hq = quadIsUsable(quad)
      ? M.homographyFrom4(quad, [[u0, 0], [u1, 0], [u1, 1], [u0, 1]]) : null;
    if (!hq || !finiteMatrix(hq)) {
      this.stats.skipped++;
      this._once('Hq|' + surf.id + '|' + num(surf.rev, 0),
        'WARN skipped ' + name + ': its corners coincide, lie on one line or cross, so no look can be mapped onto it');
      return;
    }
    const qw = (quadLen(quad[0], quad[1]) + quadLen(quad[3], quad[2])) / 2 * this.sceneAspect;
    const qh = (quadLen(quad[0], quad[3]) + quadLen(quad[1], quad[2])) / 2;
    const asp = Math.max(0.05, qw / Math.max(qh, 0.0001) / Math.max(0.05, u1 - u0));
    const centre = [(quad[0][0] + quad[1][0] + quad[2][0] + quad[3][0]) / 4,
      (quad[0][1] + quad[1][1] + quad[2][1] + quad[3][1]) / 4];

    const o = { inv, hq, asp, centre, gamma, fit: [1, 1], anim: 0, speed: 1, scale: 1, inten: 1,
      c1: [1, 1, 1], c2: [0, 0, 0], tint: hex(content.tint), flipX: !!content.flipX, flipY: !!content.flipY,
      bright: frameBright * num(surf.brightness, 1) * num(content.brightness, 1), edge: null, tex: null, fx: 0 };

    if (content.type === 'fx') {
      const fx = FX.BY_ID;
      const entry = typeof content.id === 'string' && Object.hasOwn(fx, content.id) ? fx[content.id] : fx['fx:solid'];
      o.fx = entry.fx;
      o.c1 = hex(content.c1 || entry.c1);
      o.c2 = hex(content.c2 || entry.c2);
      o.scale = num(content.scale, 0) || entry.scale;
      o.inten = num(content.inten, entry.inten);
      o.speed = num(content.speed, 0) || 1;
      const outline = FX.OUTLINES.get(o.fx);
      if (outline) o.edge = this.edgeFor(surf, outline);
    } else if (content.type === 'media') {
      const e = this.mediaFor(content.src);
      if (!e) return;
      this.updateMedia(e);
      if (!e.ready || !e.texture) return;
      o.tex = e.texture;
      const ca = e.w / Math.max(1, e.h), s = asp;
      if (content.fit === 'cover') o.fit = ca > s ? [s / ca, 1] : [1, ca / s];
      else if (content.fit === 'contain') o.fit = ca > s ? [1, ca / s] : [s / ca, 1];
      o.anim = typeof content.anim === 'string' ? (ANIMS[content.anim] || 0)
        : ([1, 2, 3].includes(content.anim) ? content.anim : 0);
    } else if (content.type === 'text') {
      const e = this.textTex(content, time);
      o.tex = e.texture;
    } else {
      return;
    }
    let reach, pad;
    if (FX.OUTLINES.has(o.fx)) {
      // Bulbs, the stroke and the blur taps reach a few mask pixels beyond the path.
      reach = (Array.isArray(surf.edgePath) ? surf.edgePath : []).concat(Array.isArray(surf.poly) ? surf.poly : [], quad);
      pad = 12;
    } else {
      o.mask = this.maskFor(surf, item.cutPolys);
      reach = Array.isArray(surf.poly) && surf.poly.length >= 3 ? surf.poly : quad;
      pad = 3 * Math.max(0, num(surf.feather, 2)) + 2;
    }
    if (!this._scissor(item.H, reach, pad)) return;
    this._setCommon(o);
    this._emit(phases, opacity);
  }
}

Renderer.hex = hex;
Renderer.countdownText = countdownText;
Renderer.timePhases = timePhases;
Renderer.TIME_WRAP = TIME_WRAP;
