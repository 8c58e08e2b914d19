// The depth module's pure parts (input size, answer checks, scaling), its model preparation against a stand-in
// host (what it asks the host and when it gives up), and how a loaded network meets the page: the heavy-job guard
// and the diagnostics snapshot.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

// A page whose host answers from `replies`: '/api/depth/status' takes the next of `statuses` (the last one stays),
// '/api/models' lists `row`, the download route answers `download` (an Error is the host's refusal with its
// sentence). The host is played at the page's fetch, so the answers go through the page's own host calls.
async function stubPage({ statuses = [{ ready: true }], row = { id: 'depth', state: 'verified', canDownload: true },
  download = { ok: true } } = {}) {
  const calls = [];
  const queue = statuses.slice();
  const answer = (path) => {
    if (path === '/api/depth/status') return Object.assign({ ready: false, running: false, percent: 0, error: '' },
      queue.length > 1 ? queue.shift() : queue[0]);
    if (path === '/api/models') return { models: [{ id: 'seg', state: 'verified' }, row] };
    if (path === '/api/depth/download') {
      if (download instanceof Error) throw download;
      return download;
    }
    throw new Error('unexpected ' + path);
  };
  const reply = (status, body) => ({ ok: status < 300, status, text: async () => JSON.stringify(body),
    arrayBuffer: async () => new ArrayBuffer(8) });
  const lines = [];
  const sessions = [];
  // An ONNX Runtime whose network answers a map that rises from left to right.
  class Tensor { constructor(type, data, dims) { Object.assign(this, { type, data, dims }); } }
  const ort = { env: { wasm: {}, webgpu: {} }, Tensor, InferenceSession: { async create(bytes, o) {
    sessions.push(o.executionProviders[0]);
    return { inputNames: ['pixel_values'], outputNames: ['predicted_depth'], async release() {},
      async run(feeds) {
        const [, , h, w] = feeds.pixel_values.dims;
        return { predicted_depth: new Tensor('float32', Float32Array.from({ length: h * w }, (_, i) => i % w), [1, h, w]) };
      } };
  } } };
  const page = {
    ort, console: { log: (l) => lines.push(l), error() {} },
    async fetch(url, init = {}) {
      const path = String(url).split('?')[0];
      if (path === '/api/log') return reply(200, 'ok');
      calls.push((init.method || 'GET') + ' ' + path);
      if (path === '/models/depth-small-q8.onnx') return reply(200, '');
      try { return reply(200, answer(path)); } catch (e) { return reply(503, { ok: false, error: e.message }); }
    },
  };
  const [depth, net] = await loadPage(page, 'vision/depth.js', 'link/net.js');
  return { depth, net, calls, lines, sessions };
}

const { depth: D } = await stubPage();

test('input size: the long side first, then multiples of 14, at least 14', () => {
  const cases = [[1920, 1080, 518, [518, 294]], [1080, 1920, 518, [294, 518]], [4000, 3000, 518, [518, 392]],
    [100, 30, 518, [518, 154]], [1000, 10, 518, [518, 14]], [518, 294, 518, [518, 294]], [300, 1000, 140, [42, 140]]];
  for (const [w, h, long, want] of cases) assert.deepEqual(D.sizeFor(w, h, long), want, w + 'x' + h + ' at ' + long);
});

test('scaling: the smallest value becomes 0 and the largest 1; equal values all become 0', () => {
  assert.deepEqual(Array.from(D.normalise(new Float32Array([2, 4, 6, 3]))), [0, 0.5, 1, 0.25]);
  assert.deepEqual(Array.from(D.normalise(new Float32Array([3, 3, 3]))), [0, 0, 0]);
  assert.deepEqual(Array.from(D.normalise(new Float32Array([-1e30, 1e30]))), [0, 1]);
});

test('the answer is checked against the contract: shape, float32, every value a number', () => {
  const h = 3, w = 5, n = h * w;
  const answer = (fill, dims, type) => ({ type: type || 'float32', dims: dims || [1, h, w],
    data: Float32Array.from({ length: dims ? dims.reduce((a, b) => a * b, 1) : n }, fill) });
  const refused = [
    ['two maps', answer((_, i) => i, [2, h, w]), /wrong shape \[2, 3, 5\]: it must give one map \[1, h, w\]/],
    ['a leading 3', answer((_, i) => i, [1, 3, h, w]), /wrong shape \[1, 3, 3, 5\]/],
    ['one dimension', answer((_, i) => i, [n]), /wrong shape \[15\]/],
    ['float16', answer(() => 0, null, 'float16'), /^fp16 output not supported$/],
    ['int64', answer(() => 0, null, 'int64'), /^The depth model answered with int64 values; it must answer float32\.$/],
    ['too few values', { type: 'float32', dims: [1, h, w], data: new Float32Array(n - 1) }, /wrong number of values/],
  ];
  for (const [name, a, re] of refused) assert.throws(() => D.readAnswer(a), { message: re }, name);
  const read = [
    // [name, answer, [w, h, finite, sd above 0.001]]
    ['[1, h, w]', answer((_, i) => i), [w, h, true, true]],
    ['[1, 1, h, w]', answer((_, i) => i, [1, 1, h, w]), [w, h, true, true]],
    ['[h, w]', answer((_, i) => i, [h, w]), [w, h, true, true]],
    ['one NaN off the 7th-value grid', answer((_, i) => (i === 1 ? NaN : i)), [w, h, false, true]],
    ['one Infinity', answer((_, i) => (i === 13 ? -Infinity : i)), [w, h, false, true]],
    ['flat', answer((_, i) => 0.5 + (i % 2) * 0.001), [w, h, true, false]],
  ];
  for (const [name, a, want] of read) {
    const r = D.readAnswer(a);
    assert.deepEqual([r.w, r.h, r.finite, r.sd > 0.001], want, name);
  }
});

test('ensureModel: asks the host only what it needs and gives up at once when the download cannot go on', async () => {
  const cases = [
    // [name, stand-in host, outcome (true or a message pattern), host calls]
    ['on disk and verified', {}, true, ['GET /api/depth/status', 'GET /api/models']],
    ['on disk but corrupt', { row: { id: 'depth', state: 'corrupt', canDownload: true } },
      /does not match its SHA-256 checksum.*press Re-download\.$/, ['GET /api/depth/status', 'GET /api/models']],
    ['on disk, no digests in this build', { row: { id: 'depth', state: 'corrupt', canDownload: false } },
      /cannot be checked: this build of Glimmerkin carries no SHA-256 checksum/, null],
    ['the row cannot download', { statuses: [{}], download: new Error('The depth model is not available in this build.') },
      /^The depth model is not available in this build\.$/, ['GET /api/depth/status', 'POST /api/depth/download']],
    ['the download fails', { statuses: [{}, { error: 'download answered 503 for depth-small-q8-1.bin' }] },
      /^The depth model could not be downloaded: download answered 503 for depth-small-q8-1\.bin\. Check the internet connection/,
      ['GET /api/depth/status', 'POST /api/depth/download', 'GET /api/depth/status']],
    ['the download stops without a word', { statuses: [{}, {}] }, /stopped before it finished/, null],
  ];
  for (const [name, opts, want, calls] of cases) {
    const p = await stubPage(opts);
    if (want === true) assert.equal(await p.depth.ensureModel(), true, name);
    else await assert.rejects(p.depth.ensureModel(), { message: want }, name);
    if (calls) assert.deepEqual(p.calls, calls, name);
  }
});

test('ensureModel: a running download is followed with its percent until the model is ready', async () => {
  const p = await stubPage({ statuses: [{}, { running: true, percent: 45 }, { ready: true, percent: 100 }] });
  const said = [];
  assert.equal(await p.depth.ensureModel((l) => said.push(l)), true);
  assert.deepEqual(said, ['Downloading the depth AI (45%)... one time only']);
  assert.deepEqual(p.calls, ['GET /api/depth/status', 'POST /api/depth/download', 'GET /api/depth/status',
    'GET /api/depth/status']);
});

// The picture is drawn at the network's size on a canvas; a blank one stands in for the browser's.
const PICTURE = { width: 64, height: 48 };
globalThis.OffscreenCanvas = class {
  constructor(w, h) { this.width = w; this.height = h; }
  getContext() {
    return { drawImage() {}, getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4), width: w, height: h }) };
  }
};

test('load and estimate run through the page\'s heavy-job guard, a first load inside estimate too', async () => {
  const p = await stubPage();
  const seen = [];
  p.depth.setHeavyGuard(async (method, work) => {
    seen.push(method + ' begins');
    try { return await work(); } finally { seen.push(method + ' ends'); }
  });
  const map = await p.depth.estimate(PICTURE, null, 28);
  assert.deepEqual([map.w, map.h, map.data[0], map.data[map.w - 1]], [28, 28, 0, 1]);
  assert.deepEqual(seen, ['estimate begins', 'load begins', 'load ends', 'estimate ends']);
  seen.length = 0;
  await p.depth.estimate(PICTURE, null, 28);
  assert.deepEqual(seen, ['estimate begins', 'estimate ends'], 'a loaded network is not loaded again');
  assert.deepEqual(p.sessions, ['wasm']);

  // A guard that refuses (safe mode) keeps the work from running at all.
  const q = await stubPage();
  q.depth.setHeavyGuard(() => Promise.reject(new Error('Safe mode is ON: the depth model is switched off.')));
  await assert.rejects(q.depth.estimate(PICTURE, null, 28), { message: /^Safe mode is ON/ });
  await assert.rejects(q.depth.load(), { message: /^Safe mode is ON/ });
  assert.deepEqual([q.sessions, q.calls], [[], []]);
});

test('the diagnostics snapshot says whether the depth network is in graphics memory', async () => {
  const p = await stubPage();
  p.net.setModelHolders({ depth: p.depth.loaded });
  const snapshot = async () => {
    await p.net.diag('why');
    return p.lines.filter((l) => l.startsWith('DIAG why :: ')).pop().split(' ;; ')[0];
  };
  assert.equal(await snapshot(), 'DIAG why :: models in graphics memory: depth=false picture=false room=false smoothing=false');
  await p.depth.load();
  assert.equal(await snapshot(), 'DIAG why :: models in graphics memory: depth=true picture=false room=false smoothing=false');
  await p.depth.release();
  assert.equal(p.depth.loaded(), false);
});
