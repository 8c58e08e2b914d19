// Depth estimation in the control window against the program built with test download tables, with the tiny depth
// network of depth-model.js in its data folder, listed verified (bright = near). Headless Chromium runs it on the
// CPU (WASM). Faulty twins of the network are served in its place to show each is refused or read as it should be;
// a runtime whose WebGPU backend throws or answers NaN or a flat map shows the rerun on the CPU; safe mode refuses.
// Then programs without the real model (no digests in the build, a licence not accepted yet, a file that does not
// match, offline) show that depth ends at once with a sentence, and one with a loopback download site downloads the
// model first.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const rig = require('./rig.js');
const C = require('./control.js');
const D = require('./depth-model.js');
const F = require('./files.js');

// Runs `estimate` in the page on a w x h picture: black with white boxes (fractions [x0, y0, x1, y1]), or one grey
// level. Answers the map's size and a few readings, or {error} with the message.
function estimateOn(page, { w = 1920, h = 1080, boxes = [[0.4, 0.4, 0.6, 0.6]], grey = null, longSide } = {}) {
  return page.evaluate(async ({ w, h, boxes, grey, longSide }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = grey === null ? '#000' : 'rgb(' + grey + ',' + grey + ',' + grey + ')';
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#fff';
    if (grey === null) for (const [x0, y0, x1, y1] of boxes) g.fillRect(x0 * w, y0 * h, (x1 - x0) * w, (y1 - y0) * h);
    try {
      const m = await Glimmerkin.depth.estimate(c, undefined, longSide);
      let lo = Infinity, hi = -Infinity, finite = true;
      for (const v of m.data) { if (!Number.isFinite(v)) finite = false; lo = Math.min(lo, v); hi = Math.max(hi, v); }
      const at = (fx, fy) => m.data[Math.floor(fy * m.h) * m.w + Math.floor(fx * m.w)];
      return { w: m.w, h: m.h, f32: m.data instanceof Float32Array, finite, lo, hi, centre: at(0.5, 0.5),
        corner: at(0.05, 0.05), backend: Glimmerkin.depth.lastBackend, ms: Glimmerkin.depth.ms };
    } catch (e) {
      return { error: e.message };
    }
  }, { w, h, boxes, grey, longSide });
}

const NEAR_SQUARE = { w: 518, h: 294, f32: true, finite: true, lo: 0, hi: 1, centre: 1, corner: 0, backend: 'wasm' };
const pick = (got, keys) => Object.fromEntries(keys.map((k) => [k, got[k]]));
const DEPTH_READY = /Depth AI ready on backend=/g;

test('depth on the tiny network: sizes, values, faulty twins, the CPU rerun and safe mode', async (t) => {
  const host = await D.startWithDepth(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await C.openControl(browser, host, null, { paused: true });
  const requests = [];
  page.on('request', (r) => requests.push(r.method() + ' ' + new URL(r.url()).pathname));

  await t.test('with the model on disk, ensureModel answers at once without a download request', async () => {
    assert.deepStrictEqual(await page.evaluate(() => Glimmerkin.depth.status()),
      { ready: true, running: false, percent: 0, error: '' });
    assert.strictEqual(await page.evaluate(() => Glimmerkin.depth.ensureModel()), true);
    assert.deepStrictEqual(requests.filter((r) => r.includes('/api/depth/download')), []);
  });

  await t.test('a 1920x1080 picture is fed at 518x294 on the CPU; the bright square is near', async () => {
    // Two callers at once share one load of the network.
    const [a, b] = await Promise.all([estimateOn(page), estimateOn(page)]);
    assert.deepStrictEqual(pick(a, Object.keys(NEAR_SQUARE)), NEAR_SQUARE, JSON.stringify(a));
    assert.deepStrictEqual(Object.assign({}, b, { ms: 0 }), Object.assign({}, a, { ms: 0 }));
    assert.ok(Number.isInteger(a.ms) && a.ms >= 0);
    const log = await C.logText(page);
    assert.strictEqual((log.match(DEPTH_READY) || []).length, 1, 'one load for both');
    assert.match(log, /Depth AI ready on backend=wasm/);
    assert.match(log, /Depth map 518x294 on wasm in \d+ ms \(sd \d\.\d{3}\)/);
    assert.deepStrictEqual(requests.filter((r) => r.endsWith('/models/depth-small-q8.onnx')),
      ['GET /models/depth-small-q8.onnx']);
    // The model list tells where depth last ran.
    await F.openPanel(page, 'AI models: what is installed');
    await page.evaluate(() => Glimmerkin.models.refresh());
    await C.until('the depth row', () => page.locator('#modelRows .mrow[data-id="depth"]').innerText().catch(() => ''),
      (s) => /VERIFIED \(SHA-256 matches\)/.test(s) && s.includes('Last ran on: CPU (WASM)'));
    // The long side asked for is kept, in multiples of 14; the map's preview canvas is grey, near = bright.
    const tall = await estimateOn(page, { w: 300, h: 1000, longSide: 140 });
    assert.deepStrictEqual([tall.w, tall.h], [42, 140]);
    const px = await page.evaluate(() => {
      const c = Glimmerkin.depth.toCanvas({ w: 2, h: 1, data: new Float32Array([0, 1]) });
      return [c.width, c.height, ...c.getContext('2d').getImageData(0, 0, 2, 1).data];
    });
    assert.deepStrictEqual(px, [2, 1, 0, 0, 0, 255, 255, 255, 255, 255]);
  });

  await t.test('a uniform grey picture gives a map of zeros', async () => {
    const got = await estimateOn(page, { grey: 128 });
    assert.deepStrictEqual(pick(got, ['w', 'h', 'finite', 'lo', 'hi']), { w: 518, h: 294, finite: true, lo: 0, hi: 0 });
  });

  await t.test('faulty twins of the network are refused or read as the contract says', async () => {
    let twin = null;
    await page.route('**/models/depth-small-q8.onnx', (route) => route.fulfill({
      status: 200, contentType: 'application/octet-stream', body: D.depthModel({ twin, pad: false }) }));
    const cases = [
      ['nan', /^The depth model gave no usable answer for this picture \(values that are not numbers\)\.$/],
      ['constant', { w: 518, h: 294, finite: true, lo: 0, hi: 0 }],
      ['float16', /^fp16 output not supported$/],
      ['keepdims', { w: 518, h: 294, finite: true, lo: 0, hi: 1 }],
      ['batch2', /wrong shape \[2, 294, 518\]: it must give one map \[1, h, w\]/],
    ];
    for (const [name, want] of cases) {
      twin = name;
      await page.evaluate(() => Glimmerkin.depth.release());
      const got = await estimateOn(page);
      if (want instanceof RegExp) assert.match(got.error || '', want, name + ': ' + JSON.stringify(got));
      else assert.deepStrictEqual(pick(got, Object.keys(want)), want, name + ': ' + JSON.stringify(got));
    }
    await page.unroute('**/models/depth-small-q8.onnx');
    await page.evaluate(() => Glimmerkin.depth.release());
    assert.strictEqual(await page.evaluate(() => Glimmerkin.depth.gpuBad), false, 'nothing here ran on a GPU');
  });

  await t.test('a picture model held in graphics memory is released before depth loads', async () => {
    await page.evaluate(() => {
      self.freed = 0;
      const sd = { sess: {}, release: async () => { self.freed++; sd.sess = null; } };
      Glimmerkin.depth.setPictureGenerator(sd);
      return Glimmerkin.depth.release();
    });
    assert.strictEqual((await estimateOn(page)).centre, 1);
    assert.strictEqual(await page.evaluate(() => { Glimmerkin.depth.setPictureGenerator(null); return self.freed; }), 1);
    assert.match(await C.logText(page), /Freed the picture model from graphics memory to run depth/);
  });

  await t.test('safe mode refuses the depth model', async () => {
    await page.evaluate(() => document.getElementById('safeOn').click());
    await C.until('safe mode', () => page.evaluate(() => Glimmerkin.safe.on), (on) => on === true);
    const want = 'Safe mode is ON: the depth model is switched off because it uses the graphics card. Turn Safe ' +
      'mode off in Settings to use it.';
    assert.strictEqual((await estimateOn(page)).error, want);
    assert.strictEqual(await page.evaluate(() => Glimmerkin.depth.load().then(() => 'loaded', (e) => e.message)), want);
    await page.evaluate(() => document.getElementById('safeOn').click());
    await C.until('safe mode off', () => page.evaluate(() => Glimmerkin.safe.on), (on) => on === false);
    assert.deepStrictEqual(pick(await estimateOn(page), ['w', 'centre']), { w: 518, centre: 1 });
  });

  await t.test('a GPU run that throws, answers NaN or a flat map is redone on the CPU, and the CPU is kept', async () => {
    // A page whose browser offers WebGPU and whose runtime's "webgpu" sessions are CPU sessions with a fault.
    const gpuPage = await rig.openPage(browser, host.base + '/', C.CONTROL_SIZE, { init: () => {
      if (!navigator.gpu) Object.defineProperty(Navigator.prototype, 'gpu', { get: () => ({ requestAdapter: async () => null }) });
    } });
    t.after(() => gpuPage.close());
    const cases = [
      ['throws', /WARN depth run on GPU failed \(device lost\); switching to CPU/],
      ['nan', /WARN depth on GPU returned a flat\/blank map \(sd NaN\); switching to CPU/],
      ['flat', /WARN depth on GPU returned a flat\/blank map \(sd 0\.0005\); switching to CPU/],
    ];
    await gpuPage.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 30000 });
    await gpuPage.evaluate(() => Glimmerkin.boot.done);
    // The small file of the same network: this page loads it six times.
    const small = D.depthModel({ pad: false });
    await gpuPage.route('**/models/depth-small-q8.onnx', (route) => route.fulfill({ status: 200, body: small,
      contentType: 'application/octet-stream' }));
    await gpuPage.evaluate(async () => {
      const ort = await Glimmerkin.runtime.ready();
      const real = ort.InferenceSession.create.bind(ort.InferenceSession);
      self.fake = { fault: null, creates: [], released: 0 };
      ort.InferenceSession.create = async (bytes, opts) => {
        const backend = opts.executionProviders[0];
        self.fake.creates.push(backend);
        const s = await real(bytes, Object.assign({}, opts, { executionProviders: ['wasm'] }));
        if (backend !== 'webgpu') return s;
        const fault = self.fake.fault;
        return {
          inputNames: s.inputNames, outputNames: s.outputNames,
          release: () => { self.fake.released++; return s.release(); },
          async run(feeds) {
            // Every tensor of a run must be freed: the input here, the answer below.
            const counted = (x) => { const d = x.dispose.bind(x); x.dispose = () => { self.fake.disposed++; d(); }; return x; };
            counted(feeds[s.inputNames[0]]);
            if (fault === 'throws') throw new Error('device lost');
            const out = (await s.run(feeds))[s.outputNames[0]];
            // NaN at one value off the grid of every 7th; flat: 0.5 and 0.501 in turn, a spread of 0.0005.
            const data = out.data.map((v, i) => (fault === 'nan' ? (i === 1 ? NaN : v) : 0.5 + (i % 2) * 0.001));
            return { [s.outputNames[0]]: counted(new ort.Tensor('float32', data, out.dims)) };
          },
        };
      };
    });
    for (const [fault, warning] of cases) {
      // A fresh start: no network, the GPU not yet ruled out.
      await gpuPage.evaluate(async (fault) => {
        await Glimmerkin.depth.release();
        Glimmerkin.depth.resetGpuBad();
        Object.assign(self.fake, { fault, creates: [], released: 0, disposed: 0 });
      }, fault);
      assert.strictEqual(await gpuPage.evaluate(() => Glimmerkin.runtime.hasWebGPU), true);
      const got = await estimateOn(gpuPage);
      assert.deepStrictEqual(pick(got, Object.keys(NEAR_SQUARE)), NEAR_SQUARE, fault + ': ' + JSON.stringify(got));
      assert.match(await C.logText(gpuPage), warning, fault);
      assert.deepStrictEqual(await gpuPage.evaluate(() => [Glimmerkin.depth.gpuBad, self.fake.creates, self.fake.released,
        self.fake.disposed]), [true, ['webgpu', 'wasm'], 1, fault === 'throws' ? 1 : 2], fault + ': the GPU network and tensors freed');
      // A later load goes straight to the CPU.
      await gpuPage.evaluate(() => Glimmerkin.depth.release());
      assert.strictEqual((await estimateOn(gpuPage)).centre, 1);
      assert.deepStrictEqual(await gpuPage.evaluate(() => self.fake.creates), ['webgpu', 'wasm', 'wasm'], fault);
    }
    assert.deepStrictEqual(gpuPage.errors, []);
  });

  assert.deepStrictEqual(page.errors, []);
});

// A loopback port with nothing listening: downloads from it fail as they do offline.
function closedPort() {
  return new Promise((ok) => {
    const s = http.createServer();
    s.listen(0, '127.0.0.1', () => { const port = s.address().port; s.close(() => ok(port)); });
  });
}

test('without the real model, depth ends at once with a sentence; a downloadable one is fetched first', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const good = D.depthModel();
  const site = await D.standInSite(D.siteRows(good).parts);
  t.after(() => site.close());
  const offline = 'http://127.0.0.1:' + (await closedPort()) + '/models/';
  const cases = [
    ['no digests in this build', { installed: null, base: site.base, site: D.NO_DIGESTS },
      /^The depth model is not available in this build: its SHA-256 checksums are not part of it/],
    ['a licence not accepted yet', { installed: null, base: site.base,
      site: { licences: { depth: { name: 'Example Non-Commercial Licence', url: 'https://example.org/licence', open: false } } } },
      /^The depth model is shared under the Example Non-Commercial Licence, for personal, non-commercial use only: accept its licence in AI models before it is downloaded or added\.$/],
    ['a file that does not match its checksum', { installed: D.depthModel({ twin: 'constant' }) },
      /^The depth model on disk does not match its SHA-256 checksum, so it is not used\. Open "AI models: what is installed" and press Re-download\.$/],
    ['offline', { installed: null, base: offline },
      /^The depth model could not be downloaded: download failed: .*Check the internet connection, then open "AI models: what is installed" and press Download \(27 MB\)\.$/],
    ['downloadable from the site', { installed: null, base: site.base }, null],
  ];
  for (const [name, opts, sentence] of cases) {
    await t.test(name, async (st) => {
      const host = await D.startWithDepth(st, Object.assign({ listed: good }, opts));
      const page = await C.openControl(browser, host, null, { paused: true });
      st.after(() => page.close());
      const said = await page.evaluate(() => {
        const lines = [];
        return Glimmerkin.depth.ensureModel((l) => lines.push(l)).then((ok) => ({ ok, lines }), (e) => ({ error: e.message }));
      });
      const got = await estimateOn(page);
      if (sentence) {
        assert.match(said.error || '', sentence, JSON.stringify(said));
        // The same sentence, bar the connection time the download library quotes ("after 0 ms" / "after 1 ms").
        const steady = (text) => String(text).replace(/after \d+ ms/g, 'after N ms');
        assert.strictEqual(steady(got.error), steady(said.error), 'estimate gives the same sentence');
        assert.doesNotMatch(await C.logText(page), DEPTH_READY, 'no network was started');
        if (opts.site) assert.deepStrictEqual(site.requests, [], 'nothing was asked of the download site');
      } else {
        assert.strictEqual(said.ok, true, JSON.stringify(said));
        assert.ok(said.lines.every((l) => /^Downloading the depth AI \(\d+%\)\.\.\. one time only$/.test(l)),
          said.lines.join(' | '));
        assert.deepStrictEqual(pick(got, ['w', 'h', 'centre', 'backend']), { w: 518, h: 294, centre: 1, backend: 'wasm' });
        assert.ok(site.requests.includes('depth-small-q8-2.bin'));
      }
      assert.deepStrictEqual(page.errors, []);
    });
  }
});
