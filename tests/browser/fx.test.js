// The effect library drawn for real: every look compiles and moves, parameters do what the catalogue says, the
// same time gives the same picture, and a clock that has run for days still animates smoothly.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, launch, openFixture, screenshot } = require('./pages.js');

let server, browser, page;

test.before(async () => {
  server = await startServer();
  browser = await launch();
  page = await openFixture(browser, server.base, 'render.html');
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// In the page: draw one look on a surface covering most of the output and return the brightest channel per pixel.
const LOOK_HELPERS = `
  window.lookLuma = function (look, time, motion) {
    const s = rectSurface('s', 0.1, 0.1, 0.9, 0.9);
    const f = frameOf([{ surf: s, content: Object.assign({ type: 'fx' }, look) }], { time, motion: motion || [0.5, 0.5, 0] });
    return lumaOf(f);
  };
  window.lookRgb = function (look, time, motion) {
    const s = rectSurface('s', 0.1, 0.1, 0.9, 0.9);
    return rgbOf(frameOf([{ surf: s, content: Object.assign({ type: 'fx' }, look) }], { time, motion: motion || [0.5, 0.5, 0] }));
  };
  window.meanStep = function (a, b) {
    let sum = 0;
    for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
    return sum / a.length;
  };
`;

test('every catalogue look compiles, lights its surface and changes over time', async () => {
  await page.evaluate(LOOK_HELPERS);
  const res = await page.evaluate(() => {
    logs.length = 0;
    const out = {};
    for (const e of self.Glimmerkin.fx.CATALOG) {
      const frames = [3, 4.7, 7.9, 12.3].map((t) => lookRgb({ id: e.id }, t, [0.5, 0.5, 0.9]));
      const n = frames[0].length / 3;
      let lit = 0, changed = 0;
      for (let i = 0; i < frames.length; i++) {
        let on = 0, moved = 0;
        for (let p = 0; p < frames[i].length; p += 3) {
          const a = frames[i], b = frames[i ? i - 1 : 0];
          if (Math.max(a[p], a[p + 1], a[p + 2]) > 8) on++;
          if (Math.abs(a[p] - b[p]) > 4 || Math.abs(a[p + 1] - b[p + 1]) > 4 || Math.abs(a[p + 2] - b[p + 2]) > 4) moved++;
        }
        lit = Math.max(lit, on / n);
        changed = Math.max(changed, moved / n);
      }
      out[e.id] = { lit, changed };
    }
    return { out, logs: logs.slice() };
  });
  assert.deepEqual(res.logs, []);
  assert.equal(Object.keys(res.out).length, 38);
  // Solid colour and gift wrap are still pictures by design.
  const still = new Set(['fx:solid', 'fx:gift']);
  for (const [id, { lit, changed }] of Object.entries(res.out)) {
    assert.ok(lit >= 0.005, `${id} lights its surface (${(lit * 100).toFixed(2)} % of the output)`);
    if (!still.has(id)) assert.ok(changed >= 0.002, `${id} changes over time (${(changed * 100).toFixed(2)} % of pixels)`);
  }
});

test('the gallery page draws all 38 looks side by side in one frame', async () => {
  const gallery = await openFixture(browser, server.base, 'gallery.html?t=7.3', { width: 1440, height: 720 });
  try {
    const r = await gallery.evaluate(() => {
      const draws = window.drawGallery(7.3);
      const c = document.getElementById('c');
      const gl = c.getContext('webgl2');
      const tiles = [];
      for (let i = 0; i < 38; i++) {
        const x = (i % 8) * 180 + 10, y = Math.floor(i / 8) * 144 + 10;
        const buf = new Uint8Array(160 * 110 * 4);
        gl.readPixels(x, c.height - y - 110, 160, 110, gl.RGBA, gl.UNSIGNED_BYTE, buf);
        let lit = 0;
        for (let k = 0; k < buf.length; k += 4) if (Math.max(buf[k], buf[k + 1], buf[k + 2]) > 8) lit++;
        tiles.push(lit / (160 * 110));
      }
      return { draws, tiles, logs: window.logs.slice() };
    });
    await screenshot(gallery, 'gallery');
    assert.equal(r.draws, 38, 'one draw call per look');
    assert.deepEqual(r.logs, []);
    r.tiles.forEach((lit, i) => assert.ok(lit > 0.004, `tile ${i} is lit (${(lit * 100).toFixed(2)} %)`));
  } finally {
    await gallery.close();
  }
});

test('two renderers given the same time draw identical frames', async () => {
  await page.evaluate(LOOK_HELPERS);
  const same = await page.evaluate(() => {
    const G = self.Glimmerkin;
    const other = document.createElement('canvas');
    other.width = 256; other.height = 192;
    const R2 = new G.Renderer(other, () => {});
    const gl2 = R2.gl;
    const results = {};
    for (const id of ['fx:lightning', 'fx:eyes', 'fx:ghosts', 'fx:embers', 'fx:bulbs', 'fx:eye']) {
      const s = rectSurface('s', 0.1, 0.1, 0.9, 0.9);
      const f = frameOf([{ surf: s, content: { type: 'fx', id } }], { time: 1234.56, motion: [0.3, 0.6, 0.4] });
      const a = lumaOf(f);
      R2.draw(f);
      const buf = new Uint8Array(256 * 192 * 4);
      gl2.readPixels(0, 0, 256, 192, gl2.RGBA, gl2.UNSIGNED_BYTE, buf);
      let diff = 0;
      for (let y = 0; y < 192; y++) {
        for (let x = 0; x < 256; x++) {
          const i = ((191 - y) * 256 + x) * 4;
          if (Math.max(buf[i], buf[i + 1], buf[i + 2]) !== a[y * 256 + x]) diff++;
        }
      }
      results[id] = diff;
    }
    return results;
  });
  for (const [id, diff] of Object.entries(same)) assert.equal(diff, 0, `${id}: ${diff} pixels differ`);
});

test('parameters: intensity, colours, speed and size act only where the catalogue says', async () => {
  await page.evaluate(LOOK_HELPERS);
  const cases = [
    { name: 'solid ignores intensity', a: { id: 'fx:solid', c1: '#80c040', inten: 0.3 }, b: { id: 'fx:solid', c1: '#80c040', inten: 1 }, same: true },
    { name: 'pulse ignores intensity', a: { id: 'fx:pulse', inten: 0.2 }, b: { id: 'fx:pulse', inten: 1.5 }, same: true },
    { name: 'plasma ignores colours', a: { id: 'fx:plasma' }, b: { id: 'fx:plasma', c1: '#102030', c2: '#ff00ff' }, same: true },
    { name: 'stars ignore colours', a: { id: 'fx:stars' }, b: { id: 'fx:stars', c1: '#ff0000', c2: '#00ff00' }, same: true },
    { name: 'fire follows intensity', a: { id: 'fx:fire', inten: 0.5 }, b: { id: 'fx:fire', inten: 1.1 }, same: false },
    { name: 'fog follows its colour', a: { id: 'fx:fog' }, b: { id: 'fx:fog', c1: '#ff0000' }, same: false },
    { name: 'snow follows size', a: { id: 'fx:snow', scale: 2 }, b: { id: 'fx:snow' }, same: false },
    { name: 'an unknown id draws as solid colour', a: { id: 'fx:nope', c1: '#336699' }, b: { id: 'fx:solid', c1: '#336699' }, same: true },
    { name: 'an absent intensity takes the catalogue one', a: { id: 'fx:fog' }, b: { id: 'fx:fog', inten: 0.55 }, same: true },
  ];
  const diffs = await page.evaluate((cases) => cases.map((c) => meanStep(lookLuma(c.a, 5.5), lookLuma(c.b, 5.5))), cases);
  cases.forEach((c, i) => {
    if (c.same) assert.equal(diffs[i], 0, c.name);
    else assert.ok(diffs[i] > 1, `${c.name} (mean difference ${diffs[i].toFixed(2)})`);
  });
  // Speed scales the clock of every look: speed 2 at 5 s is speed 1 at 10 s.
  const speed = await page.evaluate(() => {
    const out = {};
    for (const id of ['fx:fire', 'fx:snow', 'fx:lightning', 'fx:haunted', 'fx:bulbs', 'fx:outline-xmas', 'fx:eye']) {
      out[id] = [meanStep(lookLuma({ id, speed: 2 }, 5), lookLuma({ id }, 10)), meanStep(lookLuma({ id }, 5), lookLuma({ id }, 10))];
    }
    return out;
  });
  for (const [id, [scaled, unscaled]] of Object.entries(speed)) {
    assert.equal(scaled, 0, `${id}: speed 2 at 5 s equals speed 1 at 10 s`);
    assert.ok(unscaled > 0, `${id}: 5 s and 10 s differ at speed 1`);
  }
});

test('reactive looks without motion: the eye wanders at its base brightness, spotlight and flash stay dark', async () => {
  await page.evaluate(LOOK_HELPERS);
  const r = await page.evaluate(() => {
    const max = (a) => a.reduce((m, v) => Math.max(m, v), 0);
    const lit = (a) => a.filter((v) => v > 8).length;
    const none = [0.5, 0.5, 0];
    return {
      spot: max(lookLuma({ id: 'fx:spot' }, 4, none)), flash: max(lookLuma({ id: 'fx:flash' }, 4, none)),
      spotMoving: max(lookLuma({ id: 'fx:spot' }, 4, [0.5, 0.5, 1])), flashMoving: max(lookLuma({ id: 'fx:flash' }, 4, [0.5, 0.5, 1])),
      eyeA: lookLuma({ id: 'fx:eye' }, 1, none), eyeB: lookLuma({ id: 'fx:eye' }, 2.5, none),
    };
  });
  // Only the faint c2 terms remain: 0.05 x #401000 and 0.04 x #200000 at most.
  assert.ok(r.spot <= 4, `spotlight without motion: ${r.spot}`);
  assert.ok(r.flash <= 2, `scare flash without motion: ${r.flash}`);
  assert.ok(r.spotMoving > 200 && r.flashMoving > 100, 'with motion both light up');
  const lit = (a) => a.filter((v) => v > 8).length;
  assert.ok(lit(r.eyeA) > 5000, 'the eye is open and lit without motion');
  assert.ok(r.eyeA.some((v, i) => v !== r.eyeB[i]), 'the eye moves on its own');
});

test('after a day of running, looks move as smoothly as at the start, and the clock rebase shows no jump', async () => {
  await page.evaluate(LOOK_HELPERS);
  const DAY = 86400;
  // A one-pixel pulse over 40 frames at 60 frames a second: float32 time a day in would step unevenly.
  const pulses = await page.evaluate((DAY) => {
    const seq = (base) => {
      const out = [];
      for (let k = 0; k < 40; k++) {
        const s = rectSurface('s', 0, 0, 1, 1);
        const f = frameOf([{ surf: s, content: { type: 'fx', id: 'fx:pulse', c1: '#ffffff', c2: '#000000', speed: 3 } }], { time: base + k / 60 });
        out.push(probe(f, [[128, 96]])[0][0]);
      }
      return out;
    };
    return [seq(100), seq(100 + DAY), seq(100 + 7 * DAY)];
  }, DAY);
  const bend = (s) => Math.max(...s.slice(2).map((v, i) => Math.abs(v - 2 * s[i + 1] + s[i])));
  const steps = (s) => s.slice(1).map((v, i) => Math.abs(v - s[i]));
  const [now, day, week] = pulses;
  assert.ok(Math.max(...steps(now)) > 5, 'the pulse moves between frames');
  for (const [label, s] of [['a day', day], ['a week', week]]) {
    assert.ok(bend(s) <= Math.max(3, 2 * bend(now)), `${label} later the pulse curve stays smooth (bend ${bend(s)} vs ${bend(now)})`);
    assert.ok(Math.max(...steps(s)) <= Math.max(...steps(now)) + 3, `${label} later no frame jumps further than at the start`);
  }
  // Noise-driven looks: the frame-to-frame change a day later is of the same size, and never zero.
  const moving = await page.evaluate((DAY) => {
    const out = {};
    for (const id of ['fx:fire', 'fx:snow', 'fx:fog']) {
      const run = (base) => {
        const st = [];
        let prev = lookLuma({ id }, base);
        for (let k = 1; k <= 6; k++) { const cur = lookLuma({ id }, base + k / 60); st.push(meanStep(prev, cur)); prev = cur; }
        return st;
      };
      out[id] = [run(50), run(50 + DAY)];
    }
    return out;
  }, DAY);
  for (const [id, [a, b]] of Object.entries(moving)) {
    const ma = a.reduce((x, y) => x + y) / a.length, mb = b.reduce((x, y) => x + y) / b.length;
    assert.ok(b.every((v) => v > 0), `${id}: every frame a day later moves`);
    assert.ok(mb > ma / 2 && mb < ma * 2, `${id}: change per frame ${mb.toFixed(3)} a day later vs ${ma.toFixed(3)} at the start`);
  }
  // Across a rebase of the shader clock the picture changes no faster than in ordinary frames.
  const wrap = await page.evaluate(() => self.Glimmerkin.Renderer.TIME_WRAP);
  const across = await page.evaluate((edge) => {
    const st = [];
    let prev = lookLuma({ id: 'fx:fire' }, edge - 0.5);
    for (let t = edge - 0.5 + 1 / 30; t < edge + 2.5; t += 1 / 30) { const cur = lookLuma({ id: 'fx:fire' }, t); st.push(meanStep(prev, cur)); prev = cur; }
    return st;
  }, 3 * wrap);
  const sorted = across.slice().sort((x, y) => x - y);
  const median = sorted[Math.floor(sorted.length / 2)];
  assert.ok(Math.max(...across) <= 2.5 * median, `largest step ${Math.max(...across).toFixed(2)} vs median ${median.toFixed(2)}`);
});

// Pixels recorded from the looks as first written (full-output surface, 320 x 180, 16:9 picture, time 3.1 s, motion
// at (0.4, 0.55) with strength 0.7): [x, y, r, g, b]. Work on the shared hashes, noise, texture sampling or the way
// programs are put together must leave these where they are, give or take one step of rounding.
const PINNED = {
  'fx:fire': [[85, 113, 130, 29, 0], [122, 166, 255, 216, 49], [196, 92, 81, 18, 0], [233, 145, 255, 198, 0]],
  'fx:fog': [[11, 7, 30, 64, 49], [48, 60, 47, 103, 76], [85, 113, 34, 74, 56], [159, 39, 33, 70, 53]],
  'fx:toxic': [[11, 7, 56, 235, 39], [48, 60, 45, 190, 31], [85, 113, 27, 115, 18], [122, 166, 84, 219, 66]],
  'fx:aurora': [[48, 60, 36, 142, 81], [85, 113, 88, 255, 183], [122, 166, 121, 77, 198], [196, 92, 33, 126, 74]],
  'fx:moon': [[85, 113, 34, 5, 2], [159, 39, 255, 43, 17], [196, 92, 249, 41, 16], [98, 50, 37, 6, 3]],
  'fx:portal': [[11, 7, 40, 71, 81], [48, 60, 29, 18, 60], [85, 113, 28, 7, 60], [122, 166, 30, 13, 64]],
  'fx:bulbs': [[28, 0, 14, 136, 36], [319, 59, 255, 255, 255], [299, 179, 46, 105, 232], [0, 48, 15, 144, 38]],
  'fx:outline-xmas': [[0, 8, 151, 153, 57], [50, 178, 79, 8, 8], [39, 179, 255, 31, 31], [28, 0, 106, 189, 64]],
  'fx:stars': [[293, 5, 90, 88, 77], [49, 49, 32, 31, 27], [92, 96, 54, 53, 46], [50, 38, 46, 44, 39]],
  'fx:embers': [[135, 103, 128, 91, 0], [2, 126, 118, 60, 0], [39, 179, 149, 120, 0], [213, 85, 49, 23, 0]],
};

test('noise, outline and grid looks draw the pixels recorded for them', async () => {
  const got = await page.evaluate((pinned) => {
    const w = R.canvas.width, h = R.canvas.height, aspect = R.sceneAspect;
    R.resize(320, 180);
    R.sceneAspect = 16 / 9;
    const out = {};
    try {
      for (const [id, pts] of Object.entries(pinned)) {
        const f = frameOf([{ surf: rectSurface('pin', 0, 0, 1, 1), content: { type: 'fx', id } }], { time: 3.1, motion: [0.4, 0.55, 0.7] });
        out[id] = probe(f, pts.map(([x, y]) => [x, y]));
      }
    } finally {
      R.resize(w, h);
      R.sceneAspect = aspect;
    }
    return out;
  }, PINNED);
  for (const [id, pts] of Object.entries(PINNED)) {
    pts.forEach(([x, y, ...want], i) => {
      const have = got[id][i];
      assert.ok(have.every((v, k) => Math.abs(v - want[k]) <= 1), `${id} at (${x}, ${y}): ${have} instead of ${want}`);
    });
  }
});
