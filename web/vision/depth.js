// web/vision/depth.js: a relative depth map of one photo (0 = farthest, 1 = nearest) from the
// downloaded depth network (Depth Anything V2 Small, int8), run through the page's one ONNX Runtime set-up.
//
// `load` and `estimate` run through the heavy-job guard the control window hands over with `setHeavyGuard`
// (refused in safe mode, the preview paused while they run); without one they simply run.
//
// Depth map: {w, h, data: Float32Array of w*h values, row-major}, scaled so the smallest raw value is 0 and the
// largest 1; all equal gives all 0.
//
// Network contract: one float32 input [1, 3, H, W] (H, W multiples of 14), one output whose last two dimensions are
// h and w, with only 1s before them. Both are addressed by the network's first input and output name. Every answer
// is checked on every backend: its shape, float32 (float16 is refused) and every value a finite number. A GPU answer
// that throws, holds a value that is not a number or is flat is redone on the CPU, and `gpuBad` keeps the page on
// the CPU from then on; on the CPU such an answer fails with a sentence. No NaN or Infinity ever leaves here.
//
// The picture generator, when the page has one, is handed over with `setPictureGenerator`: before loading, its
// `release()` is called when its `sess` says it holds its networks, so both never sit in graphics memory together.
import * as R from './runtime.js';
import * as H from '../link/host.js';
import { log as pageLog } from '../link/net.js';

export const MODEL = '/models/depth-small-q8.onnx';
const POLLS = 1800;               // one a second: 30 minutes for a download that is running
const FLAT_SD = 0.001;            // a GPU map whose spread is not above this is taken as blank
const MAX_LONG = 2044;            // the network sees at most this many pixels on the long side
const WORDS = { ready: 'Depth AI ready on backend=', failed: 'WARN depth backend ', none: 'depth AI could not start: ' };
const MODELS_PANEL = '"AI models: what is installed"';

const msg = (e) => (e && e.message ? e.message : String(e));
const log = (line) => pageLog(line);
const say = (progress, text) => { if (typeof progress === 'function') progress(text); };
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Read by the model list and the diagnostics (live bindings, changed only here): the backend of the loaded
// network, the one the last map was made on, its run time in ms, whether the GPU gave up for this page, and the
// parts of the last estimate's time.
export let backend = null;
export let lastBackend = null;
export let ms = 0;
export let gpuBad = false;
export let timing = null;

let heavyGuard = (method, work) => work();
let pictureGenerator = null;

// run(method, work) -> work()'s promise: the control window's heavy-job guard for `load` and `estimate`.
export function setHeavyGuard(run) {
  heavyGuard = typeof run === 'function' ? run : (method, work) => work();
}

// {sess, release()}: the picture generator, freed before the depth network loads; null when the page has none.
export function setPictureGenerator(m) {
  pictureGenerator = m || null;
}

// Lets the GPU be tried again (a new page would).
export function resetGpuBad() {
  gpuBad = false;
}

// Depth estimation is part of every build (the model itself is downloaded on first use).
export const available = () => true;

// ---- The model on disk -------------------------------------------------------------------------------------------

// The host's depth status {ready, running, percent, error}.
export function status() {
  return H.json('/api/depth/status');
}

// A model file that is there but not the verified one is never run: the model list says why.
async function checkListed() {
  const list = await H.json('/api/models');
  const row = list && Array.isArray(list.models) ? list.models.find((m) => m && m.id === 'depth') : null;
  if (row && row.state === 'verified') return;
  if (row && row.state === 'corrupt' && row.canDownload) {
    throw new Error('The depth model on disk does not match its SHA-256 checksum, so it is not used. Open ' +
      MODELS_PANEL + ' and press Re-download.');
  }
  if (row && !row.canDownload) {
    throw new Error('The depth model on disk cannot be checked: this build of Glimmerkin carries no SHA-256 ' +
      'checksum for it, so it is not used. A Glimmerkin build that includes the depth model can download it.');
  }
  throw new Error('The depth model is not ready (' + ((row && (row.error || row.state)) || 'not listed') + '). Open ' +
    MODELS_PANEL + ' and press Download (27 MB).');
}

// True once the verified model is on disk; downloads it when it is missing. A download that cannot start (no
// digests in this build, the host refusing) or that fails ends this at once with the host's sentence.
export async function ensureModel(progress) {
  let st = await status();
  if (st && st.ready) {
    await checkListed();
    return true;
  }
  await H.post('/api/depth/download');
  for (let i = 0; i < POLLS; i++) {
    st = await status();
    if (st && st.ready) return true;
    if (st && typeof st.error === 'string' && st.error) {
      const why = /[.!?]$/.test(st.error) ? st.error : st.error + '.';
      throw new Error('The depth model could not be downloaded: ' + why + ' Check the internet connection, ' +
        'then open ' + MODELS_PANEL + ' and press Download (27 MB).');
    }
    if (!st || !st.running) {
      throw new Error('The depth model download stopped before it finished. Open ' + MODELS_PANEL +
        ' and press Download (27 MB) to try again.');
    }
    say(progress, 'Downloading the depth AI (' + (Number.isFinite(st.percent) ? st.percent : 0) +
      '%)... one time only');
    await sleep(1000);
  }
  throw new Error('depth model download timed out');
}

// ---- The network -------------------------------------------------------------------------------------------------

let net = null;       // { session, backend, input, output }
let pending = null;   // the load in progress, shared by every caller meanwhile

async function freePictureModel() {
  const sd = pictureGenerator;
  if (!sd || !sd.sess || typeof sd.release !== 'function') return;
  try {
    await sd.release();
    log('Freed the picture model from graphics memory to run depth');
  } catch (e) { /* the picture model stays; depth loads all the same */ }
}

// The loaded network; {gpu: false} keeps it off the GPU. Callers during a load share that load.
export function load(progress, opts) {
  return heavyGuard('load', () => loadNet(progress, opts));
}

function loadNet(progress, opts) {
  const noGpu = !!(opts && opts.gpu === false);
  if (net && !(noGpu && net.backend === 'webgpu')) return Promise.resolve(net);
  if (!pending) {
    pending = loadNow(progress, noGpu).finally(() => { pending = null; });
  }
  return pending;
}

async function loadNow(progress, noGpu) {
  await freePictureModel();
  await ensureModel(progress);
  await R.ready();
  say(progress, 'Loading the depth AI...');
  let bytes;
  try {
    bytes = new Uint8Array(await (await H.request(MODEL)).arrayBuffer());
  } catch (e) {
    if (e && e.status === 404) {
      throw new Error('The depth model file is missing. Open ' + MODELS_PANEL + ' and press Download (27 MB).');
    }
    throw e;
  }
  await release();
  const made = await R.createSession(bytes, { name: 'depth', forceWasm: gpuBad || noGpu, gpu: 'offered',
    progress, words: WORDS });
  const s = made.session;
  net = { session: s, backend: made.backend, input: s.inputNames[0], output: s.outputNames[0] };
  backend = made.backend;
  return net;
}

// Drops the network (the picture generator calls this to make room); the next use loads it again.
export async function release() {
  if (!net) return;
  const old = net;
  net = null;
  await R.release(old.session);
}

// ---- Estimation --------------------------------------------------------------------------------------------------

// Network input size: the long side first, then multiples of 14, at least 14.
export function sizeFor(width, height, longSide) {
  const s = longSide / Math.max(width, height);
  return [Math.max(14, Math.round((width * s) / 14) * 14), Math.max(14, Math.round((height * s) / 14) * 14)];
}

// An answer {type, dims, data} checked against the contract: {w, h, data, finite, mean, sd}. mean and sd are
// taken over every 7th value, as the flat-map test has always sampled; finiteness over every value.
export function readAnswer(out) {
  R.float32Of(out, 'The depth model');
  const dims = Array.from(out.dims || [], Number);
  const n = dims.length;
  const h = dims[n - 2], w = dims[n - 1];
  if (n < 2 || !dims.slice(0, -2).every((d) => d === 1) || !(h >= 1) || !(w >= 1)) {
    throw new Error('The depth model answered in the wrong shape [' + dims.join(', ') + ']: it must give one map ' +
      '[1, h, w], so it does not fit this program.');
  }
  const data = out.data;
  if (!data || data.length !== w * h) throw new Error('The depth model answered with the wrong number of values.');
  let finite = true;
  for (let i = 0; i < data.length; i++) if (data[i] - data[i] !== 0) { finite = false; break; }
  let sum = 0, sq = 0, k = 0;
  for (let i = 0; i < data.length; i += 7) { sum += data[i]; sq += data[i] * data[i]; k++; }
  const mean = sum / k;
  const sd = Math.sqrt(Math.max(0, sq / k - mean * mean));
  return { w, h, data, finite, mean, sd };
}

// Values scaled by the minimum and the range, in place; a zero range counts as 1 (all values become 0).
export function normalise(data) {
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < data.length; i++) {
    if (data[i] < lo) lo = data[i];
    if (data[i] > hi) hi = data[i];
  }
  const range = hi - lo || 1;
  for (let i = 0; i < data.length; i++) data[i] = (data[i] - lo) / range;
  return data;
}

// One run of a loaded network: {type, dims, data (a copy), ms}. Runs take turns (a session runs one at a time), and
// every tensor of a run is freed before it returns, whatever happens.
let turn = Promise.resolve();
function runOnce(ort, n, input, W, Hh) {
  const mine = turn.then(async () => {
    const tensor = new ort.Tensor('float32', input, [1, 3, Hh, W]);
    let result = null;
    try {
      const t0 = performance.now();
      result = await n.session.run({ [n.input]: tensor });
      const out = result[n.output];
      if (!out) throw new Error('the depth model gave no answer');
      const raw = out.location && out.location !== 'cpu' ? await out.getData() : out.data;
      const data = raw && typeof raw.slice === 'function' ? raw.slice() : raw;
      return { type: out.type || out.dataType, dims: out.dims, data, ms: performance.now() - t0 };
    } finally {
      R.dispose(tensor, result);
    }
  });
  turn = mine.catch(() => {});
  return mine;
}

async function toCpu(warning, progress) {
  log(warning);
  gpuBad = true;
  await release();
  await loadNet(progress, { gpu: false });
}

// The depth map of a picture (canvas, image, video frame or bitmap) fed at `longSide` pixels on its long side.
export function estimate(src, progress, longSide) {
  return heavyGuard('estimate', () => estimateNow(src, progress, longSide));
}

async function estimateNow(src, progress, longSide) {
  const long = longSide === undefined ? 518 : Number(longSide);
  if (!Number.isFinite(long) || long < 14 || long > MAX_LONG) {
    throw new Error('The depth long side must be between 14 and ' + MAX_LONG + ' pixels.');
  }
  const sw = src ? Number(R.widthOf(src)) : 0, sh = src ? Number(R.heightOf(src)) : 0;
  if (!(sw > 0) || !(sh > 0)) throw new Error('The picture for depth has no size (it did not load).');
  // A first load goes through the guard, which checks graphics memory before it.
  if (!net) await load(progress);
  else await loadNet(progress);
  const ort = await R.ready();
  const [W, Hh] = sizeFor(sw, sh, long);
  const t0 = performance.now();
  const input = R.imageNetPlanes(R.pixels(src, W, Hh));
  const prepMs = performance.now() - t0;
  say(progress, 'Measuring depth (' + W + 'x' + Hh + ')...');
  let got;
  let n;
  for (let attempt = 0; ; attempt++) {
    n = await loadNet(progress);
    const gpu = n.backend === 'webgpu';
    let raw;
    try {
      raw = await runOnce(ort, n, input, W, Hh);
    } catch (e) {
      if (!gpu || attempt > 0) throw e;
      await toCpu('WARN depth run on GPU failed (' + msg(e) + '); switching to CPU', progress);
      continue;
    }
    // A network that breaks the contract breaks it on every backend: no retry.
    const tc = performance.now();
    got = Object.assign(readAnswer(raw), { ms: raw.ms, checkMs: performance.now() - tc });
    if (gpu && attempt === 0 && (!got.finite || !Number.isFinite(got.mean) || !(got.sd > FLAT_SD))) {
      await toCpu('WARN depth on GPU returned a flat/blank map (sd ' + (got.finite ? got.sd.toFixed(4) : 'NaN') +
        '); switching to CPU', progress);
      continue;
    }
    break;
  }
  if (!got.finite) {
    throw new Error('The depth model gave no usable answer for this picture (values that are not numbers).');
  }
  const t1 = performance.now();
  normalise(got.data);
  const postMs = performance.now() - t1;
  ms = Math.round(got.ms);
  lastBackend = n.backend;
  timing = { prepMs, runMs: got.ms, checkMs: got.checkMs, postMs };
  log('Depth map ' + got.w + 'x' + got.h + ' on ' + n.backend + ' in ' + ms + ' ms (sd ' +
    got.sd.toFixed(3) + ')');
  return { w: got.w, h: got.h, data: got.data };
}

// A grey picture of the map at its own size: near is bright, opaque.
export function toCanvas(map) {
  const { w, h, data } = map || {};
  if (!(w >= 1) || !(h >= 1) || !data || data.length !== w * h) throw new Error('That is not a depth map.');
  let c;
  if (typeof document === 'object' && document && document.createElement) {
    c = document.createElement('canvas');
    c.width = w;
    c.height = h;
  } else c = R.canvas(w, h);
  const g = c.getContext('2d');
  const img = g.createImageData(w, h);
  const px = img.data;
  for (let i = 0; i < w * h; i++) {
    const v = Math.round(255 * data[i]);
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
    px[i * 4 + 3] = 255;
  }
  g.putImageData(img, 0, 0);
  return c;
}

// Whether the depth network is in memory now (the diagnostics snapshot asks).
export const loaded = () => !!net;
