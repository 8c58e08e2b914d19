// Renderer behaviour probed in pixels: headless Chromium draws hand-built frame records at fixed times into a
// 256 x 192 canvas (WebGL2 on SwiftShader) and the tests read the pixels back.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, launch, openFixture } = require('./pages.js');
const rig = require('./rig.js');

let M;   // the geometry kit, imported in test.before (an ES module)
const ID = [1, 0, 0, 0, 1, 0, 0, 0, 1];
const W = 256, H = 192;

let server, browser, page;
const extra = new Map();

test.before(async () => {
  M = await import('../../web/projection/math.js');
  server = await startServer(extra);
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});
test.beforeEach(async () => {
  if (page) await page.close();
  page = await openFixture(browser, server.base, 'render.html');
});

// Signed distance in pixels from a point to a convex polygon's boundary (positive inside).
function insideBy(poly, x, y) {
  let d = Infinity;
  const n = poly.length;
  const orient = Math.sign(M.area(poly));
  for (let i = 0; i < n; i++) {
    const [ax, ay] = poly[i], [bx, by] = poly[(i + 1) % n];
    const len = Math.hypot(bx - ax, by - ay);
    d = Math.min(d, orient * ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / len);
  }
  return d;
}

// Where a falling edge in a row of values crosses a level (linear between samples).
function crossing(row, level) {
  for (let x = 1; x < row.length; x++) {
    if (row[x - 1] >= level && row[x] < level) return x - 1 + (row[x - 1] - level) / (row[x - 1] - row[x]);
  }
  return NaN;
}

test('a solid surface lights exactly inside its mapped quad', async () => {
  // A perspective mapping: the scene square lands on a trapezoid in the output.
  const out = [[0.15, 0.1], [0.9, 0.2], [0.8, 0.95], [0.05, 0.8]];
  const Hs = M.homographyFrom4([[0, 0], [1, 0], [1, 1], [0, 1]], out);
  const rect = [[0.2, 0.25], [0.7, 0.25], [0.7, 0.8], [0.2, 0.8]];
  const target = rect.map(([x, y]) => M.apply(Hs, x, y)).map(([x, y]) => [x * W, y * H]);
  const luma = await page.evaluate((Hs) => {
    const s = rectSurface('a', 0.2, 0.25, 0.7, 0.8);
    return lumaOf(frameOf([{ surf: s, content: { type: 'fx', id: 'fx:solid' }, H: Hs }]));
  }, Hs);
  let inside = 0, wrongIn = 0, wrongOut = 0;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const d = insideBy(target, x + 0.5, y + 0.5);
      const v = luma[y * W + x];
      if (d > 1.5) { inside++; if (v < 250) wrongIn++; }
      if (d < -1.5 && v !== 0) wrongOut++;
    }
  }
  assert.ok(inside > 5000, 'the mapped quad covers a good part of the output');
  assert.equal(wrongIn, 0, 'pixels inside the mapped quad are fully lit');
  assert.equal(wrongOut, 0, 'pixels outside the mapped quad stay black');
});

test('a window cut out of a wall stays dark, and its own look lights only the window', async () => {
  const px = await page.evaluate(() => {
    const wall = rectSurface('wall', 0.1, 0.1, 0.9, 0.9, { cutouts: true });
    const win = rectSurface('win', 0.4, 0.3, 0.6, 0.6, { cls: 'window' });
    const pts = [[128, 86], [40, 40], [200, 150]];
    const cut = probe(frameOf([{ surf: wall, cutPolys: [win], content: { type: 'fx', id: 'fx:solid' } }]), pts);
    const uncut = probe(frameOf([{ surf: wall, content: { type: 'fx', id: 'fx:solid' } }]), pts);
    const both = probe(frameOf([
      { surf: wall, cutPolys: [win], content: { type: 'fx', id: 'fx:solid' } },
      { surf: win, content: { type: 'fx', id: 'fx:solid', c1: '#ff0000' } },
    ]), pts);
    return { cut, uncut, both };
  });
  assert.deepEqual(px.cut, [[0, 0, 0], [255, 255, 255], [255, 255, 255]]);
  assert.deepEqual(px.uncut[0], [255, 255, 255], 'without cut-outs the wall covers the window');
  assert.deepEqual(px.both[0], [255, 0, 0], 'the window shows its own look, not the wall added to it');
});

test('feather softens the mask edge over its blur width; 0 and 0.1 stay hard', async () => {
  // The output is as wide as the mask (1024 px) and the mapping is the identity, so one mask pixel is one output
  // pixel. The blur's radius is a Gaussian standard deviation: 10 % to 90 % spans 2.56 of them.
  const rows = await page.evaluate(() => {
    R.resize(1024, 64);
    R.sceneAspect = 1024 / 64;
    const out = {};
    for (const feather of [0, 0.1, 8, 16]) {
      const s = rectSurface('f' + feather, 0, 0, 0.5, 1, { feather });
      out[feather] = row(frameOf([{ surf: s, content: { type: 'fx', id: 'fx:solid' } }]), 32);
    }
    return out;
  });
  for (const [feather, expected] of [[0, 0], [0.1, 0], [8, 20.5], [16, 41]]) {
    const r = rows[feather];
    const width = crossing(r, 0.1 * 255) - crossing(r, 0.9 * 255);
    const mid = crossing(r, 0.5 * 255);
    assert.ok(Math.abs(mid - 512) <= 1.5, `feather ${feather}: the edge stays at the outline (${mid})`);
    if (expected === 0) assert.ok(width <= 1.5, `feather ${feather}: hard edge, got ${width.toFixed(1)} px`);
    else assert.ok(Math.abs(width - expected) <= expected * 0.25,
      `feather ${feather}: 10-90 % width ${width.toFixed(1)} px, expected about ${expected}`);
  }
});

test('brightness, gamma, opacity and tint change the probed value as computed', async () => {
  const g = 128 / 255;
  const cases = [
    { name: 'plain', out: {}, expect: [g, g, g] },
    { name: 'output brightness 0.5', out: { brightness: 0.5 }, expect: [g / 2, g / 2, g / 2] },
    { name: 'gamma 2', out: { gamma: 2 }, expect: Array(3).fill(g * g) },
    { name: 'gamma 0.5', out: { gamma: 0.5 }, expect: Array(3).fill(Math.sqrt(g)) },
    { name: 'gamma 2 then brightness 0.5', out: { gamma: 2, brightness: 0.5 }, expect: Array(3).fill(g * g / 2) },
    { name: 'surface 0.8 x look 0.5 x output 1.5', out: { brightness: 1.5 }, surf: { brightness: 0.8 },
      look: { brightness: 0.5 }, expect: Array(3).fill(g * 0.6) },
    { name: 'item opacity 0.5', out: {}, opacity: 0.5, expect: [g / 2, g / 2, g / 2] },
    { name: 'tint red', out: {}, look: { tint: '#ff0000' }, expect: [g, 0, 0] },
  ];
  const got = await page.evaluate((cases) => cases.map((c) => {
    const s = rectSurface('s', 0, 0, 1, 1, c.surf);
    const look = Object.assign({ type: 'fx', id: 'fx:solid', c1: '#808080' }, c.look);
    const f = frameOf([{ surf: s, content: look, opacity: c.opacity === undefined ? 1 : c.opacity }],
      { output: Object.assign({ edge: [0, 0, 0, 0] }, c.out) });
    return probe(f, [[128, 96]])[0];
  }), cases);
  cases.forEach((c, i) => {
    const want = c.expect.map((v) => v * 255);
    got[i].forEach((v, k) => assert.ok(Math.abs(v - want[k]) <= 1.5, `${c.name}: channel ${k} is ${v}, expected ${want[k].toFixed(1)}`));
  });
});

test('edge blend fades each side over its width from black; widths of 0 leave the output alone', async () => {
  const r = await page.evaluate(() => {
    const s = rectSurface('s', 0, 0, 1, 1);
    const look = { type: 'fx', id: 'fx:solid' };
    const f = (edge) => frameOf([{ surf: s, content: look }], { output: { edge } });
    return {
      none: row(f([0, 0, 0, 0]), 96), left: row(f([0.1, 0, 0, 0]), 96), right: row(f([0, 0.25, 0, 0]), 96),
      top: column(f([0, 0, 0.2, 0]), 128), bottom: column(f([0, 0, 0, 0.5]), 128),
    };
  });
  const ss = (e, x) => { const t = Math.min(1, Math.max(0, x / e)); return t * t * (3 - 2 * t); };
  assert.ok(r.none.every((v) => v === 255), 'no edge blend: the row is untouched');
  for (let x = 0; x < W; x++) {
    const s = (x + 0.5) / W;
    assert.ok(Math.abs(r.left[x] - 255 * ss(0.1, s)) <= 1.5, `left blend at x ${x}: ${r.left[x]}`);
    assert.ok(Math.abs(r.right[x] - 255 * ss(0.25, 1 - s)) <= 1.5, `right blend at x ${x}: ${r.right[x]}`);
  }
  for (let y = 0; y < H; y++) {
    const s = (y + 0.5) / H;
    assert.ok(Math.abs(r.top[y] - 255 * ss(0.2, s)) <= 1.5, `top blend at y ${y}: ${r.top[y]}`);
    assert.ok(Math.abs(r.bottom[y] - 255 * ss(0.5, 1 - s)) <= 1.5, `bottom blend at y ${y}: ${r.bottom[y]}`);
  }
  assert.ok(r.left[0] < 5 && r.left[26] === 255, 'the leftmost tenth fades in from black');
});

test('"contain" leaves black bars, "cover" and stretch fill the surface', async () => {
  // The output is 4:3 and the surface fills it: a 1:2 picture gets side bars, a 2:1 picture top and bottom bars.
  const r = await page.evaluate(async () => {
    const ok = (await whenReady('/media/tall.svg')) && (await whenReady('/media/wide.svg'));
    const s = rectSurface('s', 0, 0, 1, 1);
    const pic = (url, fit) => frameOf([{ surf: s, content: { type: 'media', src: { kind: 'image', url }, fit } }]);
    return {
      ok,
      tallContain: row(pic('/media/tall.svg', 'contain'), 96, 1),
      wideContain: column(pic('/media/wide.svg', 'contain'), 128, 0),
      wideCover: lumaOf(pic('/media/wide.svg', 'cover')),
      tallStretch: lumaOf(pic('/media/tall.svg')),
    };
  });
  assert.ok(r.ok, 'the pictures loaded');
  // 1:2 on 4:3: the picture spans 0.5 / (4/3) * 2 ... = 37.5 % of the width, centred: x 80..176.
  const lit = (a) => a.map((v, i) => (v > 128 ? i : -1)).filter((i) => i >= 0);
  const tall = lit(r.tallContain);
  assert.ok(Math.abs(tall[0] - 80) <= 1 && Math.abs(tall[tall.length - 1] - 175) <= 1, `side bars: lit ${tall[0]}..${tall[tall.length - 1]}`);
  assert.equal(r.tallContain[40], 0, 'the bar is black, not the stretched edge of the picture');
  // 2:1 on 4:3: the picture spans 2/3 of the height: y 32..160.
  const wide = lit(r.wideContain);
  assert.ok(Math.abs(wide[0] - 32) <= 1 && Math.abs(wide[wide.length - 1] - 159) <= 1, `top and bottom bars: lit ${wide[0]}..${wide[wide.length - 1]}`);
  assert.ok(r.wideCover.every((v) => v > 250), '"cover" fills the whole surface');
  assert.ok(r.tallStretch.every((v) => v > 250), 'stretch fills the whole surface');
});

test('degenerate quads and singular mappings draw nothing, are logged once, and later items still draw', async () => {
  const r = await page.evaluate(() => {
    const line = rectSurface('line', 0.05, 0.05, 0.3, 0.3, { quad: [[0.05, 0.05], [0.15, 0.15], [0.25, 0.25], [0.05, 0.3]] });
    const crossed = rectSurface('crossed', 0.35, 0.05, 0.6, 0.3, { quad: [[0.35, 0.05], [0.6, 0.3], [0.6, 0.05], [0.35, 0.3]] });
    const same = rectSurface('same', 0.05, 0.5, 0.3, 0.9, { quad: [[0.1, 0.6], [0.1, 0.6], [0.1, 0.6], [0.1, 0.6]] });
    const flat = rectSurface('flatH', 0.35, 0.5, 0.6, 0.9);
    const good = rectSurface('good', 0.7, 0.5, 0.95, 0.9);
    const look = { type: 'fx', id: 'fx:solid' };
    const f = frameOf([
      { surf: line, content: look }, { surf: crossed, content: look }, { surf: same, content: look },
      { surf: flat, content: look, H: [1, 0, 0, 2, 0, 0, 0, 0, 1] },
      { surf: good, content: { type: 'fx', id: 'fx:solid', c1: '#00ff00' } },
    ]);
    logs.length = 0;
    R.draw(f);
    const luma = lumaOf(f);
    return { luma, logs: logs.slice(), good: probe(f, [[212, 134]])[0], draws: R.stats.draws };
  });
  const litLeft = r.luma.filter((v, i) => (i % W) < 0.65 * W && v > 0).length;
  assert.equal(litLeft, 0, 'nothing is drawn for the broken surfaces');
  assert.deepEqual(r.good, [0, 255, 0], 'the item after them is drawn');
  assert.equal(r.draws, 1, 'one draw call: the good item only');
  assert.equal(r.logs.length, 4, 'each broken surface is logged once over several frames: ' + JSON.stringify(r.logs));
  for (const name of ['line', 'crossed', 'same', 'flatH']) assert.ok(r.logs.some((l) => l.startsWith('WARN') && l.includes('"' + name + '"')), name + ' is named');
});

test('masks and edge textures are redrawn only when a surface, a cut-out or the picture aspect changes', async () => {
  const counts = await page.evaluate(() => {
    const wall = rectSurface('wall', 0.1, 0.1, 0.9, 0.9, { cutouts: true, feather: 2 });
    const win = rectSurface('win', 0.4, 0.3, 0.6, 0.6, { cls: 'window' });
    const roof = rectSurface('roof', 0.1, 0.05, 0.9, 0.2);
    const f = () => frameOf([
      { surf: wall, cutPolys: [win], content: { type: 'fx', id: 'fx:fog' } },
      { surf: wall, cutPolys: [win], content: { type: 'fx', id: 'fx:snow' }, opacity: 0.5 },
      { surf: roof, content: { type: 'fx', id: 'fx:bulbs' } },
    ]);
    const seen = () => [R.stats.maskRedraws, R.stats.edgeRedraws];
    const out = {};
    // Whether the wall's mask is the quick sharp one drawn for a change (feathered on the next quiet frame).
    const sharp = () => R.masks.get('wall').sharp;
    const settle = R.featherAfterMs;
    R.featherAfterMs = 0;   // frames here follow each other at once: "still for a while" is the next frame
    R.draw(f()); out.first = seen().concat(sharp());
    for (let i = 0; i < 5; i++) R.draw(Object.assign(f(), { time: i }));
    out.steady = seen().concat(sharp());
    win.rev++; R.draw(f()); out.cutChanged = seen().concat(sharp());
    wall.rev++; R.draw(f()); out.wallChanged = seen().concat(sharp());
    R.draw(f()); out.settled = seen().concat(sharp());
    R.draw(f()); out.stillSettled = seen().concat(sharp());
    roof.rev++; R.draw(f()); out.roofChanged = seen().concat(sharp());
    R.sceneAspect = 16 / 9; R.draw(f()); out.aspect = seen().concat(sharp());
    R.forget('wall'); R.draw(f()); out.forgotten = seen().concat(sharp());
    // Before the outline has been still long enough, later frames keep the sharp mask.
    R.featherAfterMs = 3600e3;
    wall.rev++; R.draw(f()); R.draw(f()); out.tooSoon = seen().concat(sharp());
    R.featherAfterMs = settle;
    return out;
  });
  // A change redraws the wall's mask sharp at once; the next frame without a change feathers it, once.
  assert.deepEqual(counts, {
    first: [1, 1, false], steady: [1, 1, false], cutChanged: [2, 1, true], wallChanged: [3, 1, true],
    settled: [4, 1, false], stillSettled: [4, 1, false], roofChanged: [4, 2, false], aspect: [5, 3, true],
    forgotten: [6, 3, false], tooSoon: [7, 3, true],
  });
});

test('bulbs follow a two-point roof line, or the closed outline without one; glow lines likewise', async () => {
  const r = await page.evaluate(() => {
    // Lit rows, and lit pixels well inside the outline (x 80..176, y 70..120).
    const rows = (luma) => {
      const ys = new Set();
      let middle = 0;
      luma.forEach((v, i) => {
        if (v <= 40) return;
        const x = i % 256, y = Math.floor(i / 256);
        ys.add(y);
        if (x >= 80 && x <= 176 && y >= 70 && y <= 120) middle++;
      });
      return { ys: [...ys].sort((a, b) => a - b), middle };
    };
    const open = rectSurface('open', 0.2, 0.2, 0.8, 0.8, { edgePath: [[0.2, 0.3], [0.8, 0.3]] });
    const closed = rectSurface('closed', 0.2, 0.2, 0.8, 0.8);
    const out = {};
    for (const id of ['fx:bulbs', 'fx:outline-orange']) {
      out[id] = {
        open: rows(lumaOf(frameOf([{ surf: open, content: { type: 'fx', id } }], { time: 1 }))),
        closed: rows(lumaOf(frameOf([{ surf: closed, content: { type: 'fx', id } }], { time: 1 }))),
      };
    }
    // Bulb colours along the closed outline: sample the brightest pixel of each bulb-sized cell on the top edge.
    const img = grabFrame(frameOf([{ surf: closed, content: { type: 'fx', id: 'fx:bulbs' } }], { time: 1 }));
    const hues = new Set();
    for (let x = 52; x < 204; x++) {
      const [rr, gg, bb] = img.at(x, 38);
      if (Math.max(rr, gg, bb) > 100) hues.add([rr, gg, bb].map((v) => (v > 100 ? 1 : 0)).join(''));
    }
    out.hues = [...hues];
    return out;
  });
  for (const id of ['fx:bulbs', 'fx:outline-orange']) {
    const open = r[id].open.ys, closed = r[id].closed.ys;
    assert.ok(open.length > 0 && open[0] >= 0.3 * H - 8 && open[open.length - 1] <= 0.3 * H + 8,
      `${id}: the open roof line lights rows ${open[0]}..${open[open.length - 1]} only`);
    assert.ok(closed[0] <= 0.2 * H + 2 && closed[closed.length - 1] >= 0.8 * H - 2,
      `${id}: the closed outline lights top and bottom edges (${closed[0]}..${closed[closed.length - 1]})`);
    assert.equal(r[id].closed.middle, 0, `${id}: the middle of the surface stays dark`);
  }
  assert.ok(r.hues.length >= 3, 'bulbs along the edge take several palette colours: ' + r.hues.join(' '));
});

test('the backdrop draws the house picture at its opacity with gamma left out', async () => {
  const px = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 64; c.height = 48;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#808080';
    ctx.fillRect(0, 0, 64, 48);
    R.setPhoto(c);
    const half = [0.5, 0, 0.25, 0, 0.5, 0.25, 0, 0, 1];   // the picture fills the middle quarter
    const f = frameOf([], { backdrop: { H: half, opacity: 0.5 }, output: { gamma: 2, brightness: 1 } });
    return probe(f, [[128, 96], [10, 10]]);
  });
  assert.ok(Math.abs(px[0][0] - 64) <= 1.5, `half of #808080 without gamma: ${px[0][0]}`);
  assert.deepEqual(px[1], [0, 0, 0], 'outside the mapped picture stays black');
});

test('shader compile failures name the failing line with its neighbours, and the page keeps drawing', async () => {
  const r = await page.evaluate(() => {
    const G = self.Glimmerkin;
    const spoil = (src) => src.replace('float t = uTime * uSpeed;', 'float t = uTime * uSpeeed;');
    const line = spoil(G.fx.FRAG).split('\n').findIndex((l) => l.includes('uSpeeed')) + 1;
    // A renderer whose fragment program carries the typo: the modules are read-only, so the bad source goes in
    // where the renderer compiles it.
    class Spoilt extends G.Renderer {
      _build(vsrc, fsrc) { return super._build(vsrc, spoil(fsrc)); }
    }
    let message = null;
    try { new Spoilt(document.createElement('canvas'), () => {}); } catch (e) { message = e.message; }
    const after = probe(frameOf([{ surf: rectSurface('s', 0, 0, 1, 1), content: { type: 'fx', id: 'fx:solid' } }]), [[5, 5]])[0];
    return { message, line, after };
  });
  assert.ok(r.message, 'the bad program throws');
  assert.match(r.message, /^Shader compile error: /);
  assert.match(r.message, new RegExp('line ' + r.line + '\\b'));
  assert.match(r.message, new RegExp('>\\s*' + r.line + ' \\| .*uSpeeed'));
  assert.match(r.message, new RegExp('\\s' + (r.line - 1) + ' \\| '), 'the line before is shown');
  assert.match(r.message, new RegExp('\\s' + (r.line + 1) + ' \\| '), 'the line after is shown');
  assert.deepEqual(r.after, [255, 255, 255], 'the working renderer still draws');
});

test('media addresses outside the media routes draw no look and are never requested', async () => {
  const requested = [];
  page.on('request', (req) => requested.push(req.url()));
  const r = await page.evaluate(async () => {
    logs.length = 0;
    const s = rectSurface('s', 0, 0, 1, 1);
    const bad = ['http://127.0.0.1:9/x.png', '/media/..%2Fsecret.png', '/web/index.html', 'javascript:alert(1)'];
    let lit = 0;
    for (let i = 0; i < 3; i++) {
      for (const url of bad) {
        const luma = lumaOf(frameOf([{ surf: s, content: { type: 'media', src: { kind: 'image', url } } }]));
        lit += luma.filter((v) => v > 0).length;
      }
      await new Promise((ok) => setTimeout(ok, 50));
    }
    return { lit, logs: logs.slice() };
  });
  assert.equal(r.lit, 0);
  assert.deepEqual(requested.filter((u) => /x\.png|secret|index\.html/.test(u)), []);
  assert.equal(r.logs.length, 4, 'one warning per refused address: ' + JSON.stringify(r.logs));
  assert.ok(r.logs.every((l) => l.startsWith('WARN')));
});

test('text banners: still words fill the surface with the background; scrolling moves; still ones upload once', async () => {
  const r = await page.evaluate(() => {
    const s = rectSurface('s', 0, 0, 1, 1);
    const still = { type: 'text', kind: 'static', text: 'BOO', mode: 'still', c1: '#ffffff', c2: '#0000ff' };
    const scroll = { type: 'text', kind: 'static', text: 'BOO', mode: 'scroll', c1: '#ffffff', c2: '#000000' };
    const img = grabFrame(frameOf([{ surf: s, content: still }], { time: 1 }));
    const corner = img.at(2, 2);
    let ink = 0;
    for (let y = 80; y < 120; y++) for (let x = 90; x < 166; x++) if (img.at(x, y)[0] > 200) ink++;
    const before = R.stats.uploads;
    for (let t = 1; t < 3; t += 0.25) R.draw(frameOf([{ surf: s, content: still }], { time: t }));
    const stillUploads = R.stats.uploads - before;
    const a = lumaOf(frameOf([{ surf: s, content: scroll }], { time: 1 }));
    const b = lumaOf(frameOf([{ surf: s, content: scroll }], { time: 1.5 }));
    const moved = a.filter((v, i) => Math.abs(v - b[i]) > 30).length;
    const empty = lumaOf(frameOf([{ surf: s, content: Object.assign({}, scroll, { text: '' }) }], { time: 1 }));
    return { corner, ink, stillUploads, moved, emptyLit: empty.filter((v) => v > 100).length };
  });
  assert.deepEqual(r.corner, [0, 0, 255], 'the background colour fills the banner');
  assert.ok(r.ink > 200, 'the words are drawn in the middle: ' + r.ink);
  assert.equal(r.stillUploads, 0, 'a still banner is not redrawn as time passes');
  assert.ok(r.moved > 500, 'a scrolling banner moves');
  assert.ok(r.emptyLit > 500, 'empty words fall back to the default text');
});

test('videos: frames reach the surface, a fifth video pauses the least recently seen, failures restart', async () => {
  // Record a short clip in the browser itself and serve it under five names.
  const clip = await rig.webmClip(page, { colours: ['#ff4000', '#ff0000'], ms: 800 });
  for (let i = 1; i <= 5; i++) extra.set('/media/v' + i + '.webm', clip);
  const r = await page.evaluate(async () => {
    logs.length = 0;
    const wait = (ms) => new Promise((ok) => setTimeout(ok, ms));
    const s = rectSurface('s', 0, 0, 1, 1);
    const look = (i) => ({ type: 'media', src: { kind: 'video', url: '/media/v' + i + '.webm' } });
    let px = [0, 0, 0];
    for (let k = 0; k < 100 && px[0] < 200; k++) { await wait(30); px = probe(frameOf([{ surf: s, content: look(1) }]), [[128, 96]])[0]; }
    for (let i = 2; i <= 4; i++) { R.mediaFor(look(i).src); await wait(30); }
    const before = [1, 2, 3, 4].map((i) => R.texCache.get('/media/v' + i + '.webm').element.paused);
    R.mediaFor(look(5).src);
    const after = [1, 2, 3, 4, 5].map((i) => R.texCache.get('/media/v' + i + '.webm').element.paused);
    R.mediaFor({ kind: 'video', url: '/media/missing.webm' });
    for (let k = 0; k < 100 && !logs.some((l) => l.startsWith('Video decoder restart')); k++) await wait(30);
    return { px, before, after, logs: logs.slice() };
  });
  assert.ok(r.px[0] > 200 && r.px[2] < 60, 'the clip\'s red frames are on the surface: ' + r.px);
  assert.deepEqual(r.before, [false, false, false, false], 'four videos play');
  assert.deepEqual(r.after, [true, false, false, false, false], 'the fifth pauses the least recently seen');
  assert.ok(r.logs.includes('Paused an older video loop to keep at most 4 decoding at once'));
  assert.ok(r.logs.some((l) => l.startsWith('ERROR video failed to load: /media/missing.webm (')), JSON.stringify(r.logs));
  assert.ok(r.logs.includes('Video decoder restart 1/4: /media/missing.webm in 2 s'), JSON.stringify(r.logs));
});
