// The living photo in headless Chromium. The renderer is read back with readPixels on a probe page against what its
// lookup predicts; the recorder is driven to its end, stopped, hidden and cut off by a lost context; and the whole
// job runs in the control window against the real program, its clip decoded with ffmpeg.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, openFixture } = require('./pages.js');
const rig = require('./rig.js');

// ---- The renderer and the recorder on the probe page ------------------------------------------------------------

test('renderer and recorder', async (t) => {
  const server = await startServer();
  t.after(() => server.close());
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await openFixture(browser, server.base, 'live.html', { width: 640, height: 480 });

  await t.test('strength 0 shows the picture zoomed about its middle, nothing else', async () => {
    const worst = await page.evaluate(() => {
      const L = Glimmerkin.live;
      const src = picture(400, 300, '#203040', [['#e0c020', 50, 50, 200, 150], ['#20c040', 250, 100, 350, 250],
        ['#c02060', 0, 200, 150, 300]]);
      const sp = src.getContext('2d').getImageData(0, 0, 400, 300).data;
      const r = L.makeRenderer(src, depthMap(40, 30, 0.3, [[1, 0.2, 0.2, 0.6, 0.6]]), { strength: 0, path: 'drift' });
      r.draw(0);
      const out = readBack(r);
      r.dispose();
      const zoom = L.frameParams({ path: 'drift', strength: 0 }, 0, 400, 300, false).zoom;
      let worst = 0, checked = 0;
      for (let y = 3; y < 300; y += 7) {
        for (let x = 3; x < 400; x += 7) {
          const cx = (((x + 0.5) / 400 - 0.5) / zoom + 0.5) * 400, cy = (((y + 0.5) / 300 - 0.5) / zoom + 0.5) * 300;
          // Only where the source is one colour all around the looked-up point.
          const px = (xx, yy) => { const o = (Math.floor(yy) * 400 + Math.floor(xx)) * 4; return [sp[o], sp[o + 1], sp[o + 2]]; };
          const mid = px(cx, cy);
          const same = [[-2, -2], [2, -2], [-2, 2], [2, 2]].every(([dx, dy]) => {
            const p = px(Math.min(399, Math.max(0, cx + dx)), Math.min(299, Math.max(0, cy + dy)));
            return p.every((v, i) => v === mid[i]);
          });
          if (!same) continue;
          checked++;
          const o = (y * 400 + x) * 4;
          for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(out.data[o + k] - mid[k]));
        }
      }
      return { worst, checked, zoom };
    });
    assert.ok(Math.abs(worst.zoom - 1.07) < 1e-9);
    assert.ok(worst.checked > 1500, 'enough points checked: ' + worst.checked);
    assert.ok(worst.worst <= 2, 'largest difference ' + worst.worst);
  });

  await t.test('a near bright square and the far background shift opposite ways as the lookup predicts', async () => {
    const got = await page.evaluate(() => {
      const L = Glimmerkin.live;
      // Dark background with grey stripes at uneven places (far); a bright square in the middle (near) with dark
      // lines of its own, so its inside can be followed too.
      const rects = [];
      for (const x of [12, 47, 101, 123, 170, 236, 262, 318, 341, 389]) rects.push(['#5a5a5a', x, 0, x + 6, 300]);
      rects.push(['#f0f0f0', 150, 100, 250, 200]);
      for (const x of [158, 171, 189, 196, 214, 233, 240]) rects.push(['#606060', x, 100, x + 4, 200]);
      const src = picture(400, 300, '#141414', rects);
      const depth = L.prepDepth(depthMap(100, 75, 0, [[1, 0.375, 1 / 3, 0.625, 2 / 3]]));
      const grey = (img, x, y) => img.data[(y * img.w + x) * 4];
      // The shift that best lines up row y of b with row y of a over x0..x1.
      const shift = (a, b, y, x0, x1) => {
        let best = 0, bestErr = Infinity;
        for (let k = -40; k <= 40; k++) {
          let err = 0;
          for (let x = x0; x < x1; x++) err += Math.abs(grey(b, x, y) - grey(a, x - k, y));
          if (err < bestErr) { bestErr = err; best = k; }
        }
        return best;
      };
      const measure = (still, u) => {
        const r = L.makeRenderer(src, depth, { path: 'swing', strength: 1, still });
        r.draw(0);
        const a = readBack(r);
        r.draw(u);
        const b = readBack(r);
        r.dispose();
        return { square: shift(a, b, 150, 175, 225), background: shift(a, b, 30, 40, 360) };
      };
      return { free: measure(null, 0.25), back: measure(null, 0.75), still: measure([0.5, 0.5], 0.25),
        zoom: L.frameParams({ path: 'swing', strength: 1 }, 0.25, 400, 300, false).zoom };
    });
    // swing at u = 0.25: cam (1, 0), so d = (0.06, 0); the lookup s = c + d (depth - 0.45) shows near content
    // 0.033 to the left and far content 0.027 to the right (times the zoom, in 400 pixels).
    const nearPx = -0.06 * 0.55 * got.zoom * 400, farPx = 0.06 * 0.45 * got.zoom * 400;
    assert.ok(Math.abs(got.free.square - nearPx) <= 2, JSON.stringify(got.free) + ' near ' + nearPx);
    assert.ok(Math.abs(got.free.background - farPx) <= 2, JSON.stringify(got.free) + ' far ' + farPx);
    assert.ok(Math.abs(got.back.square + nearPx) <= 2 && Math.abs(got.back.background + farPx) <= 2, 'the other way at u = 0.75: ' + JSON.stringify(got.back));
    // A tap on the square keeps it in place; the background then moves by the whole depth difference.
    assert.ok(Math.abs(got.still.square) <= 1, JSON.stringify(got.still));
    assert.ok(Math.abs(got.still.background - 0.06 * got.zoom * 400) <= 3, JSON.stringify(got.still));
  });

  await t.test('every path with every effect closes its loop: u = 0 and u just below 1 draw the same frame', async () => {
    const rows = await page.evaluate(() => {
      const L = Glimmerkin.live;
      const src = picture(320, 240, '#304050', [['#6080c0', 0, 0, 320, 80], ['#2060a0', 0, 190, 320, 240],
        ['#206020', 20, 90, 90, 190], ['#c08040', 150, 110, 230, 180]]);
      const depth = L.prepDepth(depthMap(80, 60, 0.1, [[0.9, 0.45, 0.45, 0.72, 0.75], [0.5, 0, 0.8, 1, 1]]));
      const mask = { w: 80, h: 60, data: new Uint8Array(80 * 60 * 3) };
      for (let y = 0; y < 60; y++) {
        for (let x = 0; x < 80; x++) {
          const o = (y * 80 + x) * 3;
          if (y < 20) mask.data[o] = 255;
          if (y >= 48) mask.data[o + 1] = 255;
          if (x >= 5 && x < 23 && y >= 22 && y < 48) mask.data[o + 2] = 255;
        }
      }
      const diff = (a, b) => {
        let worst = 0, sum = 0;
        for (let i = 0; i < a.data.length; i += 4) {
          for (let k = 0; k < 3; k++) {
            const d = Math.abs(a.data[i + k] - b.data[i + k]);
            worst = Math.max(worst, d);
            sum += d;
          }
        }
        return { worst, mean: sum / (a.data.length * 0.75) };
      };
      return [...L.PATHS.keys()].map((path) => {
        const r = L.makeRenderer(src, depth, { path, strength: 1.8, fog: 0.8, flicker: 1, embers: 1, mask, regions: 1 });
        r.draw(0);
        const first = readBack(r);
        r.draw(1 - 1e-6);
        const last = readBack(r);
        r.draw(0.4);
        const mid = readBack(r);
        r.dispose();
        return { path, seam: diff(first, last), middle: diff(first, mid) };
      });
    });
    assert.equal(rows.length, 5);
    for (const r of rows) {
      assert.ok(r.seam.worst <= 3, r.path + ' seam ' + JSON.stringify(r.seam));
      assert.ok(r.middle.mean > 3, r.path + ' the middle of the loop differs ' + JSON.stringify(r.middle));
    }
  });

  await t.test('a 4000 x 3000 picture renders at 1280 x 960 and an 800 x 600 one stays as it is', async () => {
    const sizes = await page.evaluate(() => {
      const L = Glimmerkin.live;
      const depth = depthMap(8, 6, 0.5);
      const big = L.makeRenderer(picture(4000, 3000, '#808080'), depth, {});
      big.draw(0.3);
      const grey = readBack(big).data[(480 * 1280 + 640) * 4];
      const a = [big.W, big.H, big.canvas.width, big.canvas.height, grey];
      big.dispose();
      const small = L.makeRenderer(picture(800, 600, '#808080'), depth, { maxSide: 1920 });
      const b = [small.W, small.H];
      small.dispose();
      return { a, b, lost: big.gl.isContextLost() };
    });
    assert.deepEqual(sizes.a.slice(0, 4), [1280, 960, 1280, 960]);
    assert.ok(Math.abs(sizes.a[4] - 128) <= 2, 'drawn: ' + sizes.a[4]);
    assert.deepEqual(sizes.b, [800, 600]);
    assert.equal(sizes.lost, true, 'dispose gives the context back');
  });

  await t.test('a shader the driver refuses fails with its log beside the numbered source, and frees the context', async () => {
    const got = await page.evaluate(() => {
      const proto = WebGLRenderingContext.prototype;
      const status = proto.getShaderParameter, info = proto.getShaderInfoLog;
      let made = null;
      const create = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (...a) { made = create.apply(this, a); return made; };
      proto.getShaderParameter = function (sh, what) { return what === this.COMPILE_STATUS ? false : status.call(this, sh, what); };
      proto.getShaderInfoLog = () => "ERROR: 0:3: 'pos' : syntax error";
      try {
        Glimmerkin.live.makeRenderer(picture(40, 30, '#000'), depthMap(4, 3, 0), {});
        return { error: null };
      } catch (e) {
        return { error: e.message, lost: made.isContextLost() };
      } finally {
        proto.getShaderParameter = status;
        proto.getShaderInfoLog = info;
        HTMLCanvasElement.prototype.getContext = create;
      }
    });
    assert.match(got.error, /^shader: ERROR: 0:3: 'pos' : syntax error\n  1  attribute vec2 pos;\n  2  varying vec2 vUv;\n  3  void main/);
    assert.equal(got.lost, true);
  });

  await t.test('the recorder: one loop as WebM, and Stop, a hidden page or a lost context give no clip', async () => {
    const got = await page.evaluate(async () => {
      const L = Glimmerkin.live;
      const make = () => L.makeRenderer(picture(160, 120, '#405060', [['#e0e0e0', 50, 40, 110, 80]]),
        depthMap(16, 12, 0, [[1, 0.3, 0.3, 0.7, 0.7]]), { path: 'orbit' });
      const outcome = async (r, during) => {
        const seen = [];
        const p = L.record(r, 2, (f) => { seen.push(f); if (seen.length === 3 && during) during(r); });
        try {
          const blob = await p;
          return { blob: blob ? blob.size : null, type: blob ? blob.type : null, seen: seen.length };
        } catch (e) {
          return { error: e.message };
        } finally {
          r.dispose();
        }
      };
      const whole = await outcome(make());
      const fps = L.fps;
      L.setCancel(false);
      const stopped = await outcome(make(), () => { L.setCancel(true); });
      L.setCancel(false);
      const lost = await outcome(make(), (r) => r.gl.getExtension('WEBGL_lose_context').loseContext());
      const hidden = await outcome(make(), () => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      delete document.hidden;
      return { whole, fps, stopped, lost, hidden, type: L.recorderType() };
    });
    assert.equal(got.type, 'video/webm;codecs=vp9');
    assert.ok(got.whole.blob > 1000 && got.whole.type === 'video/webm', JSON.stringify(got.whole));
    assert.ok(got.fps > 1, 'achieved ' + got.fps);
    assert.deepEqual(got.stopped, { blob: null, type: null, seen: 3 });
    assert.match(got.lost.error, /WebGL context lost.*nothing was saved/);
    assert.match(got.hidden.error, /hidden while the loop was recording.*nothing was saved/);
  });
});

// ---- The whole job in the control window ------------------------------------------------------------------------

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const C = require('./control.js');
const F = require('./files.js');
const D = require('./depth-model.js');
const { segModel } = require('./onnx-model.js');

const LABELS = JSON.parse(fs.readFileSync(path.join(rig.ROOT, 'web', 'models', 'labels.json'), 'utf8'));
const COLOURS = { sky: [100, 150, 230], building: [200, 80, 60], windowpane: [250, 220, 60], tree: [20, 100, 30],
  door: [100, 60, 20] };
// A sky band over a house wall with windows and a door, and a tree block at the left: drawn on 320 x 240 and saved
// at half that, so the software renderer records it at a frame rate near a graphics card's.
const YARD = [['sky', 0, 0, 320, 80], ['building', 0, 80, 320, 240], ['door', 190, 160, 215, 240],
  ['tree', 16, 64, 96, 224]];
for (let x = 112; x < 320; x += 36) for (let y = 92; y < 150; y += 28) YARD.push(['windowpane', x, y, x + 20, y + 16]);
const SAVED = 'It is in your content folder like any video.';

async function pictureBytes(page, blocks) {
  const b64 = await page.evaluate((list) => {
    const c = document.createElement('canvas');
    c.width = 160;
    c.height = 120;
    const g = c.getContext('2d');
    g.scale(0.5, 0.5);
    for (const [rgb, x0, y0, x1, y1] of list) {
      g.fillStyle = 'rgb(' + rgb.join(',') + ')';
      g.fillRect(x0, y0, x1 - x0, y1 - y0);
    }
    return c.toDataURL('image/png').split(',')[1];
  }, blocks.map(([name, ...box]) => [COLOURS[name], ...box]));
  return Buffer.from(b64, 'base64');
}

const clips = (dir) => fs.readdirSync(dir).filter((n) => n.endsWith('.webm')).sort();

// Every frame of a clip as 80 x 60 grey levels.
function greyFrames(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-fps_mode', 'passthrough', '-vf', 'scale=80:60,format=gray', '-f', 'rawvideo', '-'],
    { maxBuffer: 64 * 1024 * 1024 });
  const n = 80 * 60;
  const frames = [];
  for (let o = 0; o + n <= raw.length; o += n) frames.push(raw.subarray(o, o + n));
  return frames;
}

const meanDiff = (a, b) => a.reduce((s, v, i) => s + Math.abs(v - b[i]), 0) / a.length;
// The share of pixels more than 24 grey levels apart.
const changed = (a, b) => a.reduce((s, v, i) => s + (Math.abs(v - b[i]) > 24 ? 1 : 0), 0) / a.length;

// Chooses the panel's settings and presses Make; answers once the job has ended, with what the panel shows.
async function makeClip(page, { motion = 'orbit', regions = true, during } = {}) {
  await page.selectOption('#livePic', 'yard.png');
  await page.selectOption('#livePath', motion);
  await page.selectOption('#liveLen', '6');
  await page.$eval('#liveDepth', (r) => { r.value = '1.8'; r.dispatchEvent(new Event('input')); });
  if ((await page.isChecked('#liveRegions')) !== regions) await page.click('#liveRegions');
  await page.click('#liveMake');
  if (during) {
    await C.until('the recording', () => page.textContent('#liveProgress'), (s) => /^Recording the loop [1-9]/.test(s), 120000);
    await during();
  }
  await C.until('the job to end', () => page.$eval('#liveMake', (b) => b.disabled), (d) => d === false, 180000);
  return page.$eval('#liveOut', (o) => o.innerText);
}

test('living photo in the control window', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());

  await t.test('without the depth model the panel gives the sentence and saves nothing', async (st) => {
    const host = await D.startWithDepth(st, { site: D.NO_DIGESTS, installed: null });
    const content = (await F.getJSON(host, '/api/info')).content;
    const page = await C.openControl(browser, host, { width: 1100, height: 800 }, { paused: true });
    st.after(() => page.close());
    fs.mkdirSync(content, { recursive: true });
    fs.writeFileSync(path.join(content, 'yard.png'), await pictureBytes(page, YARD));
    await page.evaluate(() => Glimmerkin.boot.loadMedia());
    await F.openPanel(page, 'Living photo: a still picture');
    const out = await makeClip(page);
    assert.match(out, /^The depth model is not available in this build/);
    assert.match(await C.logText(page), /ERROR living photo: The depth model is not available/);
    assert.deepEqual(clips(content), []);
    assert.equal(await page.evaluate(() => Glimmerkin.live.busy), false);
  });

  const host = await D.startWithDepth(t);
  const content = (await F.getJSON(host, '/api/info')).content;
  const page = await C.openControl(browser, host, { width: 1100, height: 800 }, { paused: true });
  await page.route('**/models/seg-b0.onnx', (route) => route.fulfill({ status: 200,
    contentType: 'application/octet-stream',
    body: segModel({ colours: Object.entries(COLOURS).map(([name, rgb]) => [rgb, LABELS.indexOf(name)]) }) }));
  fs.mkdirSync(content, { recursive: true });
  fs.writeFileSync(path.join(content, 'yard.png'), await pictureBytes(page, YARD));
  await page.evaluate(() => Glimmerkin.boot.loadMedia());
  await F.openPanel(page, 'Living photo: a still picture');

  await t.test('a picture with sky and a tree becomes a seamless WebM loop in the content folder', async () => {
    assert.deepEqual(await page.$$eval('#livePic option', (o) => o.map((x) => x.value)), ['yard.png']);
    const out = await makeClip(page);
    assert.ok(out.includes(SAVED), out);
    assert.match(out, /Moving regions: sky \d+%, sway \d+%\./);
    const made = clips(content);
    assert.equal(made.length, 1, made.join());
    assert.match(made[0], /^live-yard-[0-9a-z]+\.webm$/);
    assert.ok(out.startsWith('Saved ' + made[0]), out);
    const log = await C.logText(page);
    assert.match(log, /Living photo regions: sky \d+%, water 0%, sway \d+%/);
    assert.match(log, new RegExp('Living photo ' + made[0].replace('.', '\\.') + ' 160x120, 6 s, orbit, '));
    const frames = greyFrames(path.join(content, made[0]));
    assert.ok(frames.length >= 6, 'frames: ' + frames.length);
    const first = frames[0], last = frames[frames.length - 1], mid = frames[Math.floor(frames.length / 2)];
    const seam = meanDiff(first, last), middle = changed(first, mid);
    // The last frame is drawn up to one frame time before the loop's end (longer when the machine stalls), so the
    // two ends differ by about one step of the loop: a few grey levels on average, where the middle is far off.
    assert.ok(seam <= 3, 'first and last frames match: ' + seam.toFixed(2));
    const midMean = meanDiff(first, mid);
    assert.ok(middle > 0.05 && midMean > 2 * seam + 1, 'the middle differs: ' + midMean.toFixed(2) + ' on average, ' +
      (middle * 100).toFixed(1) + ' % of the pixels by more than 24');
    // The new video goes on the selected surface of the scene being edited.
    await page.evaluate(() => {
      const A = Glimmerkin.app;
      if (!A.proj().surfaces.length) document.getElementById('addRect').click();
      A.select(A.proj().surfaces[0].id);
    });
    await page.click('#livePut');
    const look = await C.until('the video on the surface', () => page.evaluate(() => {
      const A = Glimmerkin.app;
      const s = A.proj().surfaces[0];
      return A.proj().scenes[A.state.editIdx].assign[s.id] || null;
    }), (l) => !!(l && l.src && l.src.kind === 'video'));
    assert.deepEqual(look, { type: 'media', src: { kind: 'video', url: '/media/' + made[0] }, fit: 'cover', anim: 0 });
  });

  await t.test('Stop, a hidden window and a lost drawing context end the job without a file', async () => {
    const before = clips(content);
    // A tap on the door keeps it still: the job says so before it records.
    const img = page.locator('#liveStill img');
    await C.until('the picture to tap', () => img.evaluate((i) => i.complete && i.naturalWidth), (w) => w === 160);
    await img.scrollIntoViewIfNeeded();
    const box = await img.boundingBox();
    await img.click({ position: { x: box.width * (202 / 320), y: box.height * (200 / 240) } });
    assert.match(await page.textContent('#liveStillInfo'), /^This point stays still\./);
    const stopped = await makeClip(page, { regions: false, during: async () => {
      // One job at a time: a second call while this one runs is refused.
      const second = await page.evaluate(() => Glimmerkin.live.make('yard.png', {}).then(() => 'ran', (e) => e.message));
      assert.match(second, /already being made/);
      await page.click('#liveStop');
    } });
    assert.equal(stopped, 'Stopped.');
    assert.match(await C.logText(page), /Living photo keeps the point 0\.63, 0\.83 still \(depth 0\.\d\d\)/);
    await page.click('#liveStillClear');
    const hidden = await makeClip(page, { regions: false, during: () => page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    }) });
    await page.evaluate(() => { delete document.hidden; });
    assert.match(hidden, /hidden while the loop was recording.*nothing was saved/);
    const lost = await makeClip(page, { regions: false, during: () => page.evaluate(() =>
      document.querySelector('#livePreview canvas').getContext('webgl').getExtension('WEBGL_lose_context').loseContext()) });
    assert.match(lost, /WebGL context lost.*nothing was saved/);
    assert.deepEqual(clips(content), before);
    assert.equal(await page.evaluate(() => Glimmerkin.live.busy), false);
    assert.match(await C.logText(page), /ERROR living photo: The window was hidden/);
  });
});
