// web/vision/runtime.js: adds Glimmerkin.runtime, the page's one set-up of ONNX Runtime Web.
//
// Every network of the page (surfaces now; depth, living photo and outlines later) is created through
// `createSession`, so the library is fetched once, its settings are written once, and the choice of backend
// follows one rule. Nothing else in the page reads the browser's capabilities for the networks or changes
// `ort.env`.
//
// Capabilities, read once when this script loads:
// - isolated: the page is cross-origin isolated (the host sends COOP/COEP), so WebAssembly may use threads.
// - threads: min(4, the processor count, or 2 when the browser does not tell) when isolated, else 1.
// - hasWebGPU: the browser offers navigator.gpu (an adapter may still be refused later).
// - gpuOptIn: the page-global switch `Glimmerkin_GPU` is set. Nothing in the program sets it, so networks run on
//   the CPU unless someone opts in from the console or a test.
(function (G) {
  'use strict';

  const LIBRARY = '/vendor/ort.all.min.js';
  const NO_LIBRARY = 'onnxruntime library failed to load (vendor/ort.all.min.js)';
  const nav = typeof self.navigator === 'object' && self.navigator ? self.navigator : {};

  const isolated = self.crossOriginIsolated === true;
  const threads = isolated ? Math.min(4, Number(nav.hardwareConcurrency) || 2) : 1;
  const hasWebGPU = !!nav.gpu;
  const gpuOptIn = () => !!self.Glimmerkin_GPU;

  let configured = null;   // the ort object whose env was set
  let loading = null;

  const msg = (e) => (e && e.message ? e.message : String(e));
  const log = (line) => (G.net && typeof G.net.log === 'function' ? G.net.log(line) : self.console.log(line));

  // The library arrives on first use: the control window starts without its 800 KB unless a network is needed.
  function fetchLibrary() {
    if (self.ort) return Promise.resolve(self.ort);
    if (typeof document === 'undefined') return Promise.reject(new Error(NO_LIBRARY));
    if (!loading) {
      loading = new Promise((ok, fail) => {
        const s = document.createElement('script');
        s.src = LIBRARY;
        s.onload = () => (self.ort ? ok(self.ort) : fail(new Error(NO_LIBRARY)));
        s.onerror = () => fail(new Error(NO_LIBRARY));
        document.head.appendChild(s);
      }).catch((e) => { loading = null; throw e; });
    }
    return loading;
  }

  // The library, with its settings in place. Throws the missing-library sentence when it cannot be had.
  async function ready() {
    const ort = await fetchLibrary();
    if (!ort || !ort.env || !ort.InferenceSession) throw new Error(NO_LIBRARY);
    if (configured !== ort) {
      ort.env.wasm.wasmPaths = '/vendor/';
      ort.env.wasm.numThreads = threads;
      configured = ort;
    }
    return ort;
  }

  // Backends to try, in order: WebGPU only when offered, opted in and not ruled out by the caller; then the CPU.
  function backends(forceWasm) {
    const list = [];
    if (hasWebGPU && gpuOptIn() && !forceWasm) list.push('webgpu');
    list.push('wasm');
    return list;
  }

  const PLACE = { webgpu: 'your Nvidia GPU (WebGPU)', wasm: 'CPU' };

  // createSession(bytes, { name, forceWasm, progress }) -> { session, backend }. The first backend that creates
  // the network wins; each failure is logged and the next one tried.
  async function createSession(bytes, opts) {
    const o = opts || {};
    const ort = await ready();
    let last = null;
    for (const backend of backends(o.forceWasm)) {
      if (typeof o.progress === 'function') o.progress('Starting AI on ' + PLACE[backend] + '...');
      try {
        const session = await ort.InferenceSession.create(bytes, {
          executionProviders: [backend], graphOptimizationLevel: 'all',
        });
        log('AI model ' + o.name + ' ready on backend=' + backend);
        return { session, backend };
      } catch (e) {
        last = e;
        log('WARN AI backend ' + backend + ' failed: ' + msg(e));
      }
    }
    throw new Error('AI model could not start: ' + msg(last));
  }

  // Frees a session; a session that is already gone is no error.
  async function release(session) {
    if (!session || typeof session.release !== 'function') return;
    try { await session.release(); } catch (e) { /* already released */ }
  }

  G.runtime = {
    ready, backends, createSession, release, NO_LIBRARY,
    isolated, threads, hasWebGPU, gpuOptIn,
  };
})(self.Glimmerkin = self.Glimmerkin || {});
