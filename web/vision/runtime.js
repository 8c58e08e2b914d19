// web/vision/runtime.js: the page's one set-up of ONNX Runtime Web.
//
// Every network of the page (surfaces now; depth, living photo and outlines later) is created through
// `createSession`, so the library is fetched once, its settings are written once, and the choice of backend
// follows one rule. Nothing else in the page reads the browser's capabilities for the networks or changes
// `ort.env`.
//
// ONNX Runtime Web is the library's classic all-in-one script from /vendor/, added to the page on first use (the
// control window starts without its 800 KB unless a network is needed); it defines the global `ort`.
//
// Capabilities, read once when this module loads (plain reads of the browser's flags, no requests; the page's
// `self`, which a Node test may stand in for):
// - isolated: the page is cross-origin isolated (the host sends COOP/COEP), so WebAssembly may use threads.
// - threads: min(4, the processor count, or 2 when the browser does not tell) when isolated, else 1.
// - hasWebGPU: the browser offers navigator.gpu (an adapter may still be refused later).
// - gpuOptIn: the page-global switch `Glimmerkin_GPU` is set. Nothing in the program sets it, so networks that ask
//   for it (surface detection) run on the CPU unless someone opts in from the console or a test; networks created
//   with `gpu: 'offered'` (depth) try WebGPU whenever the browser offers it.
//
// Also shared by the networks: the picture drawn at the network's size (`pixels`), the ImageNet-normalised planar
// input (`imageNetPlanes`) and the check that an answer holds float32 values (`float32Of`).
import { log as pageLog } from '../link/net.js';

const LIBRARY = '/vendor/ort.all.min.js';
export const NO_LIBRARY = 'onnxruntime library failed to load (vendor/ort.all.min.js)';
const scope = typeof self === 'object' && self ? self : globalThis;
const nav = typeof scope.navigator === 'object' && scope.navigator ? scope.navigator : {};

export const isolated = scope.crossOriginIsolated === true;
export const threads = isolated ? Math.min(4, Number(nav.hardwareConcurrency) || 2) : 1;
export const hasWebGPU = !!nav.gpu;
export const gpuOptIn = () => !!scope.Glimmerkin_GPU;

let configured = null;   // the ort object whose env was set
let loading = null;

const msg = (e) => (e && e.message ? e.message : String(e));
const log = (line) => pageLog(line);

// The library arrives on first use: the control window starts without its 800 KB unless a network is needed.
function fetchLibrary() {
  if (scope.ort) return Promise.resolve(scope.ort);
  if (typeof document === 'undefined') return Promise.reject(new Error(NO_LIBRARY));
  if (!loading) {
    loading = new Promise((ok, fail) => {
      const s = document.createElement('script');
      s.src = LIBRARY;
      s.onload = () => (scope.ort ? ok(scope.ort) : fail(new Error(NO_LIBRARY)));
      s.onerror = () => fail(new Error(NO_LIBRARY));
      document.head.appendChild(s);
    }).catch((e) => { loading = null; throw e; });
  }
  return loading;
}

// The library, with its settings in place. Throws the missing-library sentence when it cannot be had.
export async function ready() {
  const ort = await fetchLibrary();
  if (!ort || !ort.env || !ort.InferenceSession) throw new Error(NO_LIBRARY);
  if (configured !== ort) {
    ort.env.wasm.wasmPaths = '/vendor/';
    ort.env.wasm.numThreads = threads;
    try { ort.env.webgpu.powerPreference = 'high-performance'; } catch (e) { /* a build without WebGPU */ }
    configured = ort;
  }
  return ort;
}

// Backends to try, in order: WebGPU only when offered, opted in (or `offered` is enough for this network) and not
// ruled out by the caller; then the CPU.
export function backends(forceWasm, offered) {
  const list = [];
  if (hasWebGPU && (offered || gpuOptIn()) && !forceWasm) list.push('webgpu');
  list.push('wasm');
  return list;
}

const PLACE = { webgpu: 'your Nvidia GPU (WebGPU)', wasm: 'CPU' };

// createSession(bytes, { name, forceWasm, gpu, progress, words }) -> { session, backend }. The first backend that
// creates the network wins; each failure is logged and the next one tried. `gpu: 'offered'` tries WebGPU whenever
// the browser has it; `words` replaces the log and error prefixes: { ready, failed, none } (see WORDS).
export const WORDS = { ready: (name) => 'AI model ' + name + ' ready on backend=', failed: 'WARN AI backend ',
  none: 'AI model could not start: ' };
export async function createSession(bytes, opts) {
  const o = opts || {};
  const words = Object.assign({}, WORDS, o.words || {});
  const readyWords = typeof words.ready === 'function' ? words.ready(o.name) : words.ready;
  const ort = await ready();
  let last = null;
  for (const backend of backends(o.forceWasm, o.gpu === 'offered')) {
    if (typeof o.progress === 'function') o.progress('Starting AI on ' + PLACE[backend] + '...');
    try {
      const session = await ort.InferenceSession.create(bytes, {
        executionProviders: [backend], graphOptimizationLevel: 'all',
      });
      log(readyWords + backend);
      return { session, backend };
    } catch (e) {
      last = e;
      log(words.failed + backend + ' failed: ' + msg(e));
    }
  }
  throw new Error(words.none + msg(last));
}

// Frees a session; a session that is already gone is no error.
export async function release(session) {
  if (!session || typeof session.release !== 'function') return;
  try { await session.release(); } catch (e) { /* already released */ }
}

// Frees the tensors of one run (input and answers); tensors on the CPU have nothing to free.
export function dispose(...tensors) {
  for (const t of tensors) {
    if (!t) continue;
    const list = typeof t.dispose === 'function' ? [t] : Object.values(t);
    for (const x of list) {
      try { if (x && typeof x.dispose === 'function') x.dispose(); } catch (e) { /* already freed */ }
    }
  }
}

// ---- Pictures in, answers out ----------------------------------------------------------------------------------

export const MEAN = [0.485, 0.456, 0.406];
export const STD = [0.229, 0.224, 0.225];

// Planar normalised float data [3, H, W] from RGBA bytes {data, width, height}: channel k of pixel i is
// (byte/255 - MEAN[k]) / STD[k], in R, G, B order.
export function imageNetPlanes(img) {
  const { data, width: W, height: H } = img;
  const n = W * H;
  const out = new Float32Array(3 * n);
  for (let c = 0; c < 3; c++) {
    const a = 1 / (255 * STD[c]), b = MEAN[c] / STD[c];
    for (let i = 0; i < n; i++) out[c * n + i] = data[i * 4 + c] * a - b;
  }
  return out;
}

export function canvas(w, h) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(w, h);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

export const widthOf = (src) => src.naturalWidth || src.videoWidth || src.width;
export const heightOf = (src) => src.naturalHeight || src.videoHeight || src.height;

// Pixels of a picture drawn at w x h (browser resampling), read through a context made for frequent reading. The
// picture is drawn straight at the network's size: no canvas of its own size is ever made.
export function pixels(src, w, h) {
  const c = canvas(w, h);
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(src, 0, 0, w, h);
  return g.getImageData(0, 0, w, h);
}

// The type of a network's answer, checked: float16 is refused in the words the detection has always used, any
// other type but float32 with a sentence naming the model (`what`, e.g. "The depth model").
export function float32Of(out, what) {
  const type = out && (out.type || out.dataType);
  if (type === 'float16') throw new Error('fp16 output not supported');
  if (type !== 'float32') throw new Error(what + ' answered with ' + type + ' values; it must answer float32.');
  return type;
}
