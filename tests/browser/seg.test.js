// Surface detection in the control window against the real program, driven as a person would. The program is built
// without the surface model, so first its absence is shown; then a tiny segmentation network made here (same input
// and output as the real one, mapping known colours to known classes) is handed to the page in place of
// /models/seg-b0.onnx, and a colour-block house goes through House detection to surfaces lit on the projector page.
// Broken networks (float16 answer, a constant answer, 149 classes) are refused and change nothing.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');
const { segModel } = require('./onnx-model.js');

const LABELS = JSON.parse(fs.readFileSync(path.join(rig.ROOT, 'web', 'models', 'labels.json'), 'utf8'));
const cls = (name) => LABELS.indexOf(name);

// The colour-block house, 768 x 576: blocks on a 32-pixel lattice so every 4 x 4 cell is one colour.
const COLOURS = {
  sky: [100, 150, 230], building: [200, 80, 60], windowpane: [250, 220, 60], door: [100, 60, 20],
  grass: [60, 200, 60], tree: [20, 100, 30],
};
const BLOCKS = [
  ['sky', 0, 0, 768, 576], ['building', 96, 160, 672, 480], ['windowpane', 160, 224, 256, 320],
  ['windowpane', 512, 224, 608, 320], ['door', 352, 320, 416, 480], ['door', 448, 384, 640, 480],
  ['grass', 0, 480, 768, 576], ['tree', 0, 224, 64, 480],
];
const FOUND = ['Wall 1', 'Lawn 1', 'Tree/bush 1', 'Garage door 1', 'Door 2', 'Window 1', 'Window 2', 'Roofline'];
const HALLOWEEN = ['Haunted house', 'Lightning storm', 'Slime and fire', 'Ghost party'];
// Without the model detection says so before it asks anything, and points at the model list; nothing about builds.
const NO_MODEL = /^House detection needs the surface model, which is not on this computer yet\. Get it in "AI models: what is installed": Download, or Add from a file\.$/;

const colourModel = (opts) => segModel(Object.assign({
  colours: Object.entries(COLOURS).map(([name, rgb]) => [rgb, cls(name)]),
}, opts));

// A PNG of coloured blocks drawn in the page: blocks [[r, g, b], x0, y0, x1, y1], painted in order.
async function blockPicture(page, blocks) {
  const b64 = await page.evaluate((list) => {
    const c = document.createElement('canvas');
    c.width = 768;
    c.height = 576;
    const g = c.getContext('2d');
    for (const [rgb, x0, y0, x1, y1] of list) {
      g.fillStyle = 'rgb(' + rgb.join(',') + ')';
      g.fillRect(x0, y0, x1 - x0, y1 - y0);
    }
    return c.toDataURL('image/png').split(',')[1];
  }, blocks);
  return Buffer.from(b64, 'base64');
}

async function loadPicture(page, name, blocks) {
  const chooser = page.waitForEvent('filechooser');
  await page.click('#loadPhoto');
  await (await chooser).setFiles({ name, mimeType: 'image/png', buffer: await blockPicture(page, blocks) });
  await C.until('the picture', () => C.logText(page), (l) => l.includes('Picture loaded from "' + name + '"'));
  // Over the demo house the page offers to clear its surfaces (asked in the same step as the log line): these
  // tests keep them, so detection has something to replace.
  if (await page.locator('.dlg h3', { hasText: 'Your own photo' }).count()) await answer(page, 'Keep them');
}

// The project's show as text, to prove a refused detection left it exactly as it was.
const showText = (page) => page.evaluate(() => {
  const p = Glimmerkin.app.proj();
  return JSON.stringify({ surfaces: p.surfaces, scenes: p.scenes, playlist: p.playlist, mode: p.mode });
});

async function answer(page, button) {
  const box = page.locator('.dlg');
  await box.waitFor();
  const title = await box.locator('h3').textContent();
  await box.locator('button', { hasText: button }).click();
  await box.waitFor({ state: 'detached' });
  return title;
}

// While a network is handed in, the model list says the surface model is there (the detection asks it first).
function listsModelWhile(page, handedIn) {
  return page.route('**/api/models', async (route) => {
    const answer = await route.fetch();
    const body = await answer.json();
    if (handedIn()) for (const m of body.models || []) if (m.id === 'seg') Object.assign(m, { state: 'verified', error: '' });
    return route.fulfill({ response: answer, json: body });
  });
}

async function detect(page) {
  await page.click('#segDetect');
  assert.strictEqual(await answer(page, 'Replace'), 'Replace the current surfaces with AI results?');
  return ended(page);
}

// The end of a detection that asked nothing.
async function ended(page) {
  await C.until('detection to end', () => page.$eval('#segDetect', (b) => b.disabled), (d) => d === false, 120000);
  return page.textContent('#segInfo');
}

test('house detection and tap to select with a tiny segmentation network', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  // The preview is paused at once: on a software renderer under load its frames would slow every click down.
  const page = await C.openControl(browser, host);
  await page.evaluate(() => { const b = document.getElementById('pvPause'); if (!b.checked) b.click(); });
  let network = null;   // bytes served as /models/seg-b0.onnx; null lets the program answer
  await page.route('**/models/seg-b0.onnx', (route) => (network
    ? route.fulfill({ status: 200, contentType: 'application/octet-stream', body: network })
    : route.continue()));
  await listsModelWhile(page, () => network);
  const useNetwork = async (bytes) => {
    network = bytes;
    await page.evaluate(() => Glimmerkin.seg.release());
  };
  await F.openPanel(page, 'AI models: what is installed');
  const segRow = () => page.locator('#modelRows .mrow[data-id="seg"]').innerText().catch(() => '');
  await F.openPanel(page, '4. AI auto-detect surfaces');

  await t.test('without the model, detection says so before it asks anything, and tap to select uses the colour wand', async () => {
    const before = await showText(page);
    await page.click('#segDetect');
    const info = await C.until('the sentence', () => page.textContent('#segInfo'), (s) => s.length > 0);
    assert.match(info, NO_MODEL);
    assert.doesNotMatch(info, /GLIMMERKIN_SEG_MODEL|README/, 'a build flag is no advice for a homeowner');
    assert.strictEqual(await page.locator('.dlg').count(), 0, 'nothing was asked');
    assert.strictEqual(await showText(page), before);
    await page.click('#tapAI');
    const [x, y] = await C.overlayPoint(page, 0.5, 0.08);
    await page.mouse.click(x, y);
    await C.until('a wand surface', () => page.textContent('#tapInfo'), (s) => /^Added "Wand selection \d+"/.test(s));
    await C.until('the note', () => C.logText(page), (l) => /Tap to select uses the colour wand instead/.test(l));
    await page.click('#tapAI');
    await C.until('the model list', segRow, (s) => s.includes('Last ran on: not run yet this session'));
  });

  await t.test('a colour-block house gives its surfaces, the default scenes and one undo step', async () => {
    await loadPicture(page, 'house.png', BLOCKS.map(([name, ...box]) => [COLOURS[name], ...box]));
    const before = await C.surfaceNames(page);
    await useNetwork(colourModel());
    const info = await detect(page);
    assert.match(info, /^Found 8 surfaces \(.*\) on the CPU\. Fix any mistakes by hand\.$/);
    assert.deepStrictEqual(await C.surfaceNames(page), FOUND);
    const cards = await C.cardLabels(page);
    assert.deepStrictEqual(cards.map((c) => c.replace(/^\d+ /, '')), HALLOWEEN);
    const surf = await page.evaluate(() => Glimmerkin.app.proj().surfaces);
    const win = surf.find((s) => s.name === 'Window 1');
    const near = (a, b) => a.every((p, i) => Math.abs(p[0] - b[i][0]) < 1e-9 && Math.abs(p[1] - b[i][1]) < 1e-9);
    assert.ok(near(win.quad, [[160 / 768, 224 / 576], [256 / 768, 224 / 576], [256 / 768, 320 / 576],
      [160 / 768, 320 / 576]]), JSON.stringify(win.quad));
    assert.deepStrictEqual(surf.map((s) => s.cls), ['wall', 'lawn', 'tree', 'garage', 'door', 'window', 'window',
      'roofline']);
    const log = await C.logText(page);
    assert.match(log, /AI model b0 ready on backend=wasm/);
    assert.doesNotMatch(log, /backend[= ]webgpu/, 'the CPU only, without the opt-in switch');
    assert.match(log, /AI segmentation 768x576 -> 192x144 in \d+ ms on wasm/);
    // The model list follows the detection without its Refresh button.
    await C.until('the model list', segRow, (s) => s.includes('Last ran on: CPU (WASM)'));
    assert.ok(log.includes('AI surfaces found: {"wall":1,"window":2,"door":2,"tree":1,"lawn":1,"fence":0,"trim":0,' +
      '"ground":0,"car":0,"roofline":1}'), 'the summary');
    // The show as it was went to the library as its draft before it was replaced.
    await C.until('the draft', () => page.$$eval('#showList .showrow .showtext', (r) => r.map((x) => x.textContent)),
      (r) => r.length === 1 && /^Draft: /.test(r[0]));
    await page.keyboard.press('Control+z');
    await C.until('undo', () => C.surfaceNames(page), (n) => JSON.stringify(n) === JSON.stringify(before));
    await page.keyboard.press('Control+y');
    await C.until('redo', () => C.surfaceNames(page), (n) => JSON.stringify(n) === JSON.stringify(FOUND));
  });

  await t.test('the detected surfaces light up on the projector page', async (st) => {
    const out = await C.openProjector(browser, host);
    st.after(() => out.close());
    // Identity mapping: the picture fills the projector. A window is lit, the sky beside the house stays dark.
    await C.until('a lit window', () => C.projectorPixel(out, 208 / 768, 272 / 576), (px) => C.bright(px) > 60, 60000);
    await C.until('dark sky', () => C.projectorPixel(out, 0.5, 0.1), (px) => C.bright(px) < 10);
  });

  await t.test('tap to select takes the network\'s object under the tap', async () => {
    await page.click('#tapAI');
    const [x, y] = await C.overlayPoint(page, 560 / 768, 272 / 576);
    await page.mouse.click(x, y);
    const info = await C.until('a tapped window', () => page.textContent('#tapInfo'), (s) => /^Added/.test(s), 60000);
    assert.match(info, /^Added "Window 9" \(2\.1% of the picture\), shown on the projector\./);
    const s = await page.evaluate(() => Glimmerkin.app.selected());
    assert.deepStrictEqual([s.cls, s.label], ['window', 'windowpane']);
    await page.click('#tapAI');
  });

  await t.test('room detection: room groups, rectangles, a hidden screen, the project in room mode', async () => {
    const ROOM = {
      wall: [180, 180, 170], floor: [120, 90, 60], ceiling: [240, 240, 250], painting: [200, 40, 160],
      mirror: [150, 220, 230], 'television receiver': [20, 20, 20],
    };
    const blocks = [['wall', 0, 0, 768, 576], ['ceiling', 0, 0, 768, 64], ['floor', 0, 448, 768, 576],
      ['painting', 128, 160, 288, 288], ['mirror', 448, 128, 544, 320], ['television receiver', 576, 256, 704, 352]];
    await page.click('#tabRoom');
    await F.openPanel(page, '4. Room objects (AI)');
    await loadPicture(page, 'room.png', blocks.map(([n, ...box]) => [ROOM[n], ...box]));
    await useNetwork(segModel({ colours: Object.entries(ROOM).map(([n, rgb]) => [rgb, cls(n)]) }));
    await page.click('#roomDetect');
    assert.strictEqual(await answer(page, 'Replace'), 'Replace the current surfaces with the AI room objects?');
    const info = await C.until('room detection', () => page.textContent('#roomInfo'), (s) => /^Found|failed/.test(s),
      120000);
    assert.match(info, /^Found 6 room objects \(.*\) with local AI on the CPU\. Fix any mistakes by hand\.$/);
    assert.deepStrictEqual(await C.surfaceNames(page), ['Ceiling 1', 'Wall 1', 'Floor 1', 'Mirror 1',
      'Picture frame 1', 'Screen (off by default) 1']);
    const p = await page.evaluate(() => Glimmerkin.app.proj());
    assert.strictEqual(p.mode, 'room');
    assert.deepStrictEqual(p.surfaces.map((x) => x.visible), [true, true, true, true, true, false]);
    const frame = p.surfaces.find((x) => x.cls === 'frame');
    assert.deepStrictEqual(frame.poly, frame.quad, 'a rectangle kind: the outline is its rectangle');
    assert.match(await C.logText(page), /AI room objects found: \{"mirror":1,"frame":1,"fireplace":0,"screen":1,/);
    await page.click('#tabHouse');
  });

  await t.test('the brightened copy for dark pictures stretches the levels and lifts a dark mean', async () => {
    // [pixels at level 20, pixels at level 60] -> [lo, hi, gamma, level 20 becomes, level 60 becomes]
    const cases = [
      [[50, 50], [20, 60, 1, 0, 255]],
      [[90, 10], [20, 60, 0.35, 0, 255]],
      [[100, 0], [20, 44, 0.35, 0, 255]],
    ];
    for (const [[a, b], want] of cases) {
      const got = await page.evaluate(([a, b]) => {
        const c = document.createElement('canvas');
        c.width = 100;
        c.height = 40;
        const g = c.getContext('2d');
        g.fillStyle = 'rgb(20,20,20)';
        g.fillRect(0, 0, a, 40);
        g.fillStyle = 'rgb(60,60,60)';
        g.fillRect(a, 0, b, 40);
        const r = Glimmerkin.detect.brighten(c);
        const d = r.canvas.getContext('2d').getImageData(0, 0, 100, 40).data;
        return [r.lo, r.hi, Math.round(r.gamma * 100) / 100, d[0], d[(100 * 40 - 1) * 4]];
      }, [a, b]);
      assert.deepStrictEqual(got, b ? want : want.slice(0, 4).concat([0]), a + '/' + b);
    }
  });

  await t.test('broken networks are refused and change nothing', async () => {
    const cases = [
      ['a float16 answer', colourModel({ output: 'float16' }), /House detection failed: fp16 output not supported$/],
      ['a constant answer', colourModel({ constant: true }), /blank answer for this photo/],
      ['149 classes', colourModel({ classes: 149 }), /wrong shape \[1, 149, 144, 192\]/],
    ];
    for (const [name, bytes, re] of cases) {
      const before = await showText(page);
      await useNetwork(bytes);
      assert.match(await detect(page), re, name);
      assert.strictEqual(await showText(page), before, name + ' changed the show');
    }
  });
  await t.test('when the show cannot first be saved to the library, nothing is replaced', async (st) => {
    await page.route('**/api/project?name=_shows', (route) => (route.request().method() === 'POST'
      ? route.fulfill({ status: 500, contentType: 'text/plain', body: 'The disk is full.\n' })
      : route.continue()));
    st.after(() => page.unroute('**/api/project?name=_shows'));
    // A renamed scene: the draft in the library is out of date, so it must be written before anything is replaced.
    await page.locator('#sceneList .scname').first().fill('My own scene');
    await useNetwork(colourModel());
    const before = await showText(page);
    const info = await detect(page);
    assert.match(info, /could not be saved to the show library first \(see the log\), so nothing was replaced\.$/);
    assert.strictEqual(await showText(page), before);
    assert.match(await C.logText(page), /ERROR saving shows: The disk is full\./);
  });
});

test('opted in to the GPU, a blank answer is redone on the CPU and the CPU is kept', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser(['--enable-unsafe-webgpu']);
  t.after(() => browser.close());
  const page = await C.openControl(browser, host);
  await page.evaluate(() => { const b = document.getElementById('pvPause'); if (!b.checked) b.click(); });
  if (!(await page.evaluate(async () => !!(navigator.gpu && await navigator.gpu.requestAdapter())))) {
    t.skip('this browser offers no WebGPU adapter');
    return;
  }
  let network = colourModel();
  await page.route('**/models/seg-b0.onnx', (route) => route.fulfill({ status: 200, body: network,
    contentType: 'application/octet-stream' }));
  await listsModelWhile(page, () => network);
  await page.evaluate(() => { self.Glimmerkin_GPU = true; });
  await F.openPanel(page, 'AI models: what is installed');
  const segRow = () => page.locator('#modelRows .mrow[data-id="seg"]').innerText().catch(() => '');
  await F.openPanel(page, '4. AI auto-detect surfaces');
  await loadPicture(page, 'house.png', BLOCKS.map(([name, ...box]) => [COLOURS[name], ...box]));

  assert.match(await detect(page), /^Found 8 surfaces \(.*\) on the GPU\./);
  assert.match(await C.logText(page), /AI model b0 ready on backend=webgpu/);
  await C.until('the model list', segRow, (s) => s.includes('Last ran on: WebGPU ('));

  network = colourModel({ constant: true });
  await page.evaluate(() => Glimmerkin.seg.release());
  const before = await showText(page);
  assert.match(await detect(page), /blank answer for this photo/);
  assert.strictEqual(await showText(page), before);
  const log = await C.logText(page);
  assert.match(log, /WARN GPU result looks blank, redoing on CPU.*AI model b0 ready on backend=wasm/s);
  await C.until('the model list', segRow, (s) => s.includes('Last ran on: CPU (WASM)'));

  network = colourModel();
  await page.evaluate(() => Glimmerkin.seg.release());
  assert.match(await detect(page), /^Found 8 surfaces \(.*\) on the CPU\./, 'the CPU is kept after a blank GPU answer');
});

test('a tap whose network answers after another project was opened adds nothing to it', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await C.openControl(browser, host);
  await page.evaluate(() => { const b = document.getElementById('pvPause'); if (!b.checked) b.click(); });
  // The first AI tap loads the surface model; it is handed over only once the test says so.
  let release;
  const held = new Promise((ok) => { release = ok; });
  let asked = false;
  await page.route('**/models/seg-b0.onnx', async (route) => {
    asked = true;
    await held;
    return route.fulfill({ status: 200, contentType: 'application/octet-stream', body: colourModel() });
  });
  await F.openPanel(page, '4. AI auto-detect surfaces');
  await loadPicture(page, 'house.png', BLOCKS.map(([name, ...box]) => [COLOURS[name], ...box]));
  await page.click('#tapAI');
  const [x, y] = await C.overlayPoint(page, 560 / 768, 272 / 576);
  await page.mouse.click(x, y);
  await C.until('the model request', () => asked, (v) => v, 120000);
  // Meanwhile the user opens the demo room.
  await page.click('#demoRoom');
  await C.until('the demo room', () => C.logText(page), (l) => /Demo room loaded/.test(l));
  const room = await C.surfaceNames(page);
  release();
  const said = await C.until('the tap result', () => page.textContent('#tapInfo'), (s) => /^Added|changed|failed|Nothing/.test(s), 90000);
  assert.strictEqual(said, 'The picture changed while the tap was being worked out; nothing was added.');
  assert.deepStrictEqual(await C.surfaceNames(page), room);
});
