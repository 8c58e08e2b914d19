// The depth module's pure parts (input size, answer checks, scaling) and its model preparation against a stand-in
// host: what it asks the host and when it gives up.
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
  const reply = (status, body) => ({ ok: status < 300, status, text: async () => JSON.stringify(body) });
  const page = {
    console: { log() {}, error() {} },
    async fetch(url, init = {}) {
      const path = String(url).split('?')[0];
      if (path === '/api/log') return reply(200, 'ok');
      calls.push((init.method || 'GET') + ' ' + path);
      try { return reply(200, answer(path)); } catch (e) { return reply(503, { ok: false, error: e.message }); }
    },
  };
  const [depth] = await loadPage(page, 'vision/depth.js');
  return { depth, calls };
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
