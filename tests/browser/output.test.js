// The projector window against the real program: the test plays the control window by publishing on the hub's
// "out" channel, listens on "ctl" for what the projector answers, and reads the projector's pixels from
// screenshots. The wall clock is pinned in the pages, so scenes, crossfades and effects are reproducible.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const rig = require('./rig.js');

const W = 640, H = 360;
const T0 = Date.UTC(2024, 9, 20, 20, 0, 0);   // playStart and t0 of the shows below
const STANDIN = fs.readFileSync(path.join(__dirname, 'fixtures', 'output', 'control.html'));

// ---- Hub from the test's side ------------------------------------------------------------------------------------

async function pub(host, type, data, { retain = true, ch = 'out' } = {}) {
  const r = await fetch(`${host.base}/api/pub?ch=${ch}&type=${type}${retain ? '&retain=1' : ''}`,
    { method: 'POST', body: JSON.stringify(data === undefined ? null : data) });
  assert.ok(r.ok, `publishing ${type} answered ${r.status}`);
}

// Collects every message of a channel from an event stream; waitFor finds the first one after `from` that matches.
function listen(host, ch) {
  const ctrl = new AbortController();
  const got = [];
  (async () => {
    const res = await fetch(`${host.base}/api/sub?ch=${ch}`, { signal: ctrl.signal });
    const dec = new TextDecoder();
    let buf = '';
    for await (const chunk of res.body) {
      buf += dec.decode(chunk, { stream: true });
      let i;
      while ((i = buf.indexOf('\n\n')) >= 0) {
        const block = buf.slice(0, i);
        buf = buf.slice(i + 2);
        for (const line of block.split('\n')) if (line.startsWith('data: ')) got.push(JSON.parse(line.slice(6)));
      }
    }
  })().catch(() => {});
  return {
    got,
    mark: () => got.length,
    async waitFor(pred, what, ms = 8000, from = 0) {
      const end = Date.now() + ms;
      for (;;) {
        const m = got.slice(from).find(pred);
        if (m) return m;
        if (Date.now() > end) throw new Error('no ' + what + ' within ' + ms + ' ms; got ' + JSON.stringify(got.slice(from)));
        await rig.sleep(20);
      }
    },
    close: () => ctrl.abort(),
  };
}

// ---- Pixels ------------------------------------------------------------------------------------------------------

// Just enough PNG decoding for Chromium's screenshots: 8-bit RGB or RGBA, not interlaced.
function decodePng(buf) {
  let pos = 8, w = 0, h = 0, channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      w = body.readUInt32BE(0);
      h = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'screenshot bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, 'screenshot colour type');
    } else if (type === 'IDAT') idat.push(body);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * channels;
  const out = Buffer.alloc(h * stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = src[x];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 255;
    }
  }
  return { w, h, at: (x, y) => { const i = Math.round(y) * stride + Math.round(x) * channels; return [out[i], out[i + 1], out[i + 2]]; } };
}

async function shot(page) {
  return decodePng(await page.screenshot());
}

const near = (px, want, tol = 12) => want.every((v, i) => Math.abs(px[i] - v) <= tol);
const RED = [255, 0, 0], BLACK = [0, 0, 0], WHITE = [255, 255, 255], GREEN = [0, 255, 0], BLUE = [0, 0, 255];

// Polls a reading from Node (the pages' clocks may be pinned, so their own timers cannot be trusted to wait).
async function poll(what, read, ok, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await read();
    if (ok(v)) return v;
    if (Date.now() > end) assert.fail('timed out waiting for ' + what + '; last seen: ' + JSON.stringify(v));
    await rig.sleep(50);
  }
}

// Waits until the projector's frame loop has run `n` more times: what the page holds now has been drawn (or held).
async function framesPass(page, n = 6) {
  const calls = () => page.evaluate(() => Glimmerkin.output.state.calls);
  const from = await calls();
  await poll(n + ' frame-loop calls', calls, (c) => c >= from + n);
}

// Waits until every probe ([x, y, rgb]) matches; on time-out fails with what the pixels were.
async function expectPixels(page, probes, what, ms = 8000) {
  const end = Date.now() + ms;
  let img;
  for (;;) {
    img = await shot(page);
    if (probes.every(([x, y, rgb, tol]) => near(img.at(x, y), rgb, tol))) return img;
    if (Date.now() > end) break;
    await rig.sleep(50);
  }
  const seen = probes.map(([x, y, rgb]) => `(${x},${y}) ${img.at(x, y)} want ${rgb}`).join('; ');
  assert.fail(what + ': ' + seen);
}

// ---- Pages -------------------------------------------------------------------------------------------------------

// Runs in the page before its scripts: pins the wall clock (window.__now can move it), lets a test break the frame
// loop (window.__dropFrames callbacks are swallowed; Infinity kills every later one) and, with `manualFrames`,
// hands animation frames and performance.now to the test (window.__frames(ms, step)).
function pageClock({ now, manualFrames }) {
  window.__now = now;
  Date.now = () => window.__now;
  window.__dropFrames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  const wrap = (cb) => (ts) => {
    if (window.__dropFrames > 0) { window.__dropFrames--; return; }
    cb(ts);
  };
  if (!manualFrames) {
    window.requestAnimationFrame = (cb) => raf(wrap(cb));
    return;
  }
  let clock = 1000, queue = [];
  performance.now = () => clock;
  // The browser's own frames keep running underneath, as they do on a screen: without them headless Chromium
  // may hold back the page's requests once the handed-out frames stop.
  (function ownFrames() { raf(ownFrames); })();
  window.requestAnimationFrame = (cb) => { queue.push(wrap(cb)); return queue.length; };
  window.__frames = (ms, step) => {
    for (let t = 0; t < ms; t += step) {
      clock += step;
      const q = queue;
      queue = [];
      for (const cb of q) cb(clock);
    }
  };
}

async function openOutput(host, opts = {}) {
  const page = await host.context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.addInitScript(pageClock, { now: opts.now || T0 + 5000, manualFrames: !!opts.manualFrames });
  await page.goto(host.base + '/output.html');
  return page;
}

async function openStandin(host, show, now) {
  const page = await host.context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.route('**/standin-control.html', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: STANDIN }));
  await page.addInitScript(pageClock, { now, manualFrames: false });
  await page.addInitScript((s) => { window.standinShow = s; }, show);
  await page.goto(host.base + '/standin-control.html');
  return page;
}

// ---- Documents ---------------------------------------------------------------------------------------------------

function rect(id, x0, y0, x1, y1, extra) {
  const quad = [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];
  return Object.assign({ id, name: id, cls: 'wall', poly: quad, quad, rev: 1, feather: 0 }, extra || {});
}
const solid = (c1) => ({ type: 'fx', id: 'fx:solid', c1 });

function doc(extra) {
  return Object.assign({
    version: 1, name: 'Projector test', scene: { w: 1280, h: 720, source: 'photo' }, map: { mode: 'identity' },
    surfaces: [rect('sfWall', 0.25, 0.25, 0.75, 0.75)],
    scenes: [{ id: 's1', name: 'Red', duration: 20, assign: { sfWall: solid('#ff0000') } }],
    playlist: { auto: true, crossfade: 1.5, index: 0 }, output: { brightness: 1, gamma: 1, edge: [0, 0, 0, 0] },
  }, extra || {});
}
const LIVE = { playStart: T0, t0: T0, C: null, blackout: false, hold: null, pin: null, align: null };

// A small uncompressed BMP as a data URL: a house picture of one colour.
function bmpDataUrl(w, h, [r, g, b]) {
  const row = Math.ceil(w * 3 / 4) * 4;
  const buf = Buffer.alloc(54 + row * h);
  buf.write('BM', 0, 'latin1');
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(w, 18);
  buf.writeInt32LE(h, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  buf.writeUInt32LE(row * h, 34);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) buf.set([b, g, r], 54 + y * row + x * 3);
  return 'data:image/bmp;base64,' + buf.toString('base64');
}

let browser;
test.before(async () => { browser = await rig.launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

// A fresh program per test, since retained messages live as long as the program does, and a fresh browser context
// whose pages all close with the test: a page left open would reconnect to the next program on the same port.
async function freshHost(t) {
  const host = await rig.startHost();
  host.context = await browser.newContext({ viewport: { width: W, height: H } });
  const ctl = listen(host, 'ctl');
  t.after(async () => { ctl.close(); await host.context.close(); await host.stop(); });
  return { host, ctl };
}

// ---- The projector page alone ------------------------------------------------------------------------------------

test('the projector page draws the show and every pattern from hub messages', async (t) => {
  const { host, ctl } = await freshHost(t);
  const page = await openOutput(host);

  await t.test('hello reports the canvas size and the graphics adapter, with the sender time', async () => {
    const hello = await ctl.waitFor((m) => m.type === 'hello', 'hello');
    assert.equal(hello.data.w, W);
    assert.equal(hello.data.h, H);
    assert.equal(typeof hello.data.gpu, 'string');
    assert.ok(hello.data.gpu.length > 0, 'adapter name');
    assert.equal(hello.data.t, T0 + 5000, 'hello carries the page clock');
  });

  await t.test('before any project the picture is black; a mapped solid surface lights inside its quad only', async () => {
    await expectPixels(page, [[320, 180, BLACK], [10, 10, BLACK]], 'black without a project');
    await pub(host, 'live', LIVE);
    await pub(host, 'project', doc());
    await expectPixels(page, [[320, 180, RED], [165, 95, RED], [475, 265, RED], [155, 85, BLACK], [485, 275, BLACK],
      [10, 10, BLACK], [630, 350, BLACK]], 'the surface covers x 160..480, y 90..270');
    await rig.screenshot(page, 'output-show');
  });

  await t.test('blackout darkens the show and lifting it brings it back', async () => {
    await pub(host, 'live', Object.assign({}, LIVE, { blackout: true }));
    await expectPixels(page, [[320, 180, BLACK]], 'blackout');
    await pub(host, 'live', LIVE);
    await expectPixels(page, [[320, 180, RED]], 'after blackout');
  });

  // Each kind with probes at W x H = 640 x 360 (M = 360); pixels hidden under the pattern show its drawing, the
  // centre of the red surface shows whether the show still shows through.
  const GREY = (v) => [v, v, v];
  const PATTERNS = [
    ['black', {}, [[320, 180, BLACK], [5, 5, BLACK]]],
    ['white', {}, [[320, 180, WHITE], [5, 5, WHITE], [635, 355, WHITE]]],
    ['dots', { pts: [[0.25, 0.25], [0.75, 0.75]] }, [[160, 90, WHITE], [170, 90, WHITE], [480, 270, WHITE],
      [160, 110, BLACK], [320, 180, BLACK]]],
    ['dots', { pts: [[0.1, 0.1]], r: 0.05, overlay: true }, [[64, 36, WHITE], [80, 36, WHITE], [320, 180, RED],
      [95, 36, BLACK]]],
    ['polyfill', { polys: [[[0.1, 0.1], [0.4, 0.1], [0.4, 0.4], [0.1, 0.4]]] }, [[160, 90, WHITE], [250, 140, WHITE],
      [320, 180, BLACK], [40, 20, BLACK]]],
    ['line', { axis: 'x', pos: 0.5, w: 0.02 }, [[320, 50, WHITE], [315, 300, WHITE], [305, 50, BLACK], [400, 180, BLACK]]],
    ['line', { axis: 'y', pos: 0.25 }, [[100, 90, WHITE], [600, 92, WHITE], [100, 97, BLACK], [320, 180, BLACK]]],
    ['grid', {}, [[1, 100, [255, 51, 51]], [320, 20, WHITE], [32, 20, BLACK], [455, 131, [51, 255, 51], 40]]],
    ['crosshatch', {}, [[1, 100, [255, 51, 51]], [110, 110, BLACK], [330, 180, [51, 255, 51], 40]]],
    ['checker', {}, [[20, 20, WHITE], [60, 20, BLACK], [60, 60, WHITE], [580, 340, WHITE], [620, 340, BLACK]]],
    ['circles', {}, [[330, 180, [255, 51, 51], 40], [17, 60, [51, 255, 51], 60], [300, 100, BLACK]]],
    ['frames', {}, [[1, 180, [255, 51, 51]], [64, 180, WHITE, 60], [100, 100, BLACK]]],
    ['steps', {}, [[40, 100, BLACK], [120, 100, GREY(36)], [360, 100, GREY(146)], [600, 100, WHITE],
      [40, 300, RED], [120, 300, GREEN], [200, 300, BLUE], [600, 300, GREY(136)]]],
    ['corners', {}, [[320, 180, RED], [10, 10, BLACK]]],
  ];

  await t.test('every pattern kind draws what it should and is acknowledged with its seq', async () => {
    let seq = 100;
    for (const [kind, fields, probes] of PATTERNS) {
      seq++;
      const from = ctl.mark();
      await pub(host, 'pattern', Object.assign({ kind, seq }, fields));
      const ack = await ctl.waitFor((m) => m.type === 'ack', kind + ' ack', 5000, from);
      assert.deepEqual(ack.data, { seq }, kind + ' is acknowledged with its own seq');
      await expectPixels(page, probes, kind + ' ' + JSON.stringify(fields));
      if (['grid', 'crosshatch', 'circles', 'frames', 'steps', 'checker'].includes(kind)) {
        await rig.screenshot(page, 'output-pattern-' + kind);
      }
    }
  });

  await t.test('clearing the pattern brings the show back', async () => {
    const from = ctl.mark();
    await pub(host, 'pattern', null);
    await expectPixels(page, [[320, 180, RED], [10, 10, BLACK]], 'the show after the pattern');
    // Clearing is acknowledged too (a few drawn frames later); the next step must not take it for its own.
    assert.deepEqual((await ctl.waitFor((m) => m.type === 'ack', 'ack of the cleared pattern', 5000, from)).data, { seq: 0 });
  });

  await t.test('a pattern during blackout or during a heavy job is still drawn and acknowledged', async () => {
    await pub(host, 'live', Object.assign({}, LIVE, { blackout: true }));
    let from = ctl.mark();
    await pub(host, 'pattern', { kind: 'dots', seq: 201, pts: [[0.5, 0.5]], overlay: true });
    // A cleared pattern is acknowledged too (seq 0), a few frames after it went, so only this pattern's seq counts.
    assert.deepEqual((await ctl.waitFor((m) => m.type === 'ack' && m.data.seq !== 0, 'ack in blackout', 5000, from)).data, { seq: 201 });
    await expectPixels(page, [[320, 180, WHITE], [380, 180, BLACK]], 'overlay dots over a blacked-out show');
    await pub(host, 'live', LIVE);
    await pub(host, 'pattern', null);
    await expectPixels(page, [[320, 180, RED]], 'show back');

    await pub(host, 'heavy', true);
    await pub(host, 'live', Object.assign({}, LIVE, { blackout: true }));
    await poll('the blackout to arrive', () => page.evaluate(() => Glimmerkin.output.state.live.blackout), (b) => b === true);
    await framesPass(page);
    await expectPixels(page, [[320, 180, RED]], 'during a heavy job the last picture stays');
    from = ctl.mark();
    await pub(host, 'pattern', { kind: 'white', seq: 202 });
    assert.deepEqual((await ctl.waitFor((m) => m.type === 'ack' && m.data.seq !== 0, 'ack while heavy', 5000, from)).data, { seq: 202 });
    await expectPixels(page, [[320, 180, WHITE]], 'pattern drawn while heavy');
    await pub(host, 'pattern', null);
    await expectPixels(page, [[320, 180, BLACK]], 'a pattern cleared during the heavy job goes (the show drew black)');
    await pub(host, 'live', LIVE);
    await poll('the show to arrive', () => page.evaluate(() => Glimmerkin.output.state.live.blackout), (b) => !b);
    await framesPass(page);
    await expectPixels(page, [[320, 180, BLACK]], 'still held');
    await pub(host, 'heavy', false);
    await expectPixels(page, [[320, 180, RED]], 'after the heavy job the newest state shows');
  });

  await t.test('a new calibration and the house picture under manual alignment apply at once', async () => {
    const manual = [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5], [0.1, 0.5]];
    const full = { surfaces: [rect('sfWall', 0, 0, 1, 1, { rev: 2 })] };
    await pub(host, 'project', doc(Object.assign({ map: { mode: 'manual', manual } }, full)));
    await expectPixels(page, [[192, 108, RED], [300, 170, RED], [340, 190, BLACK], [480, 270, BLACK]], 'manual corners');
    const moved = [[0.5, 0.5], [0.9, 0.5], [0.9, 0.9], [0.5, 0.9]];
    await pub(host, 'project', doc(Object.assign({ map: { mode: 'manual', manual: moved } }, full)));
    await expectPixels(page, [[192, 108, BLACK], [448, 252, RED]], 'moved corners');

    // Alignment: the picture sits under the show, mapped by the manual corners, at the given opacity.
    await pub(host, 'project', doc({ map: { mode: 'manual', manual: moved }, surfaces: [] }));
    await pub(host, 'photo', bmpDataUrl(16, 9, [0, 255, 0]));
    await pub(host, 'live', Object.assign({}, LIVE, { align: { opacity: 1 } }));
    await expectPixels(page, [[448, 252, GREEN], [192, 108, BLACK]], 'picture backdrop at the manual corners');
    await pub(host, 'live', Object.assign({}, LIVE, { align: {} }));
    await expectPixels(page, [[448, 252, [0, 153, 0]]], 'backdrop at the default opacity 0.6');
    await pub(host, 'photo', null);
    await expectPixels(page, [[448, 252, BLACK]], 'a null picture is forgotten');
    await pub(host, 'live', LIVE);
  });

  await t.test('the canvas follows the window and the render scale, at most 1920 pixels wide', async () => {
    let from = ctl.mark();
    await page.setViewportSize({ width: 2400, height: 1350 });
    let hello = await ctl.waitFor((m) => m.type === 'hello', 'hello after resize', 5000, from);
    assert.deepEqual([hello.data.w, hello.data.h], [1920, 1080]);
    assert.equal(hello.data.gpu, undefined, 'the adapter name comes only in the first hello');
    from = ctl.mark();
    await pub(host, 'project', doc({ output: { scale: 0.5 } }));
    hello = await ctl.waitFor((m) => m.type === 'hello', 'hello after scale', 5000, from);
    assert.deepEqual([hello.data.w, hello.data.h], [1200, 675]);
    const beat = await ctl.waitFor((m) => m.type === 'beat' && m.data.w === 1200, 'beat with the new size', 5000, from);
    assert.equal(beat.data.h, 675);
    assert.equal(beat.data.lost, false);
    assert.equal(beat.data.t, T0 + 5000, 'beat carries the page clock');
    assert.ok(beat.data.f > 0, 'frame-loop calls are counted');
  });

  assert.deepEqual(page.errors, []);
  await page.close();
});

// ---- Two windows -------------------------------------------------------------------------------------------------

test('control and projector show the same scene and crossfade at the same wall clock', async (t) => {
  const { host } = await freshHost(t);
  const show = {
    project: doc({
      surfaces: [rect('sfWall', 0.25, 0.25, 0.75, 0.75)],
      scenes: [{ id: 's1', name: 'Red', duration: 20, assign: { sfWall: solid('#ff0000') } },
        { id: 's2', name: 'Blue', duration: 20, assign: { sfWall: solid('#0000ff') } }],
    }),
    live: LIVE,
  };
  // One second into the playlist the fade from the last scene (blue) to the first (red) stands at 2/3.
  const control = await openStandin(host, show, T0 + 1000);
  const output = await openOutput(host, { now: T0 + 1000 });
  const cases = [[T0 + 1000, [170, 0, 85]], [T0 + 10000, RED], [T0 + 21000, [85, 0, 170]]];
  for (const [now, want] of cases) {
    for (const p of [control, output]) await p.evaluate((n) => { window.__now = n; }, now);
    const a = await expectPixels(control, [[320, 180, want, 4]], 'control preview at +' + (now - T0) + ' ms');
    const b = await expectPixels(output, [[320, 180, want, 4]], 'projector at +' + (now - T0) + ' ms');
    for (const [x, y] of [[165, 95], [475, 265], [320, 180], [600, 300]]) {
      assert.ok(near(a.at(x, y), b.at(x, y), 3), `(${x},${y}) control ${a.at(x, y)} projector ${b.at(x, y)}`);
    }
  }
  assert.deepEqual(output.errors, []);
  assert.deepEqual(control.errors, []);
});

// ---- Recovery ----------------------------------------------------------------------------------------------------

test('the projector recovers: lost context, frozen frame loop, reloads, stale retained state', async (t) => {
  const { host, ctl } = await freshHost(t);
  await pub(host, 'live', LIVE);
  await pub(host, 'project', doc());
  const page = await openOutput(host);
  await expectPixels(page, [[320, 180, RED], [10, 10, BLACK]], 'the show');

  await t.test('a lost graphics context is restored, says hello again, and acknowledges only drawn patterns', async () => {
    await page.evaluate(() => {
      window.__lose = document.getElementById('gl').getContext('webgl2').getExtension('WEBGL_lose_context');
      window.__lose.loseContext();
    });
    await ctl.waitFor((m) => m.type === 'beat' && m.data.lost === true, 'beat reporting the loss', 5000, ctl.mark());
    let from = ctl.mark();
    await pub(host, 'pattern', { kind: 'white', seq: 7 });
    // The 700 ms timer has had its say once it marked the acknowledgement as late (nothing drawn yet).
    await poll('the late mark', () => page.evaluate(() => Glimmerkin.output.state.ackLate), (v) => v === true);
    assert.equal(ctl.got.slice(from).filter((m) => m.type === 'ack').length, 0,
      'no acknowledgement for a pattern that could not be drawn');
    from = ctl.mark();
    await page.evaluate(() => window.__lose.restoreContext());
    const hello = await ctl.waitFor((m) => m.type === 'hello', 'hello after restore', 5000, from);
    assert.deepEqual([hello.data.w, hello.data.h], [W, H]);
    assert.deepEqual((await ctl.waitFor((m) => m.type === 'ack', 'ack after restore', 5000, from)).data, { seq: 7 });
    await expectPixels(page, [[320, 180, WHITE]], 'the pattern after the restore');
    await pub(host, 'pattern', null);
    await expectPixels(page, [[320, 180, RED], [10, 10, BLACK]], 'the show after the restore');
    const log = host.log();
    assert.match(log, /WARN projector window: graphics context LOST/);
    assert.match(log, /Projector window: graphics context restored/);
  });

  await t.test('a frame loop that stopped is restarted', async () => {
    await page.evaluate(() => { window.__dropFrames = 1; });
    await poll('the restart line', () => host.log(), (l) => /restarting the frame loop/.test(l), 20000);
    assert.match(host.log(), /WARN projector window drew no frame for \d+ s \(visibility=visible\); restarting the frame loop/);
    await pub(host, 'live', Object.assign({}, LIVE, { blackout: true }));
    await expectPixels(page, [[320, 180, BLACK]], 'drawing again after the restart');
    await pub(host, 'live', LIVE);
    await expectPixels(page, [[320, 180, RED]], 'show back');
  });

  await t.test('a reload brings back the same pixels from the retained messages', async () => {
    await pub(host, 'pattern', { kind: 'dots', seq: 8, pts: [[0.1, 0.1]], overlay: true });
    const before = await expectPixels(page, [[64, 36, WHITE], [320, 180, RED]], 'show with overlay dots');
    await page.reload();
    const after = await expectPixels(page, [[64, 36, WHITE], [320, 180, RED]], 'the same after a reload');
    for (const [x, y] of [[64, 36], [320, 180], [165, 95], [155, 85], [600, 300]]) {
      assert.deepEqual(after.at(x, y), before.at(x, y), `(${x},${y}) after reload`);
    }
    await pub(host, 'pattern', null);
  });

  await t.test('a page that cannot draw at all reloads itself and the show comes back', async () => {
    const reloaded = page.waitForEvent('load', { timeout: 20000 });
    await page.evaluate(() => { window.__dropFrames = Infinity; });
    await reloaded;
    assert.match(host.log(), /WARN projector window still not drawing after \d+ s: reloading its page \(window stays open\)/);
    await expectPixels(page, [[320, 180, RED], [10, 10, BLACK]], 'the show after the self-reload');
  });

  await t.test('a stale pattern and heavy flag from a dead control window are cleared by the next control start', async () => {
    const show = { project: doc(), live: LIVE };
    let control = await openStandin(host, show, T0 + 5000);
    const from = ctl.mark();
    const seq = await control.evaluate(() => window.standin.showPattern({ kind: 'dots', pts: [[0.5, 0.5]] }));
    await ctl.waitFor((m) => m.type === 'ack' && m.data.seq === seq, 'ack of the calibration dots', 3000, from);
    await control.evaluate(() => window.standin.setHeavy(true));
    await control.close();   // the control window dies in the middle of its calibration

    const fresh = await openOutput(host);
    await expectPixels(fresh, [[320, 180, WHITE], [200, 180, BLACK]], 'a fresh projector replays the stale dots');
    control = await openStandin(host, show, T0 + 5000);
    await expectPixels(fresh, [[320, 180, RED], [200, 180, RED]], 'the next control start clears them');
    await expectPixels(page, [[320, 180, RED]], 'the older projector page is back to the show as well');
    await control.close();

    // The real control window does the same at its start (whatever project it then opens).
    await pub(host, 'pattern', { kind: 'dots', seq: 9, pts: [[0.5, 0.5]] });
    await pub(host, 'heavy', true);
    const held = () => fresh.evaluate(() => [!!Glimmerkin.output.state.pattern, Glimmerkin.output.state.heavy]);
    await poll('the stale pattern and heavy flag to arrive', held, (h) => h[0] && h[1]);
    control = await host.context.newPage();
    await control.addInitScript(rig.allPanels);
    await control.goto(host.base + '/');
    await poll('the control window start to clear them', held, (h) => !h[0] && !h[1], 30000);
    assert.deepEqual(fresh.errors, []);
    await control.close();
    await fresh.close();
  });

  assert.deepEqual(page.errors, []);
  await page.close();
});

// ---- Safe mode ---------------------------------------------------------------------------------------------------

test('safe mode draws every 41 ms with still videos; a heavy job holds the picture, at most 600 s', async (t) => {
  const { host, ctl } = await freshHost(t);
  // A short clip recorded in the browser, stored as a media file of the program.
  const maker = await host.context.newPage();
  await maker.route('**/blank.html', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html>' }));
  await maker.goto(host.base + '/blank.html');
  const clip = await rig.webmClip(maker, { colours: ['#ffff00', '#ff0000'], ms: 1000 });
  await maker.close();
  fs.mkdirSync(path.join(host.dir, 'content'), { recursive: true });
  fs.writeFileSync(path.join(host.dir, 'content', 'clip.webm'), clip);

  await pub(host, 'live', LIVE);
  await pub(host, 'project', doc({
    scenes: [{ id: 's1', name: 'Clip', duration: 20,
      assign: { sfWall: { type: 'media', src: { kind: 'video', url: '/media/clip.webm' } } } }],
  }));
  const page = await openOutput(host, { manualFrames: true });
  const video = () => page.evaluate(() => {
    const e = [...Glimmerkin.output.state.renderer.texCache.values()].find((v) => v.kind === 'video');
    return e ? { paused: e.element.paused, ready: e.ready } : null;
  });
  // Frames come only when the test hands them out, one every 1/60 s, as a 60 Hz screen would; the renderer's
  // draws are counted.
  const about = (n, want, what) => assert.ok(Math.abs(n - want) <= 1, `${what}: ${n} frames drawn, want ${want}`);
  const framesDrawn = (ms, step = 1000 / 60) => page.evaluate(([n, dt]) => {
    const before = window.__draws;
    window.__frames(n, dt);
    return window.__draws - before;
  }, [ms, step]);
  // The safe-mode route, where the program has it, must agree, or its 10 s check would switch the mode back.
  const setSafe = async (on) => {
    await fetch(host.base + '/api/safemode', { method: 'POST', body: JSON.stringify({ on, software: false }) });
    await pub(host, 'safe', { on });
  };
  // Playwright's waitForFunction keeps time with the page's clock, which this page has frozen: poll from here.
  const until = async (fn, what) => {
    for (let i = 0; i < 200; i++) { if (await page.evaluate(fn)) return; await rig.sleep(50); }
    assert.fail('the projector page never reached: ' + what);
  };

  // The project received is applied at the next drawn frame.
  await until(() => Glimmerkin.output.state && (Glimmerkin.output.state.project || Glimmerkin.output.state.pendingDoc),
    'a project');
  await page.evaluate(() => {
    const R = Glimmerkin.output.state.renderer;
    const draw = R.draw.bind(R);
    window.__draws = 0;
    R.draw = (f) => { window.__draws++; return draw(f); };
  });
  for (let i = 0; i < 50 && !(await video() || {}).ready; i++) { await framesDrawn(100); await rig.sleep(50); }
  assert.deepEqual(await video(), { paused: false, ready: true }, 'the clip plays');
  // Every second frame of a 60 Hz screen is drawn, and the report says so.
  let from = ctl.mark();
  about(await framesDrawn(3000), 90, 'normal');
  const fps = await ctl.waitFor((m) => m.type === 'fps', 'fps report', 10000, from);
  assert.deepEqual(fps.data, { fps: 30, target: 30, dropped: 0, t: T0 + 5000 }, 'fps carries the page clock');

  await setSafe(true);
  await until(() => Glimmerkin.output.state.safe, 'safe mode');
  assert.equal((await video()).paused, true, 'the playing video pauses in safe mode');
  await framesDrawn(200);
  about(await framesDrawn(3000), 60, 'every third frame of a 60 Hz screen in safe mode');
  assert.equal((await video()).paused, true, 'drawing in safe mode keeps the video still');

  await setSafe(false);
  await until(() => !Glimmerkin.output.state.safe, 'safe mode off');
  await framesDrawn(200);
  about(await framesDrawn(3000), 90, 'safe mode off');
  assert.equal((await video()).paused, false, 'the video plays again once drawn after safe mode');
  assert.match(host.log(), /Projector: SAFE MODE \(24 fps, videos as stills\)/);
  assert.match(host.log(), /Projector: safe mode off/);

  // A heavy job on the control side stops drawing and holds the video; a flag nobody clears lapses after 600 s.
  await pub(host, 'heavy', true);
  await until(() => Glimmerkin.output.state.heavy, 'the heavy flag');
  assert.equal(await framesDrawn(2000), 0, 'nothing is drawn during a heavy job');
  assert.equal((await video()).paused, true, 'the video pauses during a heavy job');
  assert.equal(await framesDrawn(597000, 1000), 0, 'still held just before 600 s');
  assert.ok(await framesDrawn(2000, 1000) > 0, 'drawing again after 600 s');
  await framesDrawn(200);
  assert.equal((await video()).paused, false, 'the video plays again');
  assert.match(host.log(),
    /Projector: a heavy graphics job is running on the control side; the picture is held still until it finishes\./);
  assert.deepEqual(page.errors, []);
});

test('a window smaller than its screen asks the program for full screen, twice at most', async (t) => {
  const host = await rig.startHost();
  const context = await browser.newContext({ viewport: { width: W, height: H }, screen: { width: 1920, height: 1080 } });
  t.after(async () => { await context.close(); await host.stop(); });
  const page = await context.newPage();
  const asks = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/output/fullscreen')) asks.push(r.method()); });
  await page.goto(host.base + '/output.html');
  const geometry = () => host.log().split('\n').filter((l) => l.includes('Projector window geometry: inner 640x360, screen 1920x1080'));
  // The third check (at 13 s) asks nothing more; both earlier asks were sent before it logged.
  await poll('the third geometry check', geometry, (c) => c.length >= 3, 30000);
  await poll('both asks', () => asks.length, (n) => n >= 2);
  assert.deepEqual(asks, ['POST', 'POST']);
  const checks = geometry();
  assert.equal(checks.length, 3, 'checked at 5 s, 9 s and 13 s');
  assert.ok(checks.every((l) => l.endsWith('fullscreen=false')), checks.join('\n'));
});

// ---- A page that cannot start ------------------------------------------------------------------------------------

test('a projector page module that cannot be loaded is named on the screen and in the session log', async () => {
  // The program serves the pages from a data folder's web folder when there is one: a copy with one module broken,
  // a module deep in the page and the entry module the page fetches ahead.
  for (const broken of ['projection/patterns.js', 'projection/output-main.js']) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-broken-'));
    fs.cpSync(path.join(rig.ROOT, 'web'), path.join(dir, 'web'), { recursive: true });
    fs.appendFileSync(path.join(dir, 'web', broken), '\nexport const broken = ;\n');
    const host = await rig.startHost({ dir });
    const context = await browser.newContext({ viewport: { width: W, height: H } });
    try {
      const page = await context.newPage();
      await page.goto(host.base + '/output.html');
      const shown = await (await page.waitForSelector('#pageFailed div', { timeout: 15000 })).textContent();
      assert.ok(shown.startsWith('Page failed to start: ' + broken + ': SyntaxError: '), shown);
      await poll('the FATAL line in the session log', () => host.log(),
        (l) => l.includes('[output] FATAL page failed to start: ' + broken + ': SyntaxError: '));
      if (broken.endsWith('patterns.js')) await rig.screenshot(page, 'output-failed-start');
    } finally {
      await context.close();
      await host.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

// ---- Frames: the newest state, once; 30 or 60 a second --------------------------------------------------------

test('the projector draws the newest project once per frame, at 30 or 60 frames a second', async (t) => {
  const { host, ctl } = await freshHost(t);
  const named = (name, fps) => doc({ name, output: { brightness: 1, gamma: 1, edge: [0, 0, 0, 0], fps } });
  await pub(host, 'live', LIVE);
  await pub(host, 'project', named('start', 60));
  const page = await openOutput(host, { manualFrames: true });
  const state = (fn) => page.evaluate(fn);
  const until = async (fn, what) => {
    for (let i = 0; i < 200; i++) { if (await page.evaluate(fn)) return; await rig.sleep(50); }
    assert.fail('the projector page never reached: ' + what);
  };
  await until(() => Glimmerkin.output.state && Glimmerkin.output.state.renderer, 'a renderer');
  // Each draw records the name of the project it drew.
  await page.evaluate(() => {
    const R = Glimmerkin.output.state.renderer;
    const draw = R.draw.bind(R);
    window.__drew = [];
    R.draw = (f) => { const p = Glimmerkin.output.state.project; window.__drew.push(p ? p.name : null); return draw(f); };
  });
  // Hands out `n` frames of a 60 Hz screen (or `step` ms apart) and answers the names drawn meanwhile.
  const frames = (n, step = 1000 / 60) => page.evaluate(([n, dt]) => {
    const from = window.__drew.length;
    window.__frames(n * dt - 0.001, dt);
    return window.__drew.slice(from);
  }, [n, step]);
  await until(() => Glimmerkin.output.state.pendingDoc, 'the first project');
  assert.deepEqual(await frames(1), ['start']);

  // A burst between two frames: the page receives every message, applies and draws only the newest.
  const burst = async (names, fps) => {
    for (const n of names) await pub(host, 'project', named(n, fps));
    const last = names.at(-1);
    await until(new Function('return (Glimmerkin.output.state.pendingDoc || {}).name === ' + JSON.stringify(last)),
      'the last message of the burst');
  };
  for (const fps of [60, 30]) {
    await frames(4);
    const applied = await state(() => Glimmerkin.output.state.applied);
    const names = Array.from({ length: 8 }, (_, i) => fps + '-burst-' + i);
    await burst(names, fps);
    // At 30 a second every second frame of a 60 Hz screen is drawn: two frames hold exactly one drawn frame.
    const per = fps === 60 ? 1 : 2;
    assert.deepEqual(await frames(per), [names.at(-1)], fps + ' fps: one draw, of the newest');
    assert.equal(await state(() => Glimmerkin.output.state.applied), applied + 1, fps + ' fps: the burst is applied once');
    // A message that arrives just after a drawn frame is in the next drawn frame, not a later one.
    await burst([fps + '-late'], fps);
    assert.deepEqual(await frames(per), [fps + '-late'], fps + ' fps: drawn in the very next frame');
  }

  // 60 a second draws every frame of a 60 Hz screen and says so; a machine that cannot keep it goes back to 30.
  await pub(host, 'project', named('fast', 60));
  await until(() => (Glimmerkin.output.state.pendingDoc || {}).name === 'fast', 'the fast project');
  await frames(2);
  let from = ctl.mark();
  assert.ok(Math.abs((await frames(180)).length - 180) <= 1, 'every frame drawn at 60');
  let fps = await ctl.waitFor((m) => m.type === 'fps', 'fps report', 10000, from);
  assert.ok(Math.abs(fps.data.fps - 60) <= 1 && fps.data.target === 60 && fps.data.dropped === 0, JSON.stringify(fps.data));
  from = ctl.mark();
  // Frames 50 ms apart: two of every three are dropped, and about 20 a second is too few for 60.
  await frames(62, 50);
  fps = await ctl.waitFor((m) => m.type === 'fps', 'fps report of the slow frames', 10000, from);
  assert.ok(fps.data.fps < 45 && fps.data.target === 60 && fps.data.dropped >= 60, JSON.stringify(fps.data));
  await poll('the fall-back line', () => host.log(),
    (l) => /WARN Projector: this machine drew \d+ frames a second where 60 were asked; drawing up to 30 instead/.test(l));
  await frames(2);
  const drawn = (await frames(180)).length;
  assert.ok(Math.abs(drawn - 90) <= 1, 'back to every second frame: ' + drawn);
  assert.deepEqual(page.errors, []);
});
