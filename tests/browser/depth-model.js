// Use: const D = require('./depth-model.js'); const host = await D.startWithDepth(t); then the page's Glimmerkin.depth
// runs the tiny depth network below (D.depthModel({ twin }) for faulty twins, D.install(dir, bytes) to replace it).
//
// The tiny network has the real contract: pixel_values [1, 3, H, W] float32 -> predicted_depth [1, H, W] float32,
// H and W free. Its depth is the mean of the three normalised channels, so a bright pixel is near and a uniform
// picture gives one value everywhere. The file is padded past the host's readiness size (20 MiB) with a doc string,
// which the runtime skips, so the host lists, serves and reports it exactly as it does the downloaded model.
// `startWithDepth` runs the program built with test download tables (build/tests/glimmerkin-test-site) whose depth
// digests are those of this file, and puts the file where a finished download leaves it: listed as verified.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const rig = require('./rig.js');
const { model, floatTensor, TYPES } = require('./onnx-model.js');

const TEST_EXE = path.join(rig.ROOT, 'build', 'tests', 'glimmerkin-test-site');
const FILE = 'depth-small-q8.onnx';
const READY_BYTES = 20 * 1024 * 1024;
const ATTR = { int: 2, ints: 7 };
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// A field of the model message (doc_string, field 6, length-delimited) holding `n` spaces.
function padding(n) {
  const len = [];
  for (let v = n; ; v = Math.floor(v / 128)) {
    if (v < 128) { len.push(v); break; }
    len.push((v % 128) | 128);
  }
  return Buffer.concat([Buffer.from([(6 << 3) | 2]), Buffer.from(len), Buffer.alloc(n, 0x20)]);
}

// Twins, each breaking one promise of the contract:
//   nan       one NaN at flat index 1 (off the grid of every 7th value), the rest as the good network
//   constant  0.5 everywhere, whatever the picture
//   float16   the good answer cast to float16
//   keepdims  [1, 1, H, W] (an extra leading 1: still the contract)
//   batch2    [2, H, W] (two maps: not the contract)
// pad: false leaves the file small (for serving it to a page directly rather than from the data folder).
function depthModel({ twin = null, pad = true } = {}) {
  const keep = twin === 'keepdims' ? 1 : 0;
  const nodes = [{ op: 'ReduceMean', inputs: ['pixel_values'], outputs: ['mean'], attrs: [
    { name: 'axes', type: ATTR.ints, ints: [1] }, { name: 'keepdims', type: ATTR.int, i: keep }] }];
  const initializers = [];
  let outType = 'float', outDims = keep ? [1, 1, 'H', 'W'] : [1, 'H', 'W'];
  const last = (op, inputs, attrs) => nodes.push({ op, inputs, outputs: ['predicted_depth'], attrs });
  if (twin === 'nan') {
    // [[[0, NaN]]] padded with zeros to the map's shape, then added.
    initializers.push(floatTensor('spot', [1, 1, 2], [0, NaN]));
    initializers.push({ name: 'spotShape', dims: [3], dataType: TYPES.int64, int64Data: [1, 1, 2] });
    initializers.push({ name: 'zeros3', dims: [3], dataType: TYPES.int64, int64Data: [0, 0, 0] });
    nodes.push({ op: 'Shape', inputs: ['mean'], outputs: ['shape'] });
    nodes.push({ op: 'Sub', inputs: ['shape', 'spotShape'], outputs: ['after'] });
    nodes.push({ op: 'Concat', inputs: ['zeros3', 'after'], outputs: ['pads'], attrs: [{ name: 'axis', type: ATTR.int, i: 0 }] });
    nodes.push({ op: 'Pad', inputs: ['spot', 'pads'], outputs: ['spots'] });
    last('Add', ['mean', 'spots']);
  } else if (twin === 'constant') {
    initializers.push(floatTensor('zero', [], [0]), floatTensor('half', [], [0.5]));
    nodes.push({ op: 'Mul', inputs: ['mean', 'zero'], outputs: ['nothing'] });
    last('Add', ['nothing', 'half']);
  } else if (twin === 'float16') {
    outType = 'float16';
    last('Cast', ['mean'], [{ name: 'to', type: ATTR.int, i: TYPES.float16 }]);
  } else if (twin === 'batch2') {
    outDims = [2, 'H', 'W'];
    last('Concat', ['mean', 'mean'], [{ name: 'axis', type: ATTR.int, i: 0 }]);
  } else if (twin === null || twin === 'keepdims') {
    last('Identity', ['mean']);
  } else {
    throw new Error('no depth twin called ' + twin);
  }
  const bytes = model({
    inputs: [['pixel_values', 'float', [1, 3, 'H', 'W']]],
    outputs: [['predicted_depth', outType, outDims]],
    initializers, nodes,
  });
  return pad ? Buffer.concat([bytes, padding(READY_BYTES + 65536 - bytes.length)]) : bytes;
}

// The digest rows of the test tables for a model: its gzip cut into two parts, as on the download site.
// Answers { digests (for the tables' "depth" entry), parts: Map(name -> bytes) }.
function siteRows(bytes) {
  const gz = zlib.gzipSync(bytes, { level: 1 });
  const half = Math.ceil(gz.length / 2);
  const parts = new Map([[FILE.replace('.onnx', '-1.bin'), gz.subarray(0, half)], [FILE.replace('.onnx', '-2.bin'), gz.subarray(half)]]);
  return { parts, digests: { parts: [...parts].map(([n, b]) => [n, sha(b)]), joined: sha(gz), model: sha(bytes) } };
}

// The model file in place in a data folder, written to a temporary name and moved, as a finished download does.
function install(dir, bytes) {
  const models = path.join(dir, 'models');
  fs.mkdirSync(models, { recursive: true });
  const tmp = path.join(models, FILE + '.tmp');
  fs.writeFileSync(tmp, bytes);
  fs.renameSync(tmp, path.join(models, FILE));
}

// A stand-in download site on the loopback address serving the parts; answers { base, requests, close() }.
function standInSite(parts) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const name = req.url.replace(/^\/models\//, '');
    requests.push(name);
    const body = parts.get(name);
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    requests, base: 'http://127.0.0.1:' + server.address().port + '/models/',
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

// Starts the test-tables program in a fresh data folder, its tables carrying the digests of `listed` (default: the
// tiny network). `installed` (default `listed`) is put in place as downloaded; null leaves the model missing.
// `base` points the model downloads at a loopback site. `site` replaces entries of the tables (its "depth" entry
// the digests, "licences" a row's licence).
// Answers the host of rig.startHost, plus `rows` (the digests and parts of `listed`).
async function startWithDepth(t, opts = {}) {
  const listed = opts.listed || depthModel();
  const installed = opts.installed === undefined ? listed : opts.installed;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-depth-'));
  const rows = siteRows(listed);
  fs.writeFileSync(path.join(dir, 'site.json'), JSON.stringify(Object.assign({ depth: rows.digests }, opts.site)));
  if (installed) install(dir, installed);
  const env = { XDG_CONFIG_HOME: path.join(dir, 'xdg'), GLIMMERKIN_TEST_SITE: path.join(dir, 'site.json') };
  if (opts.base) env.GLIMMERKIN_DEPTH_BASE = opts.base;
  const host = await rig.startHost({ dir, env, exe: TEST_EXE });
  t.after(async () => {
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  host.rows = rows;
  return host;
}

// Tables whose depth row has no digests: the model cannot be downloaded or used (`site` of startWithDepth).
const NO_DIGESTS = Object.freeze({ depth: { parts: [[FILE.replace('.onnx', '-1.bin'), '']], joined: '', model: '' } });

module.exports = { depthModel, siteRows, install, standInSite, startWithDepth, FILE, TEST_EXE, NO_DIGESTS };
