// The scene composer, its pictures and the room kit against the real program in headless Chromium: the built-in
// pictures arrive gzip-encoded and draw as bold shapes on black; the builder's show for the demo house plays on the
// projector page; a downloaded pack merges; a Gemini stand-in (answering the bridge routes) gives Gemini scenes from
// a fenced, cut-off plan, and a slow answer after another project was opened is dropped; the room kit's files read
// back with real decoders and a second kit in the same minute leaves the first intact.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const PACK = path.join(rig.ROOT, 'web', 'pack');
const INDEX = JSON.parse(fs.readFileSync(path.join(PACK, 'index.json'), 'utf8'));

function rawGet(host, p) {
  return new Promise((ok, fail) => {
    http.get(host.base + p, { headers: { 'Accept-Encoding': 'gzip, deflate, br' } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => ok({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', fail);
  });
}

// The control window with its preview paused; clicks wait long, as every test shares two cores with a software
// renderer.
async function openControl(browser, host) {
  const page = await C.openControl(browser, host);
  page.setDefaultTimeout(120000);
  await page.check('#pvPause');
  return page;
}

const aiOut = (page) => page.$eval('#aiOut', (e) => e.textContent);
const sceneNames = (page) => page.evaluate(() => Glimmerkin.app.proj().scenes.map((s) => s.name));

test('the 95 built-in pictures arrive gzip-encoded and draw as bright shapes on black, none a near-twin', async (t) => {
  const host = await F.startIn(t);
  for (const it of INDEX.items) {
    const r = await rawGet(host, '/pack/' + it.file);
    assert.strictEqual(r.status, 200, it.file);
    assert.strictEqual(r.headers['content-encoding'], 'gzip', it.file);
    assert.match(r.headers['content-type'], /^image\/svg\+xml/, it.file);
    assert.ok(r.body.equals(fs.readFileSync(path.join(PACK, it.file + '.gz'))), it.file);
  }
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(host.base + '/pack/index.json');
  const stats = await page.evaluate(async (items) => {
    const N = 48;
    const out = [];
    for (const it of items) {
      const img = new Image();
      img.src = '/pack/' + it.file;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = N;
      c.height = N;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(img, 0, 0, N, N);
      const d = g.getImageData(0, 0, N, N).data;
      let lit = 0, corner = 0;
      const thumb = [];
      for (let y = 0; y < N; y++) {
        for (let x = 0; x < N; x++) {
          const i = (y * N + x) * 4;
          const v = Math.max(d[i], d[i + 1], d[i + 2]);
          if (v > 60) lit++;
          if ((x < 2 || x >= N - 2) && (y < 2 || y >= N - 2)) corner = Math.max(corner, v);
          thumb.push(d[i], d[i + 1], d[i + 2]);
        }
      }
      out.push({ id: it.id, w: img.naturalWidth, h: img.naturalHeight, lit: lit / (N * N), corner, thumb });
    }
    return out;
  }, INDEX.items);
  const faults = [];
  for (const s of stats) {
    if (!(s.w >= 700 && s.h >= 700)) faults.push(s.id + ' size ' + s.w + 'x' + s.h);
    if (s.corner > 20) faults.push(s.id + ': corner brightness ' + s.corner);
    if (!(s.lit >= 0.02 && s.lit <= 0.6)) faults.push(s.id + ': lit share ' + s.lit.toFixed(3));
  }
  assert.deepStrictEqual(faults, []);
  // Mean difference per colour channel of the 48 x 48 thumbnails: a pair below 4 (of 255) looks the same from the street.
  const pairs = [];
  for (let a = 0; a < stats.length; a++) {
    for (let b = a + 1; b < stats.length; b++) {
      let sum = 0;
      for (let i = 0; i < stats[a].thumb.length; i++) sum += Math.abs(stats[a].thumb[i] - stats[b].thumb[i]);
      pairs.push([Math.round((sum / stats[a].thumb.length) * 100) / 100, stats[a].id, stats[b].id]);
    }
  }
  pairs.sort((x, y) => x[0] - y[0]);
  assert.deepStrictEqual(pairs.filter((p) => p[0] <= 4), [], 'near-twins; closest: ' + JSON.stringify(pairs.slice(0, 4)));
});

test('the builder: the demo house show plays on the projector, Another take, one undo step', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await openControl(browser, host);
  await C.until('the pictures', () => C.logText(page), (l) => l.includes('Pictures: 95 built-in drawn loaded'));
  await F.openPanel(page, 'AI scene builder');
  const before = await sceneNames(page);

  await page.click('#aiBuild');
  assert.strictEqual(await aiOut(page), 'Type a description first.');
  await page.getByRole('button', { name: 'Zombie slime' }).click();
  assert.strictEqual(await page.inputValue('#aiPrompt'), 'toxic green zombie slime with blood, bats and a full moon');
  await page.fill('#aiCount', '2');
  await page.click('#aiReplace');
  await C.until('the result line', () => aiOut(page), (t) => t.startsWith('Built'));
  assert.strictEqual(await aiOut(page), 'Built 4 scene(s) with the built-in house composer (offline). Click a scene to ' +
    'see it in the preview; tweak any surface by hand.');
  const names = await sceneNames(page);
  assert.deepStrictEqual(names, ['toxic green zombie - Opening', 'toxic green zombie - Build-up',
    'Living house (windows watch, door bites)', 'SCARE (plays when motion is seen)']);
  assert.ok((await C.logText(page)).includes('AI scenes: 4 via built-in house composer (offline) for "toxic green zombie slime'));
  const first = await page.evaluate(() => JSON.stringify(Glimmerkin.app.proj().scenes.slice(0, 2).map((s) => s.assign)));
  assert.match(first, /"\/pack\/[a-z0-9-]+\.svg"/, 'pack pictures in the show');
  await page.click('#undo');
  assert.deepStrictEqual(await sceneNames(page), before, 'Replace all is one undo step');
  await page.click('#redo');
  assert.deepStrictEqual(await sceneNames(page), names);

  // The projector plays the first scene: its pictures and effects light the surfaces.
  const out = await C.openProjector(browser, host, { width: 640, height: 360 });
  await page.evaluate(() => Glimmerkin.app.pin(0));
  const lit = async () => {
    const spots = [[0.32, 0.58], [0.66, 0.58], [0.5, 0.31], [0.49, 0.76], [0.88, 0.75], [0.1, 0.62], [0.5, 0.7]];
    let n = 0;
    for (const [x, y] of spots) if (C.bright(await C.projectorPixel(out, x, y)) > 40) n++;
    return n;
  };
  await C.until('the show on the projector', lit, (n) => n >= 3, 60000);
  await out.close();

  // Another take puts a different variation in place of the last take, and says which take it is; Undo brings the
  // take before back in one step. A scene of the user's own stays where it is.
  const looksOf = () => page.evaluate(() => JSON.stringify(Glimmerkin.app.proj().scenes.slice(0, 2).map((s) =>
    Object.values(s.assign).map((l) => l.id || l.src && l.src.url))));
  const take1 = await looksOf();
  await page.click('#addScene');
  const withMine = await sceneNames(page);
  assert.strictEqual(withMine.length, 5);
  const takes = [
    [2, 'Take 2: built 4 scene(s) in place of take 1 (Undo brings take 1 back) with the built-in house composer ' +
      '(offline). Click a scene to see it in the preview; tweak any surface by hand.'],
    [3, 'Take 3: built 4 scene(s) in place of take 2 (Undo brings take 2 back) with the built-in house composer ' +
      '(offline). Click a scene to see it in the preview; tweak any surface by hand.'],
  ];
  for (const [n, line] of takes) {
    await page.click('#aiAgain');
    await C.until('take ' + n, () => aiOut(page), (t) => t.startsWith('Take ' + n + ':'));
    assert.strictEqual(await aiOut(page), line);
    const now = await sceneNames(page);
    assert.strictEqual(now.length, 5, 'take ' + n + ' replaced the last take: ' + JSON.stringify(now));
    assert.strictEqual(now[4], withMine[4], 'the scene added by hand stays last');
  }
  assert.notStrictEqual(await looksOf(), take1, 'another take is another variation');
  await page.click('#undo');
  await page.click('#undo');
  assert.deepStrictEqual(await sceneNames(page), withMine);
  assert.strictEqual(await looksOf(), take1, 'two undo steps bring take 1 back');
});

test('keep my look, the room moods and the demo room use the composer', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await openControl(browser, host);
  await F.openPanel(page, 'AI scene builder');
  await F.selectSurface(page, 'Garage door');
  const mine = { type: 'media', src: { kind: 'image', url: '/media/garage.png' }, fit: 'cover', anim: 0 };
  await page.evaluate((look) => {
    const A = Glimmerkin.app, p = A.proj();
    p.scenes[0].assign[A.selected().id] = look;
    A.changed('look');
  }, mine);
  await page.check('#aiKeep');
  assert.strictEqual(await page.$eval('#aiKeepName', (e) => e.textContent), '"Garage door"');
  await page.fill('#aiPrompt', 'spooky ghosts and fog');
  await page.click('#aiReplace');
  await C.until('the result line', () => aiOut(page), (t) => t.startsWith('Built'));
  const garageLooks = await page.evaluate(() => {
    const p = Glimmerkin.app.proj();
    const g = p.surfaces.find((s) => s.name === 'Garage door');
    return p.scenes.map((s) => s.assign[g.id]);
  });
  for (const l of garageLooks) assert.deepStrictEqual(l, mine);

  await page.click('#demoRoom');
  await C.until('the demo room', () => C.logText(page), (l) => l.includes('Demo room loaded'));
  assert.ok(!(await C.logText(page)).includes('WARN room compose'));
  // "fog" makes the prompt calm, hence the calm endings.
  assert.deepStrictEqual(await sceneNames(page), ['spooky haunted room - Slow burn', 'spooky haunted room - Drift',
    'spooky haunted room - Glow', 'Haunted room (portraits watch you)', 'SCARE (plays when motion is seen)']);
  await page.click('#mdXmas');
  await C.until('the mood', () => C.logText(page), (l) => l.includes('Room mood: cozy christmas'));
  const xmas = await sceneNames(page);
  assert.strictEqual(xmas.length, 4);
  assert.strictEqual(xmas[3], 'Cozy room (frames glow, fireplace warm)');
  await page.click('#undo');
  assert.strictEqual((await sceneNames(page))[3], 'Haunted room (portraits watch you)', 'one undo step');
  // The demo room opens as a loaded project: its history starts at the composed scenes, never at what was open
  // before it.
  await page.click('#undo');
  assert.deepStrictEqual(await sceneNames(page), ['spooky haunted room - Slow burn', 'spooky haunted room - Drift',
    'spooky haunted room - Glow', 'Haunted room (portraits watch you)', 'SCARE (plays when motion is seen)'],
    'undo stops at the loaded demo room');
  // The room chips replace the house chips.
  assert.ok(await page.getByRole('button', { name: 'Haunted portraits' }).isVisible());
});

test('a downloaded pack merges; a Gemini stand-in plans from a fenced, cut-off answer; a late answer is dropped', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 900, height: 640 } });
  await page.addInitScript(rig.allPanels);
  // A pack folder of the test's own, served where the host serves installed packs, and the bridge routes of a
  // Gemini key holder.
  const packDir = fs.mkdtempSync(path.join(host.dir, 'made-pack-'));
  fs.writeFileSync(path.join(packDir, 'index.json'), JSON.stringify({ v: 1, items: [
    { id: 'test-ghost-photo', name: 'Test ghost', file: 'ghost.svg', cls: ['window', 'door'], fit: 'cover', anim: 1 },
    { id: 'pumpkin-tri-orange', name: 'Clash', file: 'x.svg', cls: ['window'], fit: 'cover', anim: 0 },
  ] }));
  await page.route('**/api/packs/list', (r) => r.fulfill({ json: { installed: ['made'], available: 2 } }));
  await page.route('**/packs/made/**', (r) => r.fulfill({ path: path.join(packDir, path.basename(new URL(r.request().url()).pathname)) }));
  await page.route('**/api/settings', (r) => r.fulfill({ json: { ok: true, keySet: true, keyTail: 'abcd', model: '', imageModel: '' } }));
  let plan = null;
  let hold = null;
  let asked = 0;
  await page.route('**/api/gemini/generate', async (r) => {
    asked++;
    if (hold) await hold.promise;
    await r.fulfill({ json: { ok: true, model: 'stand-in-flash', text: plan(JSON.parse(r.request().postData())) } });
  });
  page.setDefaultTimeout(120000);
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.check('#pvPause');
  await C.until('the merged pictures', () => C.logText(page), (l) => l.includes('Pictures: 95 built-in drawn + 1 downloaded photos loaded'));
  assert.ok((await C.logText(page)).includes('WARN pack made: picture 2 skipped (the id "pumpkin-tri-orange" is already loaded)'));

  await F.openPanel(page, 'AI scene builder');
  plan = (body) => {
    const surfaces = JSON.parse(body.user.split('\n')[4]);
    const all = (id) => Object.fromEntries(surfaces.map((s) => [s.id, { id, c1: '#00ff00', speed: 1.2 }]));
    const scenes = [{ name: 'Green fire', duration: 15, assign: all('fx:fire') },
      { name: 'Fog <b>bold</b>', duration: 'soon', assign: Object.assign(all('fx:fog'), { [surfaces[0].id]: { id: 'fx:nope' } }) },
      { name: 'Cut', assign: all('fx:toxic') }];
    // Cut off in the third scene, just after its first complete look.
    const text = '```json\n' + JSON.stringify({ scenes }, null, 1);
    return text.slice(0, text.indexOf('}', text.indexOf('"Cut"')) + 1) + ',\n "' + surfaces[1].id + '": {"id": "fx:fi';
  };
  await page.fill('#aiPrompt', 'spooky green fire');
  await page.click('#aiReplace');
  await C.until('the Gemini result', () => aiOut(page), (t) => t.startsWith('Built'));
  const out = await aiOut(page);
  const fills = /^Built 4 scene\(s\) with the Gemini \(stand-in-flash\)\. (\d+) item\(s\) used an unknown effect and were replaced by the built-in composer\. Click/.exec(out);
  assert.ok(fills, out);
  // One unknown effect in scene 2, and every surface but the first left out of the cut-off scene 3.
  const count = await page.evaluate(() => Glimmerkin.app.proj().surfaces.length);
  assert.strictEqual(Number(fills[1]), 1 + (count - 1));
  const names = await sceneNames(page);
  assert.deepStrictEqual(names, ['Green fire', 'Fog <b>bold</b>', 'Cut', 'SCARE (plays when motion is seen)']);
  const shown = await page.evaluate(() => ({ html: document.body.innerHTML, text: document.body.textContent }));
  assert.ok(shown.text.includes('Fog <b>bold</b>'), 'plan names are shown');
  assert.ok(!shown.html.includes('<b>bold</b>'), 'plan names are shown as text, never markup');
  const durations = await page.evaluate(() => Glimmerkin.app.proj().scenes.map((s) => s.duration));
  assert.deepStrictEqual(durations, [15, 20, 20, 8]);

  // A slow answer: presses meanwhile are ignored, and after the demo room replaced the surfaces it is dropped.
  let release;
  hold = { promise: new Promise((ok) => { release = ok; }) };
  asked = 0;
  await page.click('#aiBuild');
  await C.until('the question', () => aiOut(page), (t) => t === 'Asking Gemini...');
  await page.click('#aiBuild');
  await page.click('#aiReplace');
  await page.click('#demoRoom');
  await C.until('the demo room', () => C.logText(page), (l) => l.includes('Demo room loaded'));
  const room = await sceneNames(page);
  release();
  await C.until('the dropped answer', () => aiOut(page), (t) => t.startsWith('The surfaces changed'));
  assert.strictEqual(asked, 1, 'presses during the build were ignored');
  assert.deepStrictEqual(await sceneNames(page), room);
  assert.ok((await C.logText(page)).includes('WARN AI scenes dropped'));

  // Without the routes (no key) the house composer builds, and says so.
  await page.unroute('**/api/settings');
  await page.fill('#aiPrompt', 'spooky ghosts');
  await page.click('#aiBuild');
  await C.until('the offline result', () => aiOut(page), (t) => t.includes('built-in house composer (offline)'));
});

test('room kit: three files that real decoders read, the prompt as described, a second kit beside the first', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await openControl(browser, host);
  await page.click('#demoRoom');
  await C.until('the demo room', () => C.logText(page), (l) => l.includes('Demo room loaded'));
  await F.openPanel(page, 'Extra AI tools');
  await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 4000;
    c.height = 6000;
    const g = c.getContext('2d');
    g.fillStyle = '#3a3340';
    g.fillRect(0, 0, 4000, 6000);
    Glimmerkin.app.state.picture = c;
    Glimmerkin.kit.setClock(() => new Date(2026, 9, 31, 21, 5));
  });
  await page.fill('#kitTheme', '  cozy Christmas ');
  await page.click('#kitBtn');
  await C.until('the kit', () => page.$eval('#kitOut', (e) => e.textContent), (t) => t.startsWith('Saved') || t.startsWith('Could'));
  const said = await page.$eval('#kitOut', (e) => e.textContent);
  assert.match(said, /^Saved 3 files \(8 surfaces\) to the exports folder, and the prompt is copied to your clipboard\./);
  const exp = path.join(host.dir, 'exports');
  const names = ['room-annotated-20261031-2105.png', 'room-clean-20261031-2105.jpg', 'gemini-prompt-20261031-2105.txt'];
  for (const n of names) assert.ok(said.includes(path.join(exp, n)), n);
  const read = (n) => fs.readFileSync(path.join(exp, n));
  const dims = await page.evaluate(async (files) => {
    const out = [];
    for (const [type, b64] of files) {
      const img = new Image();
      img.src = 'data:' + type + ';base64,' + b64;
      await img.decode();
      out.push([img.naturalWidth, img.naturalHeight]);
    }
    return out;
  }, [['image/png', read(names[0]).toString('base64')], ['image/jpeg', read(names[1]).toString('base64')]]);
  assert.deepStrictEqual(dims, [[1600, 2400], [1600, 2400]]);
  const described = await page.evaluate(() => Glimmerkin.kit.describe(Glimmerkin.app.proj(), 'cozy Christmas').text);
  assert.strictEqual(read(names[2]).toString('utf8'), described);
  assert.ok((await C.logText(page)).includes('Room kit saved: ' + path.join(exp, names[0])));

  const firstBytes = names.map(read);
  await page.click('#kitBtn');
  await C.until('the second kit', () => page.$eval('#kitOut', (e) => e.textContent), (t) => t.includes('-2.png'));
  const second = names.map((n) => n.replace(/(\.\w+)$/, '-2$1'));
  for (const n of second) assert.ok(fs.existsSync(path.join(exp, n)), n);
  names.forEach((n, i) => assert.ok(read(n).equals(firstBytes[i]), n + ' left intact'));

  // A browser that refuses the clipboard: the line says where the prompt is instead of promising a paste.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.click('#kitBtn');
  const refused = await C.until('the third kit', () => page.$eval('#kitOut', (e) => e.textContent), (t) => t.includes('-3.png'));
  assert.match(refused, /^Saved 3 files \(8 surfaces\) to the exports folder, but the clipboard was not available: copy the prompt from the text file among them\. In Gemini/);
});
