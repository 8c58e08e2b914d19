// The model list screen against the program built with test download tables (build/tests/glimmerkin-test-site)
// and a stand-in download site of this test: a download with its progress bar, a failure sentence, and a
// corrupt model removed and fetched again by Re-download; the licence question before a non-commercial model is
// fetched or added, "Add from a file" with wrong and right files, and the picture model offered only where this
// browser could run it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const TEST_EXE = path.join(rig.ROOT, 'build', 'tests', 'glimmerkin-test-site');
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// A zip archive made by Python's zipfile (entries: {name: text}).
function zipOf(entries) {
  const { execFileSync } = require('node:child_process');
  const script = 'import io,json,sys,zipfile\nb=io.BytesIO()\nz=zipfile.ZipFile(b,"w")\n' +
    'for k,v in json.loads(sys.stdin.read()).items(): z.writestr(k,v)\nz.close()\nsys.stdout.buffer.write(b.getvalue())';
  return execFileSync('python3', ['-c', script], { input: JSON.stringify(entries) });
}

// The same with binary entries ({name: Buffer}).
function zipOfBytes(entries) {
  const { execFileSync } = require('node:child_process');
  const script = 'import base64,io,json,sys,zipfile\nb=io.BytesIO()\nz=zipfile.ZipFile(b,"w")\n' +
    'for k,v in json.loads(sys.stdin.read()).items(): z.writestr(k,base64.b64decode(v))\nz.close()\n' +
    'sys.stdout.buffer.write(b.getvalue())';
  const b64 = Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, Buffer.from(v).toString('base64')]));
  return execFileSync('python3', ['-c', script], { input: JSON.stringify(b64) });
}

// A model's gzip cut into parts, with the digest rows the tables carry.
function splitModel(stem, size, partSize) {
  const model = crypto.randomBytes(size);
  const gz = zlib.gzipSync(model, { level: 1 });
  const parts = [];
  for (let off = 0, i = 1; off < gz.length; off += partSize, i++) parts.push([stem + '-' + i + '.bin', gz.subarray(off, off + partSize)]);
  return { model, parts, digests: { parts: parts.map(([n, b]) => [n, sha(b)]), joined: sha(gz), model: sha(model) } };
}

// Serves the parts; `fail` names part files answered with 503, and a part named in `hold` waits until its
// promise settles, so a test sees a download while it runs.
function standIn(files) {
  const fail = new Set();
  const hold = new Map();
  const server = http.createServer(async (req, res) => {
    if (req.url.startsWith('/hub/')) { hubFile(req, res); return; }
    const name = req.url.replace(/^\/(models|packs)\//, '');
    const body = files.get(name);
    if (hold.has(name)) await hold.get(name);
    if (!body || fail.has(name)) { res.writeHead(body ? 503 : 404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    for (let off = 0; off < body.length; off += 32768) {
      res.write(body.subarray(off, off + 32768));
      await rig.sleep(20);
    }
    res.end();
  });
  // The model hub's files: ranges honoured; a file named in `stall` sends its first 32 KiB and then nothing until
  // its promise settles.
  const ranges = [];
  const stall = new Map();
  async function hubFile(req, res) {
    const name = req.url.slice('/hub/'.length);
    const body = files.get(name);
    if (!body) { res.writeHead(404); res.end(); return; }
    const m = /^bytes=(\d+)-$/.exec(req.headers.range || '');
    ranges.push(name + ' ' + (req.headers.range || ''));
    const from = m ? Number(m[1]) : 0;
    res.writeHead(m ? 206 : 200, Object.assign({ 'Content-Length': body.length - from },
      m ? { 'Content-Range': 'bytes ' + from + '-' + (body.length - 1) + '/' + body.length } : {}));
    if (stall.has(name) && !m) {
      res.write(body.subarray(0, 32768));
      await stall.get(name);
      res.destroy();
      return;
    }
    res.end(body.subarray(from));
  }
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    ranges, stall, hub: 'http://127.0.0.1:' + server.address().port + '/hub/',
    fail, hold, base: 'http://127.0.0.1:' + server.address().port + '/models/',
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

const rowText = (page, id) => page.locator('#modelRows .mrow[data-id="' + id + '"]').innerText().catch(() => '');

test('model list: download with progress, a failure, re-download of a corrupt model', async (t) => {
  const depth = splitModel('depth-small-q8', 400000, 140000);
  const rife = splitModel('rife-fp32', 200000, 120000);
  const decoder = crypto.randomBytes(150000), encoder = crypto.randomBytes(300000);
  const pack = zipOf({ 'index.json': '{"items":[{"file":"ghost.png"}]}', 'ghost.png': 'not really a picture' });
  const site = await standIn(new Map([...depth.parts, ...rife.parts, ['decoder.onnx', decoder], ['encoder.onnx', encoder],
    ['halloween-photos-1.bin', pack]]));
  t.after(() => site.close());

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-models-'));
  fs.writeFileSync(path.join(dir, 'site.json'), JSON.stringify({
    depth: depth.digests, rife: rife.digests,
    sam: [['decoder.onnx', decoder.length, sha(decoder)], ['encoder.onnx', encoder.length, sha(encoder)]],
    packs: { 'halloween-photos': [['halloween-photos-1.bin', sha(pack)], sha(pack), pack.length] },
  }));
  fs.mkdirSync(path.join(dir, 'models'));
  fs.writeFileSync(path.join(dir, 'models', 'rife-fp32.onnx'), Buffer.alloc(5000, 7));
  const host = await rig.startHost({
    dir, exe: TEST_EXE,
    env: { GLIMMERKIN_DEPTH_BASE: site.base, GLIMMERKIN_SAM_BASE: site.hub,
      GLIMMERKIN_PACK_BASE: site.base.replace(/models\/$/, 'packs/'), GLIMMERKIN_TEST_SITE: path.join(dir, 'site.json'), XDG_CONFIG_HOME: path.join(dir, 'xdg') },
  });
  t.after(async () => { await host.stop(); fs.rmSync(dir, { recursive: true, force: true }); });

  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await C.openControl(browser, host, F.SIZE);
  // The preview is paused: these steps read panels, and software-rendered preview frames only slow clicks down.
  await page.check('#pvPause', { timeout: 120000 });
  const panel = await F.openPanel(page, 'AI models: what is installed');
  // One card per model, then the packs that have a source: the loops pack has none in these tables.
  const ids = () => page.$$eval('#modelRows .mrow', (r) => r.map((x) => x.dataset.id));
  await C.until('the model cards', ids, (list) => list.length === 6);
  assert.deepStrictEqual(await ids(), ['seg', 'depth', 'rife', 'sd-turbo', 'sam2-tiny', 'pack:halloween-photos']);
  assert.match(await rowText(page, 'seg'), /SegFormer-B0/);
  assert.match(await panel.innerText(), /Graphics card: /);

  await t.test('a download shows its progress bar and ends verified', async () => {
    assert.match(await rowText(page, 'depth'), /NOT DOWNLOADED yet/);
    let release;
    site.hold.set('depth-small-q8-2.bin', new Promise((ok) => { release = ok; }));
    await panel.getByRole('button', { name: 'Download (27 MB)' }).click();
    // The first of three parts is in (30 %); the second waits at the site.
    await C.until('the progress bar', () => page.locator('.mrow[data-id="depth"] progress').getAttribute('value').catch(() => null),
      (v) => v === '30');
    assert.match(await rowText(page, 'depth'), /DOWNLOADING 30%/);
    site.hold.clear();
    release();
    const text = await C.until('the verified row', () => rowText(page, 'depth'), (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 60000);
    assert.match(text, new RegExp('SHA-256: ' + depth.digests.model.slice(0, 16) + ' \\(matches expected\\)'));
    assert.strictEqual(await page.locator('.mrow[data-id="depth"] progress').count(), 0);
    assert.strictEqual(await page.locator('.mrow[data-id="depth"] button').count(), 0);
  });

  await t.test('re-download removes a corrupt model first; a failed part shows its sentence', async () => {
    let text = await rowText(page, 'rife');
    assert.match(text, /CORRUPT/);
    assert.match(text, /File does not match the expected SHA-256\. Use Re-download\./);
    site.fail.add('rife-fp32-2.bin');
    await panel.getByRole('button', { name: 'Re-download' }).click();
    text = await C.until('the failure', () => rowText(page, 'rife'), (s) => /download answered 503 for rife-fp32-2\.bin/.test(s), 60000);
    assert.match(text, /NOT DOWNLOADED yet/);
    assert.ok(!fs.existsSync(path.join(dir, 'models', 'rife-fp32.onnx')), 'the corrupt model was not removed');
    const colour = await page.locator('.mrow[data-id="rife"] .merror').evaluate((e) => getComputedStyle(e).color);
    assert.strictEqual(colour, 'rgb(248, 81, 73)');

    site.fail.clear();
    await panel.getByRole('button', { name: 'Download (20.6 MB)' }).click();
    await C.until('the verified row', () => rowText(page, 'rife'), (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 60000);
    assert.ok(fs.readFileSync(path.join(dir, 'models', 'rife-fp32.onnx')).equals(rife.model));
  });

  await t.test('a resumable download: cancel keeps the part, Continue resumes it, Remove deletes it', async () => {
    const sam = () => rowText(page, 'sam2-tiny');
    assert.match(await sam(), /NOT DOWNLOADED yet/);
    let release;
    site.stall.set('encoder.onnx', new Promise((ok) => { release = ok; }));
    await panel.getByRole('button', { name: 'Download (0.0 GB, one time)' }).click();
    await C.until('the downloading row', sam, (s) => /DOWNLOADING/.test(s) && site.ranges.includes('encoder.onnx '));
    await panel.getByRole('button', { name: 'Cancel download' }).click();
    const text = await C.until('the partial row', sam, (s) => /PARTIAL download/.test(s), 30000);
    assert.match(text, /cancelled \(the part already downloaded is kept, press Download again to continue\)/);
    site.stall.clear();
    release();
    const part = path.join(dir, 'models', 'sam2-tiny', 'encoder.onnx.part');
    assert.strictEqual(fs.statSync(part).size, 32768);

    await panel.getByRole('button', { name: 'Continue download' }).click();
    await C.until('the verified row', sam, (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 30000);
    assert.ok(site.ranges.includes('encoder.onnx bytes=32768-'), site.ranges.join(', '));
    assert.ok(fs.readFileSync(path.join(dir, 'models', 'sam2-tiny', 'encoder.onnx')).equals(encoder));

    await panel.getByRole('button', { name: 'Remove from disk' }).click();
    await C.until('the removed row', sam, (s) => /NOT DOWNLOADED yet/.test(s), 30000);
    assert.ok(!fs.existsSync(path.join(dir, 'models', 'sam2-tiny')));
  });

  await t.test('a picture pack downloads, ends verified and is served', async () => {
    const row = () => rowText(page, 'pack:halloween-photos');
    assert.match(await row(), /NOT DOWNLOADED yet/);
    assert.strictEqual(await page.locator('#modelRows .mrow[data-id="pack:halloween-loops"]').count(), 0);
    await panel.getByRole('button', { name: 'Download (0.0 MB)' }).click();
    await C.until('the verified pack', row, (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 30000);
    const r = await fetch(host.base + '/packs/halloween-photos/index.json');
    assert.strictEqual(r.status, 200);
    assert.deepStrictEqual(await r.json(), { items: [{ file: 'ghost.png' }] });
  });

  assert.deepStrictEqual(page.errors, []);
});

// A 2 x 2 PNG of one colour.
function png(rgb) {
  const crc = (buf) => {
    let c = -1;
    for (const b of buf) { c ^= b; for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1)); }
    return (c ^ -1) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4); sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(2, 0); head.writeUInt32BE(2, 4); head[8] = 8; head[9] = 2;
  const row = Buffer.from([0, ...rgb, ...rgb]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head),
    chunk('IDAT', zlib.deflateSync(Buffer.concat([row, row]))), chunk('IEND', Buffer.alloc(0))]);
}

// A show on a house with balconies, a class no built-in picture is made for: a picture on a balcony can only come
// from a downloaded pack.
function balconyShow() {
  const box = (x) => [[x, 0.3], [x + 0.15, 0.3], [x + 0.15, 0.5], [x, 0.5]];
  const surfaces = [0.05, 0.3, 0.55, 0.8].map((x, i) => ({ id: 'sfb' + i, name: 'Balcony ' + (i + 1), cls: 'balcony',
    poly: box(x), quad: box(x), visible: true, cutouts: false, feather: 0, brightness: 1, opacity: 1, rev: 1 }));
  return { version: 1, name: 'Balconies', created: 1, scene: { image: null, w: 1280, h: 720, source: 'none' },
    map: { mode: 'identity' }, surfaces, scenes: [{ id: 'sc1', name: 'Dark', duration: 20, assign: {} }],
    playlist: { auto: true, crossfade: 0, index: 0 } };
}

test('a picture pack installed while the window is open is used by the next composition, a second one too', async (t) => {
  const index = (item) => Buffer.from(JSON.stringify({ v: 1, items: [item] }));
  const photos = zipOfBytes({ 'index.json': index({ id: 'photo-ghost', name: 'Ghost', file: 'ghost.png', cls: ['balcony'],
    fit: 'contain', anim: 0 }), 'ghost.png': png([240, 240, 255]) });
  const loops = zipOfBytes({ 'index.json': index({ id: 'loop-bat', name: 'Bat', file: 'bat.png', cls: ['balcony'],
    fit: 'cover', anim: 1 }), 'bat.png': png([30, 10, 40]) });
  const site = await standIn(new Map([['halloween-photos-1.bin', photos], ['halloween-loops-2.bin', loops]]));
  t.after(() => site.close());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-packs-'));
  fs.writeFileSync(path.join(dir, 'site.json'), JSON.stringify({ packs: {
    'halloween-photos': [['halloween-photos-1.bin', sha(photos)], sha(photos), photos.length],
    'halloween-loops': [['halloween-loops-2.bin', sha(loops)], sha(loops), loops.length],
  } }));
  fs.mkdirSync(path.join(dir, 'projects'));
  fs.writeFileSync(path.join(dir, 'projects', '_autosave.json'), JSON.stringify(balconyShow()));
  const host = await rig.startHost({ dir, exe: TEST_EXE, env: {
    GLIMMERKIN_PACK_BASE: site.base.replace(/models\/$/, 'packs/'), GLIMMERKIN_TEST_SITE: path.join(dir, 'site.json'),
    XDG_CONFIG_HOME: path.join(dir, 'xdg') } });
  t.after(async () => { await host.stop(); fs.rmSync(dir, { recursive: true, force: true }); });

  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await C.openControl(browser, host, F.SIZE, { paused: true });
  await page.check('#pvPause');
  const models = await F.openPanel(page, 'AI models: what is installed');
  await F.openPanel(page, 'AI scene builder');

  // The pack pictures on the surfaces after "Replace all" with a spooky prompt, as '<pack>/<file>'.
  const compose = async () => {
    const built = async () => ((await C.logText(page)).match(/AI scenes: \d+ via /g) || []).length;
    const before = await built();
    await page.fill('#aiPrompt', 'spooky haunted house with ghosts');
    await page.click('#aiReplace');
    await C.until('the new scenes', built, (n) => n === before + 1);
    return page.evaluate(() => {
      const used = new Set();
      for (const sc of Glimmerkin.app.proj().scenes) {
        for (const look of Object.values(sc.assign)) {
          const m = look && look.src && /^\/packs\/(.+)$/.exec(look.src.url);
          if (m) used.add(m[1]);
        }
      }
      return [...used].sort();
    });
  };
  const download = async (id) => {
    const row = () => rowText(page, 'pack:' + id);
    await C.until('the ' + id + ' row', row, (s) => /NOT DOWNLOADED yet/.test(s));
    await models.locator('#modelRows .mrow[data-id="pack:' + id + '"]').getByRole('button', { name: /^Download/ }).click();
    await C.until('the verified ' + id, row, (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 30000);
  };
  const picturesLoaded = (n) => C.until(n + ' downloaded pictures in the composer', () => C.logText(page),
    (s) => s.includes('+ ' + n + ' downloaded photos loaded'));

  assert.deepStrictEqual(await compose(), [], 'before any download no pack picture is used');
  await download('halloween-photos');
  await picturesLoaded(1);
  assert.deepStrictEqual(await compose(), ['halloween-photos/ghost.png']);
  await download('halloween-loops');
  await picturesLoaded(2);
  assert.deepStrictEqual(await compose(), ['halloween-loops/bat.png', 'halloween-photos/ghost.png']);
  assert.deepStrictEqual(page.errors, []);
});

// Replaces this browser's WebGPU before the page starts: `f16` null offers no adapter at all, otherwise an adapter
// with or without 16-bit floats.
function fakeWebGPU(f16) {
  const gpu = { requestAdapter: async () => (f16 === null ? null
    : { info: { vendor: 'stand-in', architecture: '', description: '' }, features: new Set(f16 ? ['shader-f16'] : []) }) };
  Object.defineProperty(Navigator.prototype, 'gpu', { configurable: true, get: () => gpu });
}

async function openWith(browser, host, init, arg) {
  const page = await rig.openPage(browser, host.base + '/', F.SIZE, { init: { content: '(' + init + ')(' + JSON.stringify(arg) + ');' } });
  await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 30000 });
  await page.evaluate(() => Glimmerkin.boot.done);
  await page.check('#pvPause');
  return page;
}

// Picks `files` ([{name, buffer}]) in the file chooser the card's "Add from a file…" button opens.
async function addFromFile(page, id, files) {
  const chooser = page.waitForEvent('filechooser');
  await page.locator('#modelRows .mrow[data-id="' + id + '"]').getByRole('button', { name: 'Add from a file\u2026' }).click();
  await (await chooser).setFiles(files.map((f) => Object.assign({ mimeType: 'application/octet-stream' }, f)));
}

test('licence consent before a download, Add from a file, and what this browser can run', async (t) => {
  const segFile = crypto.randomBytes(200000);
  const rifeFile = crypto.randomBytes(150000);
  const decoder = crypto.randomBytes(90000), encoder = crypto.randomBytes(120000);
  const vocab = crypto.randomBytes(3000), unet = crypto.randomBytes(5000);
  const site = await standIn(new Map([['seg-b0.onnx', segFile]]));
  t.after(() => site.close());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-consent-'));
  fs.writeFileSync(path.join(dir, 'site.json'), JSON.stringify({
    seg: { hub: ['seg-b0.onnx', segFile.length, sha(segFile)] },
    rife: { hub: ['rife-fp32.onnx', rifeFile.length, sha(rifeFile)] },
    sam: [['decoder.onnx', decoder.length, sha(decoder)], ['encoder.onnx', encoder.length, sha(encoder)]],
    sd: [['tokenizer/vocab.json', vocab.length, sha(vocab)], ['unet/model.onnx', unet.length, sha(unet)]],
  }));
  const host = await rig.startHost({ dir, exe: TEST_EXE, env: { GLIMMERKIN_SEG_BASE: site.hub,
    GLIMMERKIN_TEST_SITE: path.join(dir, 'site.json'), XDG_CONFIG_HOME: path.join(dir, 'xdg') } });
  t.after(async () => { await host.stop(); fs.rmSync(dir, { recursive: true, force: true }); });
  const models = path.join(dir, 'models');

  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await openWith(browser, host, fakeWebGPU, null);
  const requests = [];
  page.on('request', (r) => {
    const where = new URL(r.url()).pathname;
    if (r.method() === 'POST' && /^\/api\/(models|seg)\//.test(where)) requests.push(where);
  });
  await F.openPanel(page, 'AI models: what is installed');
  const card = (id) => page.locator('#modelRows .mrow[data-id="' + id + '"]');
  await C.until('the model cards', () => page.locator('#modelRows .mrow').count(), (n) => n === 5);

  await t.test('each card shows its size, use, licence with its link, consent and the file button', async () => {
    const text = await rowText(page, 'seg');
    assert.strictEqual((await page.evaluate(() => Glimmerkin.models.list().find((r) => r.id === 'seg'))).builtin, false,
      'this test needs a program without a surface model built in');
    assert.match(text, /NOT DOWNLOADED yet\s+0\.2 MB/);
    assert.match(text, /Used for: Room object detection/);
    assert.match(text, /Licence: NVIDIA SegFormer licence, ADE20K-trained: personal, non-commercial use only \(read it\)/);
    assert.match(text, /Personal, non-commercial use only: you are asked to accept the licence before it is downloaded\./);
    assert.strictEqual(await card('seg').locator('a').getAttribute('href'), 'https://github.com/NVlabs/SegFormer/blob/master/LICENSE');
    assert.deepStrictEqual(await card('seg').locator('button').allInnerTexts(), ['Download (0.2 MB)', 'Add from a file\u2026']);
    // An open licence asks nothing.
    assert.doesNotMatch(await rowText(page, 'rife'), /non-commercial/);
    assert.strictEqual(await card('rife').locator('a').getAttribute('href'), 'https://opensource.org/license/mit');
  });

  await t.test('declining the licence sends nothing; accepting it downloads the surface model', async () => {
    const dialog = page.locator('.dlg');
    await card('seg').getByRole('button', { name: 'Download (0.2 MB)' }).click();
    await dialog.waitFor();
    const said = await dialog.innerText();
    assert.match(said, /Accept the licence of SegFormer-B0/);
    assert.match(said, /shared under the NVIDIA SegFormer licence \(non-commercial\): you may use it for personal, non-commercial use only/);
    assert.strictEqual(await dialog.locator('a').getAttribute('href'), 'https://github.com/NVlabs/SegFormer/blob/master/LICENSE');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await C.until('the note', () => rowText(page, 'seg'), (s) => s.includes('Licence not accepted, so nothing was downloaded.'));
    assert.deepStrictEqual(requests, []);
    assert.deepStrictEqual(site.ranges, []);
    assert.ok(!fs.existsSync(path.join(models, 'consent.json')));

    await card('seg').getByRole('button', { name: 'Download (0.2 MB)' }).click();
    await dialog.getByRole('button', { name: 'Accept and download' }).click();
    const text = await C.until('the verified card', () => rowText(page, 'seg'), (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 60000);
    assert.match(text, /You accepted this licence \(personal, non-commercial use\)\./);
    assert.deepStrictEqual(requests, ['/api/models/consent', '/api/seg/download']);
    assert.deepStrictEqual(site.ranges, ['seg-b0.onnx ']);
    assert.ok(fs.readFileSync(path.join(models, 'seg-b0.onnx')).equals(segFile));
    assert.ok(JSON.parse(fs.readFileSync(path.join(models, 'consent.json'), 'utf8')).seg);
    const served = await fetch(host.base + '/models/seg-b0.onnx');
    assert.strictEqual(served.status, 200);
    assert.ok(Buffer.from(await served.arrayBuffer()).equals(segFile));
  });

  await t.test('Add from a file takes only the published file and says what differs', async () => {
    const changed = Buffer.from(rifeFile);
    changed[77] ^= 1;
    const cases = [
      ['truncated', rifeFile.subarray(0, rifeFile.length - 1000),
        'The file you chose has ' + (rifeFile.length - 1000) + ' bytes, but rife-fp32.onnx of the interpolation model ' +
        'has exactly ' + rifeFile.length + ' bytes: it is not that file, so nothing was added.'],
      ['one byte changed', changed,
        'The file you chose has the size of rife-fp32.onnx of the interpolation model, but its SHA-256 is ' + sha(changed) +
        ' instead of ' + sha(rifeFile) + ': it is not the published file, so nothing was added.'],
      ['the published file', rifeFile, 'matches the published file and was added.'],
    ];
    for (const [name, bytes, sentence] of cases) {
      await addFromFile(page, 'rife', [{ name: 'rife49.onnx', buffer: bytes }]);
      const text = await C.until(name, () => rowText(page, 'rife'), (s) => s.includes(sentence), 60000);
      const kept = fs.readdirSync(models).filter((f) => f.startsWith('rife'));
      if (bytes === rifeFile) {
        assert.match(text, /VERIFIED \(SHA-256 matches\)/);
        assert.deepStrictEqual(kept, ['rife-fp32.onnx']);
      } else {
        assert.match(text, /NOT DOWNLOADED yet/, name);
        assert.deepStrictEqual(kept, [], name + ': nothing unverified is left in the models folder');
        assert.strictEqual(await card('rife').locator('.mnote.merror').count(), 1, name + ': the sentence is shown as a fault');
      }
    }
    assert.ok(fs.readFileSync(path.join(models, 'rife-fp32.onnx')).equals(rifeFile));
  });

  await t.test('the files of a folder model are chosen together and matched by their size', async () => {
    await addFromFile(page, 'sam2-tiny', [{ name: 'encoder.onnx', buffer: encoder }, { name: 'decoder (1).onnx', buffer: decoder }]);
    await C.until('the verified card', () => rowText(page, 'sam2-tiny'), (s) => /VERIFIED \(SHA-256 matches\)/.test(s), 60000);
    assert.ok(fs.readFileSync(path.join(models, 'sam2-tiny', 'decoder.onnx')).equals(decoder));
  });

  await t.test('the picture model is offered only where WebGPU has 16-bit floats', async () => {
    const cases = [
      [null, 'This computer cannot run it: it needs WebGPU with 16-bit floats, and this browser has no WebGPU on this computer.'],
      [false, 'This computer cannot run it: it needs WebGPU with 16-bit floats, and the WebGPU of this graphics card has no 16-bit floats.'],
      [true, null],
    ];
    for (const [f16, sentence] of cases) {
      const other = f16 === null ? page : await openWith(browser, host, fakeWebGPU, f16);
      await F.openPanel(other, 'AI models: what is installed');
      const sd = other.locator('#modelRows .mrow[data-id="sd-turbo"]');
      const text = await C.until('the picture model card', () => sd.innerText().catch(() => ''), (s) => /NOT DOWNLOADED/.test(s));
      const buttons = await sd.locator('button').allInnerTexts();
      if (sentence) {
        assert.ok(text.includes(sentence + ' So it is not offered for download here.'), String(f16) + ': ' + text);
        assert.deepStrictEqual(buttons, [], String(f16));
      } else {
        assert.doesNotMatch(text, /cannot run it/);
        assert.deepStrictEqual(buttons, ['Download (0.0 GB, one time)', 'Add from a file\u2026']);
        // Its licence is not open: a file chosen for it waits for the answer, and declining sends nothing.
        const adds = [];
        other.on('request', (r) => { if (new URL(r.url()).pathname === '/api/models/add') adds.push(r.url()); });
        await addFromFile(other, 'sd-turbo', [{ name: 'vocab.json', buffer: vocab }]);
        const dialog = other.locator('.dlg');
        await dialog.waitFor();
        assert.match(await dialog.innerText(), /Stability AI Non-Commercial Research Community License: you may use it for personal, non-commercial use only/);
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await C.until('the note', () => sd.innerText(), (s) => s.includes('Licence not accepted, so nothing was added.'));
        assert.deepStrictEqual(adds, []);
        assert.ok(!fs.existsSync(path.join(models, 'sd-turbo', 'tokenizer', 'vocab.json')));
      }
      if (other !== page) await other.close();
    }
  });

  await t.test('the cards fit a side bar of 367 pixels', async () => {
    await page.addStyleTag({ content: '#side { width: 367px !important; flex-basis: 367px !important; }' });
    const wide = await page.evaluate(() => {
      const box = document.getElementById('modelsBox').getBoundingClientRect();
      return [...document.querySelectorAll('#modelRows .mrow')].filter((c) => {
        const r = c.getBoundingClientRect();
        return c.scrollWidth > c.clientWidth || r.right > box.right + 0.5 || r.left < box.left - 0.5;
      }).map((c) => c.dataset.id);
    });
    assert.deepStrictEqual(wide, []);
    fs.mkdirSync(rig.RESULTS, { recursive: true });
    for (const id of ['seg', 'sd-turbo']) await card(id).screenshot({ path: path.join(rig.RESULTS, 'models-card-' + id + '.png') });
  });

  assert.deepStrictEqual(page.errors, []);
});
