// web/vision/live.js: the living photo: a still picture of the content folder turned into a
// short seamless video loop (a 2.5-D camera move from a depth map, gentle motion in sky, water and trees, and
// optional flicker, fog and embers), drawn with WebGL, recorded in real time as WebM and saved as media.
//
// The depth module and surface detection are asked whether they are `available()` when a job runs; a job without
// one of them fails with a sentence saying what is missing.
//
// Everything from `path` to `fileName` is a pure function of its inputs. One job runs at a time (`busy`); `cancel`
// (set by Stop) ends it at its next step or the next frame of the recording, and nothing is saved then. Pictures are
// scaled down to the output size before any canvas, depth input or texture is made from them, so a huge photo
// costs no more than a 1920-pixel one.
import * as H from '../link/host.js';
import { log as pageLog } from '../link/net.js';
import * as depthModel from './depth.js';
import * as segModel from './seg.js';

export const DEFAULTS = Object.freeze({ path: 'drift', seconds: 8, strength: 1, fog: 0, flicker: 0, embers: 0,
  maxSide: 1280, regions: 1 });
const MIME_ORDER = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];
const BITRATE = 10000000;
const CHUNK_MS = 250;
const SLOW_FPS = 20;
const PIVOT = 0.45;
const DEPTH_SIDE = 518;
const SEG_SIDE = 512;

const NO_DEPTH = 'Depth estimation is not available in this version of Glimmerkin, so a living photo cannot be made.';
const NO_SEG = 'surface detection is not part of this version';
const NO_WEBGL = 'WebGL is not available in this browser';
const NO_RECORDER = 'This browser cannot record video (MediaRecorder)';
const HIDDEN = 'The window was hidden while the loop was recording, so the clip would have frozen frames; ' +
  'nothing was saved. Keep Glimmerkin in view while it records and press Make again.';
const LOST = 'The graphics card dropped the drawing (WebGL context lost) while the loop was recording; nothing was ' +
  'saved. Press Make again, perhaps at the 1280 size or with fewer effects.';
const EMPTY = 'The recording came out empty, so nothing was saved. Press Make again.';
const NO_REGIONS = 'No sky, water, trees or curtains found in this picture, so only the camera motion was used.';

// Camera paths: closed loops over u in 0..1 (a = 2 pi u), giving x, y and z.
export const PATHS = new Map([
  ['drift', ['Gentle drift', (a) => [0.6 * Math.sin(a), 0.35 * Math.sin(2 * a + 0.8), 0.15 * (0.5 - 0.5 * Math.cos(a))]]],
  ['swing', ['Side to side', (a) => [Math.sin(a), 0.15 * Math.sin(2 * a), 0]]],
  ['orbit', ['Circle', (a) => [Math.sin(a), 0.6 * Math.cos(a), 0]]],
  ['push', ['Push in and back', (a) => [0.25 * Math.sin(a), 0, 0.5 - 0.5 * Math.cos(a)]]],
  ['rise', ['Slow rise and settle', (a) => [0.2 * Math.sin(a), -0.7 * Math.sin(a), 0.3 * (0.5 - 0.5 * Math.cos(a))]]],
]);

// Segmentation classes per region channel: red = sky, green = water, blue = swaying things.
const REGION_CLASSES = [
  ['sky', ['sky']],
  ['water', ['water', 'sea', 'river', 'lake', 'waterfall', 'fountain', 'swimming pool']],
  ['sway', ['tree', 'plant', 'flower', 'palm', 'curtain', 'flag', 'awning', 'grass']],
];

const msg = (e) => (e && e.message ? e.message : String(e));
const log = (line) => pageLog(line);
const say = (progress, text) => { if (typeof progress === 'function') progress(text); };
const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);

// `busy`, `cancel` (see the top) and `fps`, the frame rate the last recording was drawn at: live bindings, changed
// only here.
let running = false;
let stopAsked = false;
let achievedFps = 0;
export { running as busy, stopAsked as cancel, achievedFps as fps };

// Asks the running job to stop at its next step (nothing is saved then), or takes that back. `make` starts with it
// taken back; a caller that records by itself (`record`) sets it as it needs.
export function setCancel(on) {
  stopAsked = !!on;
}

// The living photo is part of every build; the networks it needs are checked when a job runs.
export const available = () => true;

// ---- Options -------------------------------------------------------------------------------------------------

const pathName = (name) => (typeof name === 'string' && PATHS.has(name) ? name : 'drift');

function numberIn(value, fallback, lo, hi, sentence) {
  if (value === undefined || value === null) return fallback;
  const v = Number(value);
  if (!Number.isFinite(v) || v < lo || v > hi) throw new Error(sentence);
  return v;
}

const onOff = (v) => (v ? 1 : 0);

// The options of one job with defaults filled in; a number out of its range is refused with a sentence, and a path
// name that is not one of the five (including names every object inherits) becomes the gentle drift.
export function checkOptions(options) {
  const o = options && typeof options === 'object' ? options : {};
  const own = (k) => (Object.hasOwn(o, k) ? o[k] : undefined);
  const still = own('still');
  return {
    path: pathName(own('path')),
    seconds: numberIn(own('seconds'), DEFAULTS.seconds, 2, 30, 'The loop length must be from 2 to 30 seconds.'),
    strength: numberIn(own('strength'), DEFAULTS.strength, 0, 2, 'The depth strength must be from 0 to 2.'),
    maxSide: Math.round(numberIn(own('maxSide'), DEFAULTS.maxSide, 2, 1920,
      'The video size must be at most 1920 pixels on its longest side.')),
    fog: clamp(Number(own('fog')) || 0, 0, 1),
    flicker: onOff(own('flicker')),
    embers: onOff(own('embers')),
    regions: own('regions') === undefined ? DEFAULTS.regions : onOff(own('regions')),
    still: Array.isArray(still) && still.length === 2 && still.every((v) => Number.isFinite(v) && v >= 0 && v <= 1)
      ? [still[0], still[1]] : null,
    onCanvas: typeof own('onCanvas') === 'function' ? own('onCanvas') : null,
  };
}

// ---- Camera and per-frame values -----------------------------------------------------------------------------

export function path(name, u) {
  const [x, y, z] = PATHS.get(pathName(name))[1](2 * Math.PI * u);
  return { x, y, z };
}

// The shader's values for one frame. `reg` is 1 when a region mask is used.
export function frameParams(o, u, W, H, reg) {
  const p = path(o.path, u);
  const strength = o.strength === undefined ? 1 : o.strength;
  return {
    cam: [p.x, p.y], str: 0.06 * strength, zoom: 1.07 + 0.045 * strength + 0.06 * p.z, u,
    fog: o.fog || 0, flick: o.flicker ? 1 : 0, ember: o.embers ? 1 : 0, asp: W / H, reg: reg ? 1 : 0,
  };
}

// Output size: scaled down (never up) so that the long side is at most maxSide, each side at least 2 pixels.
export function outputSize(w, h, maxSide) {
  const s = Math.min(1, maxSide / Math.max(w, h));
  return [Math.max(2, Math.round(w * s)), Math.max(2, Math.round(h * s))];
}

// "live-" + the picture name without its extension, each run of other characters than letters and digits turned
// into "-", lower case, at most 30 characters, then "-", the time in base 36 and ".webm".
export function fileName(picture, now) {
  const name = String(picture);
  const dot = name.lastIndexOf('.');
  const stem = (dot > 0 ? name.slice(0, dot) : name).replace(/[^A-Za-z0-9]+/g, '-').toLowerCase().slice(0, 30);
  return 'live-' + stem + '-' + Math.floor(now).toString(36) + '.webm';
}

// ---- Depth and mask clean-up ---------------------------------------------------------------------------------

// Two passes of a (2r+1) x (2r+1) box mean; at the borders only the cells inside the map are averaged. The box is
// a rectangle even where it is cut, so the mean splits into a row pass and a column pass.
export function boxMean(src, w, h, r, passes) {
  let a = Float32Array.from(src);
  const b = new Float32Array(w * h);
  for (let pass = 0; pass < passes; pass++) {
    for (let y = 0; y < h; y++) {
      const o = y * w;
      for (let x = 0; x < w; x++) {
        const x0 = Math.max(0, x - r), x1 = Math.min(w - 1, x + r);
        let s = 0;
        for (let k = x0; k <= x1; k++) s += a[o + k];
        b[o + x] = s / (x1 - x0 + 1);
      }
    }
    for (let x = 0; x < w; x++) {
      for (let y = 0; y < h; y++) {
        const y0 = Math.max(0, y - r), y1 = Math.min(h - 1, y + r);
        let s = 0;
        for (let k = y0; k <= y1; k++) s += b[k * w + x];
        a[y * w + x] = s / (y1 - y0 + 1);
      }
    }
  }
  return a;
}

// Stretch between the 2 % and 98 % points, clamp, then soften.
export function prepDepth(map) {
  const { w, h, data } = map;
  const n = w * h;
  if (!(n > 0) || !data || data.length < n) throw new Error('The depth map is empty or too short.');
  const sorted = Float32Array.from(data.subarray ? data.subarray(0, n) : data.slice(0, n)).sort();
  const lo = sorted[Math.floor(0.02 * n)], hi = sorted[Math.floor(0.98 * n)];
  const span = hi - lo || 1;
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = clamp((data[i] - lo) / span, 0, 1);
  return { w, h, data: boxMean(out, w, h, 2, 2) };
}

// The depth under a point given in picture fractions (the nearest cell).
export function depthAt(depth, fx, fy) {
  const x = clamp(Math.floor(fx * depth.w), 0, depth.w - 1), y = clamp(Math.floor(fy * depth.h), 0, depth.h - 1);
  return depth.data[y * depth.w + x];
}

// The region mask from a label grid and the class names of its network.
export function maskFromGrid(grid, names) {
  const { w, h, labels } = grid;
  const n = w * h;
  const table = new Uint8Array(256);
  REGION_CLASSES.forEach(([, list], k) => {
    for (const name of list) {
      const i = names.indexOf(name);
      if (i >= 0) table[i] |= 1 << k;
    }
  });
  const data = new Uint8Array(n * 3);
  const pct = {}, found = {};
  REGION_CLASSES.forEach(([region], k) => {
    const ch = new Float32Array(n);
    let count = 0;
    for (let i = 0; i < n; i++) if (table[labels[i]] & (1 << k)) { ch[i] = 1; count++; }
    const soft = boxMean(ch, w, h, 2, 2);
    for (let i = 0; i < n; i++) data[i * 3 + k] = Math.round(Math.min(1, soft[i]) * 255);
    pct[region] = Math.round((count * 100) / n);
    found[region] = count > 0;
  });
  return { w, h, data, pct, found };
}

// ---- Pictures ------------------------------------------------------------------------------------------------

export function loadImage(url) {
  return new Promise((ok, fail) => {
    const img = new Image();
    img.onload = () => (img.naturalWidth > 0 && img.naturalHeight > 0 ? ok(img)
      : fail(new Error('could not open the picture')));
    img.onerror = () => fail(new Error('could not open the picture'));
    img.src = url;
  });
}

const widthOf = (src) => src.naturalWidth || src.videoWidth || src.width;
const heightOf = (src) => src.naturalHeight || src.videoHeight || src.height;

// The picture drawn at W x H (a canvas already that size is used as it is).
function drawnAt(src, W, H) {
  if (typeof HTMLCanvasElement === 'function' && src instanceof HTMLCanvasElement && src.width === W && src.height === H) {
    return src;
  }
  const c = document.createElement('canvas');
  c.width = W;
  c.height = H;
  c.getContext('2d').drawImage(src, 0, 0, W, H);
  return c;
}

const scaled = (src, maxSide) => drawnAt(src, ...outputSize(widthOf(src), heightOf(src), maxSide));

// ---- Renderer ------------------------------------------------------------------------------------------------

const VERTEX = `attribute vec2 pos;
varying vec2 vUv;
void main() { vUv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }`;

const FRAGMENT = `#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying vec2 vUv;
uniform sampler2D img;
uniform sampler2D dep;
uniform sampler2D msk;
uniform vec2 cam;
uniform vec2 ctr;
uniform float str;
uniform float zoom;
uniform float u;
uniform float fog;
uniform float flick;
uniform float ember;
uniform float asp;
uniform float reg;
uniform float pivot;
const float PI = 3.14159265;

float depthAt(vec2 p) { return texture2D(dep, p).r; }
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), f.x), f.y);
}
float fbm(vec2 p) { return 0.55 * noise(p) + 0.3 * noise(2.1 * p + 7.0) + 0.15 * noise(4.3 * p + 3.0); }
vec3 pic(vec2 p) { return texture2D(img, clamp(p, 0.002, 0.998)).rgb; }

void main() {
  float a = 2.0 * PI * u;
  vec2 uv = vec2(vUv.x, 1.0 - vUv.y);
  vec2 c = (uv - ctr) / zoom + ctr;
  vec2 d = cam * str;
  float e = 0.002;
  vec2 g = vec2(depthAt(c + vec2(e, 0.0)) - depthAt(c - vec2(e, 0.0)), depthAt(c + vec2(0.0, e)) - depthAt(c - vec2(0.0, e)));
  d *= 1.0 - 0.55 * smoothstep(0.04, 0.22, length(g));
  vec2 s = c;
  for (int i = 0; i < 10; i++) s = c + d * (depthAt(s) - pivot);
  s = clamp(s, 0.002, 0.998);
  float dh = depthAt(s);
  vec3 col;
  if (reg > 0.0) {
    vec3 m = texture2D(msk, s).rgb * reg;
    vec2 q = s;
    q.x += m.b * (0.009 * sin(a + 11.0 * s.y + 6.0 * s.x) + 0.004 * sin(2.0 * a + 23.0 * s.y + 1.7));
    q += m.g * 0.006 * vec2(sin(a + 70.0 * s.y + 9.0 * s.x), cos(a + 60.0 * s.x + 7.0 * s.y));
    col = pic(q);
    if (m.r > 0.01) {
      float p0 = fract(u);
      float p1 = fract(u + 0.5);
      vec3 c0 = pic(q + vec2((p0 - 0.5) * 0.016, 0.0));
      vec3 c1 = pic(q + vec2((p1 - 0.5) * 0.016, 0.0));
      vec3 sky = mix(c1, c0, 1.0 - abs(2.0 * p0 - 1.0));
      float lum = dot(col, vec3(0.3, 0.59, 0.11));
      col = mix(col, sky, min(1.0, m.r) * (1.0 - smoothstep(0.45, 0.75, lum)));
    }
  } else {
    col = texture2D(img, s).rgb;
  }
  col *= 1.0 + flick * (0.07 * sin(3.0 * a) + 0.05 * sin(7.0 * a + 1.3) + 0.03 * sin(13.0 * a + 0.4));
  if (fog > 0.0) {
    vec2 fq = uv * vec2(2.2 * asp, 2.2);
    vec2 o = 0.9 * vec2(cos(a), sin(a));
    float n = fbm(fq + o) * fbm(1.7 * fq - o.yx + 5.0);
    float amount = fog * smoothstep(0.05, 0.6, n) * (1.0 - 0.5 * dh) * 0.9;
    col = mix(col, vec3(0.62, 0.66, 0.74) * (0.35 + 0.65 * max(col.r, max(col.g, col.b))), amount);
  }
  if (ember > 0.0) {
    for (int k = 0; k < 28; k++) {
      float fk = float(k);
      float sx = hash(vec2(fk, 1.37));
      float sd = hash(vec2(fk, 7.11));
      float ph = hash(vec2(fk, 13.73));
      float laps = 1.0 + floor(3.0 * sd);
      float t = fract(u * laps + ph);
      vec2 at = vec2(sx + 0.04 * sin(2.0 * a * laps + fk), 1.05 - 1.2 * t);
      float r = length((uv - at) * vec2(asp, 1.0));
      float size = 0.0035 + 0.004 * sd;
      float glow = (1.0 - smoothstep(0.0, size, r)) + 0.25 * (1.0 - smoothstep(0.0, 5.0 * size, r));
      col += vec3(1.0, 0.55 + 0.3 * sd, 0.15) * glow * sin(PI * t) * ember;
    }
  }
  gl_FragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}`;

// The driver's log with the program's lines in front, so "ERROR: 0:42" can be read against line 42.
function withLines(source, info) {
  const numbered = source.split('\n').map((l, i) => String(i + 1).padStart(3, ' ') + '  ' + l).join('\n');
  return String(info || '(the driver gave no log)').trim() + '\n' + numbered;
}

function compile(gl, type, source) {
  const sh = gl.createShader(type);
  gl.shaderSource(sh, source);
  gl.compileShader(sh);
  if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS) && !gl.isContextLost()) {
    const info = gl.getShaderInfoLog(sh);
    gl.deleteShader(sh);
    throw new Error('shader: ' + withLines(source, info));
  }
  return sh;
}

function program(gl, vs, fs) {
  const p = gl.createProgram();
  gl.attachShader(p, compile(gl, gl.VERTEX_SHADER, vs));
  gl.attachShader(p, compile(gl, gl.FRAGMENT_SHADER, fs));
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost()) {
    throw new Error('link: ' + String(gl.getProgramInfoLog(p) || '(the driver gave no log)').trim());
  }
  return p;
}

function texture(gl, unit, setData) {
  const t = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, t);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  setData(t);
  return t;
}

// makeRenderer(picture, cleaned depth, options {+ mask, pivot, still}) -> {canvas, W, H, draw(u), dispose()}.
// `still` ([x, y] in picture fractions) keeps that point in place: the parallax turns about its depth and the
// zoom about its position. Without it the pivot is `pivot` (0.45 unless given) and the zoom turns about the middle.
export function makeRenderer(image, depth, options) {
  const o = Object.assign({}, DEFAULTS, options || {});
  const [W, H] = outputSize(widthOf(image), heightOf(image), Math.min(1920, o.maxSide || DEFAULTS.maxSide));
  const mask = o.mask && o.regions !== 0 ? o.mask : null;
  const still = Array.isArray(o.still) ? o.still : null;
  const pivot = still ? depthAt(depth, still[0], still[1]) : Number.isFinite(o.pivot) ? o.pivot : PIVOT;
  const ctr = still ? still : [0.5, 0.5];
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const gl = canvas.getContext('webgl', { preserveDrawingBuffer: true, antialias: false, alpha: false,
    premultipliedAlpha: false });
  if (!gl) throw new Error(NO_WEBGL);
  const lose = () => {
    const ext = gl.getExtension('WEBGL_lose_context');
    if (ext && !gl.isContextLost()) ext.loseContext();
  };
  try {
    const limit = gl.getParameter(gl.MAX_TEXTURE_SIZE);
    if (W > limit || H > limit) {
      throw new Error('This graphics card draws at most ' + limit + ' pixels a side; pick the 1280 size.');
    }
    const prog = program(gl, VERTEX, FRAGMENT);
    gl.useProgram(prog);
    const buf = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buf);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const at = gl.getAttribLocation(prog, 'pos');
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
    const pictureAtSize = drawnAt(image, W, H);
    texture(gl, 0, () => gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, gl.RGB, gl.UNSIGNED_BYTE, pictureAtSize));
    const bytes = new Uint8Array(depth.w * depth.h);
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.round(clamp(depth.data[i], 0, 1) * 255);
    texture(gl, 1, () => gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, depth.w, depth.h, 0, gl.LUMINANCE,
      gl.UNSIGNED_BYTE, bytes));
    if (mask) {
      texture(gl, 2, () => gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, mask.w, mask.h, 0, gl.RGB, gl.UNSIGNED_BYTE,
        mask.data));
    }
    const loc = (name) => gl.getUniformLocation(prog, name);
    gl.uniform1i(loc('img'), 0);
    gl.uniform1i(loc('dep'), 1);
    gl.uniform1i(loc('msk'), mask ? 2 : 0);
    gl.uniform1f(loc('pivot'), pivot);
    gl.uniform2f(loc('ctr'), ctr[0], ctr[1]);
    const U = {};
    for (const name of ['cam', 'str', 'zoom', 'u', 'fog', 'flick', 'ember', 'asp', 'reg']) U[name] = loc(name);
    gl.viewport(0, 0, W, H);
    let frames = 0;
    const r = {
      canvas, W, H, gl, pivot,
      get frames() { return frames; },
      draw(u) {
        const p = frameParams(o, u, W, H, !!mask);
        gl.uniform2f(U.cam, p.cam[0], p.cam[1]);
        for (const name of ['str', 'zoom', 'u', 'fog', 'flick', 'ember', 'asp', 'reg']) gl.uniform1f(U[name], p[name]);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        frames++;
      },
      dispose: lose,
    };
    return r;
  } catch (e) {
    lose();
    throw e;
  }
}

// ---- Recording -----------------------------------------------------------------------------------------------

export function recorderType() {
  const MR = self.MediaRecorder;
  if (typeof MR !== 'function') return null;
  for (const t of MIME_ORDER) if (typeof MR.isTypeSupported !== 'function' || MR.isTypeSupported(t)) return t;
  return null;
}

// One loop of `seconds`, drawn on every animation frame and recorded in real time. Resolves the WebM blob, or null
// when `cancel` was set. A hidden page (its frames stop while the recorder runs on), a lost graphics context, a
// recorder error or an empty result reject with a sentence.
export function record(r, seconds, progress, fps) {
  const type = recorderType();
  if (!type) return Promise.reject(new Error(NO_RECORDER));
  const rate = Number(fps) > 0 ? Number(fps) : 30;
  const loop = Number(seconds) > 0 ? Number(seconds) : DEFAULTS.seconds;
  return new Promise((ok, fail) => {
    let stream, rec;
    try {
      stream = r.canvas.captureStream(rate);
      rec = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: BITRATE });
    } catch (e) {
      fail(new Error(NO_RECORDER + ': ' + msg(e)));
      return;
    }
    const chunks = [];
    let frame = 0, drawn = 0, t0 = 0, ending = false, failure = null, stopped = false;
    const gl = r.gl;
    const end = (why) => {
      if (ending) return;
      ending = true;
      if (why instanceof Error) failure = why;
      else if (why === 'stop') stopped = true;
      if (frame) cancelAnimationFrame(frame);
      if (rec.state !== 'inactive') rec.stop();
      else finish();
    };
    const onHidden = () => { if (document.hidden) end(new Error(HIDDEN)); };
    const onLost = (e) => { if (e && e.preventDefault) e.preventDefault(); end(new Error(LOST)); };
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      document.removeEventListener('visibilitychange', onHidden);
      r.canvas.removeEventListener('webglcontextlost', onLost);
      for (const track of stream.getTracks()) track.stop();
      if (failure) { fail(failure); return; }
      if (stopped) { ok(null); return; }
      const blob = new Blob(chunks, { type: 'video/webm' });
      if (!blob.size) { fail(new Error(EMPTY)); return; }
      ok(blob);
    };
    rec.ondataavailable = (e) => { if (e.data && e.data.size) chunks.push(e.data); };
    rec.onerror = (e) => end(e && e.error instanceof Error ? e.error : new Error('recording failed'));
    rec.onstop = finish;
    document.addEventListener('visibilitychange', onHidden);
    r.canvas.addEventListener('webglcontextlost', onLost);
    const tick = () => {
      frame = 0;
      if (ending) return;
      if (stopAsked) { end('stop'); return; }
      if (gl && gl.isContextLost()) { end(new Error(LOST)); return; }
      if (!t0) {
        // The recorder takes frames from its start on: the loop's first frame is drawn again now and the clock
        // starts with it, so the clip opens on u = 0.
        r.draw(0);
        t0 = performance.now();
        frame = requestAnimationFrame(tick);
        return;
      }
      const t = (performance.now() - t0) / 1000;
      if (t >= loop) {
        const achieved = drawn / t;
        achievedFps = achieved;
        if (achieved < SLOW_FPS) {
          log('WARN living photo rendered only ' + achieved.toFixed(1) + ' fps; the clip will look choppy. Try the ' +
            '1280 size, fewer effects, or a shorter length.');
        }
        end('done');
        return;
      }
      r.draw(t / loop);
      drawn++;
      say(progress, t / loop);
      frame = requestAnimationFrame(tick);
    };
    if (document.hidden) { end(new Error(HIDDEN)); return; }
    if (gl && gl.isContextLost()) { end(new Error(LOST)); return; }
    r.draw(0);
    drawn = 1;
    try {
      rec.start(CHUNK_MS);
    } catch (e) {
      end(new Error(NO_RECORDER + ': ' + msg(e)));
      return;
    }
    frame = requestAnimationFrame(tick);
  });
}

// ---- The pipeline --------------------------------------------------------------------------------------------

export async function buildMask(canvas, progress) {
  const seg = segModel;
  if (!seg.available()) throw new Error(NO_SEG);
  say(progress, 'Finding sky, water, trees and curtains...');
  await seg.load('b0', progress);
  const grid = await seg.segment(canvas, SEG_SIDE, progress);
  const names = seg.labels;
  if (!Array.isArray(names)) throw new Error('the class list of the surface model is not loaded');
  return maskFromGrid(grid, names);
}

async function estimateDepth(canvas, progress) {
  if (!depthModel.available()) throw new Error(NO_DEPTH);
  return depthModel.estimate(canvas, progress, DEPTH_SIDE);
}

async function upload(name, blob) {
  const r = await H.request('/api/media/upload', { method: 'POST', query: { name }, body: blob });
  const answer = String(await r.text()).trim();
  if (answer !== 'ok') throw new Error(answer || 'the program did not confirm the upload');
}

// make(picture name, options, progress) -> {name, size, fps, note, found} or null when stopped. progress gets
// sentences and, while recording, "Recording the loop N%".
export async function make(name, options, progress) {
  if (running) throw new Error('A living photo is already being made; wait for it or press Stop.');
  const o = checkOptions(options);
  if (typeof name !== 'string' || !name) throw new Error('Pick a picture first.');
  running = true;
  stopAsked = false;
  let r = null;
  try {
    const img = await loadImage('/media/' + encodeURIComponent(name));
    const pic = scaled(img, o.maxSide);
    say(progress, 'Measuring depth in the picture...');
    const depth = prepDepth(await estimateDepth(pic, progress));
    if (stopAsked) return null;
    let note = '', mask = null;
    if (o.regions) {
      try {
        mask = await buildMask(pic, progress);
        const p = mask.pct;
        log('Living photo regions: sky ' + p.sky + '%, water ' + p.water + '%, sway ' + p.sway + '%');
        if (p.sky + p.water + p.sway < 2) { mask = null; note = NO_REGIONS; }
      } catch (e) {
        mask = null;
        note = 'Region detection failed (' + msg(e) + '), camera motion only.';
        log('WARN living photo regions: ' + msg(e));
      }
      if (stopAsked) return null;
    }
    r = makeRenderer(pic, depth, Object.assign({}, o, { mask, regions: mask ? 1 : 0 }));
    if (o.still) {
      log('Living photo keeps the point ' + o.still.map((v) => v.toFixed(2)).join(', ') + ' still (depth ' +
        r.pivot.toFixed(2) + ')');
    }
    if (o.onCanvas) o.onCanvas(r.canvas);
    const blob = await record(r, o.seconds, (f) => say(progress, 'Recording the loop ' + Math.round(f * 100) + '%'));
    if (!blob || stopAsked) return null;
    const file = fileName(name, Date.now());
    await upload(file, blob);
    log('Living photo ' + file + ' ' + r.W + 'x' + r.H + ', ' + o.seconds + ' s, ' + o.path + ', ' +
      (blob.size / 1048576).toFixed(1) + ' MB');
    return { name: file, size: blob.size, fps: achievedFps, note, found: mask ? mask.pct : null };
  } finally {
    if (r) r.dispose();
    running = false;
  }
}

// ---- Panel ---------------------------------------------------------------------------------------------------

let panel = null;   // { hooks, nodes }

function el(tag, props, ...kids) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'text') n.textContent = v;
    else if (k === 'class') n.className = v;
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) n.addEventListener(ev, fn);
    else n[k] = v;
  }
  for (const c of kids.flat()) if (c) n.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  return n;
}

const option = (value, label) => el('option', { value, text: label });

export function ui(box, hooks) {
  const h = hooks || {};
  const N = {};
  N.pic = el('select', { id: 'livePic', on: { change: () => { if (N.pic.value !== shown) showStill(); } } });
  N.refresh = el('button', { id: 'liveRefresh', text: 'Refresh', on: { click: () => {
    if (typeof h.refresh === 'function') Promise.resolve(h.refresh()).catch((e) => log('WARN ' + msg(e)));
    else refreshList();
  } } });
  N.path = el('select', { id: 'livePath' }, [...PATHS].map(([k, [label]]) => option(k, label)));
  N.len = el('select', { id: 'liveLen' }, option('6', '6 s'), option('8', '8 s'), option('12', '12 s'));
  N.len.value = '8';
  N.depth = el('input', { id: 'liveDepth', type: 'range', min: '0.3', max: '1.8', step: '0.1', value: '1' });
  N.depthVal = el('span', { class: 'sval', text: '1.0' });
  N.depth.addEventListener('input', () => { N.depthVal.textContent = Number(N.depth.value).toFixed(1); });
  const box1 = (id, label, on) => {
    const c = el('input', { type: 'checkbox', id, checked: !!on });
    return [c, el('label', { class: 'check' }, c, ' ' + label)];
  };
  const [flick, flickRow] = box1('liveFlicker', 'Candle flicker');
  const [fog, fogRow] = box1('liveFog', 'Drifting fog');
  const [embers, embersRow] = box1('liveEmbers', 'Rising embers');
  const [regions, regionsRow] = box1('liveRegions', 'Motion regions (sky, water, trees, curtains)', true);
  N.size = el('select', { id: 'liveSize' }, option('1280', '1280'), option('1920', '1920 (slower)'));
  N.make = el('button', { id: 'liveMake', class: 'primary', text: 'Make living photo', on: { click: () => start() } });
  N.stop = el('button', { id: 'liveStop', text: 'Stop', on: { click: () => setCancel(true) } });
  N.still = el('div', { id: 'liveStill', class: 'live-still' });
  N.stillInfo = el('div', { id: 'liveStillInfo', class: 'note' });
  N.preview = el('div', { id: 'livePreview' });
  N.progress = el('div', { id: 'liveProgress', class: 'info' });
  N.out = el('div', { id: 'liveOut', class: 'info' });
  const row = (label, ...kids) => el('label', { class: 'row' }, el('span', { class: 'lbl', text: label }), ...kids);
  box.replaceChildren(
    row('Picture', N.pic, N.refresh),
    N.still, N.stillInfo,
    row('Motion', N.path),
    row('Length', N.len),
    el('label', { class: 'row slider' }, el('span', { class: 'lbl', text: 'Depth' }), N.depth, N.depthVal),
    flickRow, fogRow, embersRow, regionsRow,
    row('Size', N.size),
    el('div', { class: 'btns' }, N.make, N.stop),
    N.preview, N.progress, N.out);
  N.checks = { flick, fog, embers, regions };
  panel = { hooks: h, nodes: N, still: null };
  refreshList();

  // The still point: a tap on the picture keeps that spot in place while the camera moves.
  let shown = null;   // the picture the still point belongs to
  function showStill() {
    const name = N.pic.value;
    shown = name;
    panel.still = null;
    if (!name) { N.still.replaceChildren(); N.stillInfo.textContent = ''; return; }
    const img = el('img', { alt: name, src: '/media/' + encodeURIComponent(name) });
    img.style.maxWidth = '260px';
    img.style.display = 'block';
    img.style.cursor = 'crosshair';
    const dot = el('span', { class: 'live-dot' });
    Object.assign(dot.style, { position: 'absolute', width: '10px', height: '10px', margin: '-5px 0 0 -5px',
      borderRadius: '50%', border: '2px solid #fff', background: '#e53935', display: 'none', pointerEvents: 'none' });
    const holder = el('div', {}, img, dot);
    holder.style.position = 'relative';
    holder.style.display = 'inline-block';
    img.addEventListener('click', (e) => {
      const b = img.getBoundingClientRect();
      if (!(b.width > 0 && b.height > 0)) return;
      const x = clamp((e.clientX - b.left) / b.width, 0, 1), y = clamp((e.clientY - b.top) / b.height, 0, 1);
      panel.still = [x, y];
      dot.style.left = (x * 100).toFixed(2) + '%';
      dot.style.top = (y * 100).toFixed(2) + '%';
      dot.style.display = 'block';
      N.stillInfo.replaceChildren('This point stays still. ', el('button', { id: 'liveStillClear', text: 'Clear',
        on: { click: () => showStill() } }));
    });
    N.still.replaceChildren(holder);
    N.stillInfo.textContent = 'Tap the picture to keep a point still (a face or a door); no tap moves it all.';
  }
  N.showStill = showStill;
  showStill();

  async function start() {
    if (running) return;
    const name = N.pic.value;
    if (!name) { N.out.textContent = 'Pick a picture first.'; return; }
    stopAsked = false;
    N.out.replaceChildren();
    N.progress.textContent = '';
    N.make.disabled = true;
    const opts = {
      path: N.path.value, seconds: Number(N.len.value), strength: Number(N.depth.value),
      fog: fog.checked ? 0.8 : 0, flicker: flick.checked ? 1 : 0, embers: embers.checked ? 1 : 0,
      maxSide: Number(N.size.value), regions: regions.checked ? 1 : 0, still: panel.still,
      onCanvas: (c) => {
        c.style.width = Math.min(260, c.width) + 'px';
        c.style.height = 'auto';
        c.style.display = 'block';
        N.preview.replaceChildren(c);
      },
    };
    try {
      const res = await make(name, opts, (t) => { N.progress.textContent = String(t); });
      N.preview.replaceChildren();
      N.progress.textContent = '';
      if (!res) { N.out.textContent = 'Stopped.'; return; }
      const lines = ['Saved ' + res.name + ' (' + (res.size / 1048576).toFixed(1) + ' MB).'];
      if (res.fps < SLOW_FPS) {
        lines.push('It was drawn at only ' + res.fps.toFixed(1) + ' frames a second, so it may look choppy: try the ' +
          '1280 size, fewer effects or a shorter length.');
      }
      if (res.found) {
        const parts = Object.entries(res.found).filter(([, v]) => v > 0).map(([k, v]) => k + ' ' + v + '%');
        if (parts.length) lines.push('Moving regions: ' + parts.join(', ') + '.');
      }
      if (res.note) lines.push(res.note);
      lines.push('It is in your content folder like any video.');
      N.out.replaceChildren(...lines.map((l) => el('div', { text: l })),
        el('button', { id: 'livePut', text: 'Put on selected surface', on: { click: () => {
          if (typeof h.assignVideo === 'function') {
            Promise.resolve(h.assignVideo(res.name)).catch((e) => log('ERROR living photo: ' + msg(e)));
          }
        } } }));
      if (typeof h.refresh === 'function') Promise.resolve(h.refresh()).catch(() => {});
    } catch (e) {
      N.preview.replaceChildren();
      N.progress.textContent = '';
      N.out.textContent = msg(e);
      log('ERROR living photo: ' + msg(e));
    } finally {
      N.make.disabled = false;
    }
  }
}

// Refills the picture choice from the hooks' images, keeping the chosen one when it is still there.
export function refreshList() {
  if (!panel) return;
  const N = panel.nodes;
  const before = N.pic.value;
  let names = [];
  try { names = typeof panel.hooks.images === 'function' ? panel.hooks.images() || [] : []; } catch (e) { names = []; }
  if (!names.length) {
    N.pic.replaceChildren(option('', '(no pictures yet: add or generate some)'));
  } else {
    N.pic.replaceChildren(...names.map((n) => option(n, n)));
    if (names.includes(before)) N.pic.value = before;
  }
  if (N.pic.value !== before && N.showStill) N.showStill();
}
