// Auto-calibration through the real program: the control window's camera is the simulated camera of the test kit
// (tests/sim/camera-sim.js), which sees whatever pattern the projector page acknowledged drawing, warped through a
// known projector-to-camera mapping. After calibration a surface drawn on the camera picture must light the
// projector canvas where the simulated camera says it lands.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');
const PB = require('./playback.js');

const SIM = path.join(__dirname, '..', 'sim', 'camera-sim.js');
const SIZE = { width: 1280, height: 800 };
const SIGN = [[0.64, 0.64], [0.76, 0.64], [0.76, 0.76], [0.64, 0.76]];   // camera picture coordinates

function signShow() {
  const solid = (c) => ({ type: 'fx', id: 'fx:solid', c1: c, c2: c, speed: 1, inten: 1 });
  return {
    version: 1, name: 'Calibration test', created: 1,
    scene: { image: null, w: 640, h: 360, source: 'none' },
    map: { mode: 'identity' },
    surfaces: [{ id: 'sfsign', name: 'Sign', cls: 'wall', poly: SIGN, quad: SIGN, visible: true, cutouts: false,
      feather: 0, brightness: 1, opacity: 1, rev: 1 }],
    scenes: [{ id: 'sc1', name: 'Red', duration: 60, assign: { sfsign: solid('#ff0000') } }],
    playlist: { auto: true, crossfade: 0, index: 0 },
  };
}

// Runs in the control page before its scripts: the simulated camera stands in for the webcam. It is fed the
// pattern the projector acknowledged (so an unacknowledged pattern never reaches the camera); a cleared pattern
// goes dark at once.
function simCamera() {
  const sim = self.CameraSim.create({ camW: 640, camH: 360, k1: 0.005, lag: 1, noise: 1.5 });
  self.__sim = sim;
  self.__patterns = [];
  const md = navigator.mediaDevices || {};
  let cam = null;
  md.getUserMedia = async () => {
    if (!cam) cam = sim.canvasStream(20);
    return cam.stream;
  };
  md.enumerateDevices = async () => [{ kind: 'videoinput', deviceId: 'sim', label: 'Simulated camera' }];
  const hook = () => {
    if (!(self.Glimmerkin && Glimmerkin.net)) { setTimeout(hook, 50); return; }
    const sent = new Map();
    Glimmerkin.net.sub('out', (type, data) => {
      if (type !== 'pattern') return;
      self.__patterns.push({ t: Date.now(), p: data });
      if (data && Number.isFinite(data.seq)) sent.set(data.seq, data);
      else sim.show(null);
    });
    Glimmerkin.net.sub('ctl', (type, data) => {
      if (type === 'ack' && data && sent.has(data.seq)) sim.show(sent.get(data.seq));
    });
  };
  hook();
}

async function open(t, browser) {
  const { host, page, out } = await PB.open(t, browser, { 'projects/_autosave.json': JSON.stringify(signShow()) },
    { init: [{ path: SIM }, simCamera] });
  await C.until('the projector hello', () => page.evaluate(() => !!Glimmerkin.projectorWindow.hello()), (v) => v);
  const panel = await F.openPanel(page, '3. Line up with the projector');
  await F.openPanel(page, '2. Picture of the house');
  await page.fill('#settleSec', '0');
  await page.click('#camStart2');
  await C.until('the webcam', () => page.$eval('#camInfo', (e) => e.textContent), (s) => /^Webcam running 640x360$/.test(s));
  await panel.getByLabel('Multi-pass (corners, edges, self-check)').uncheck();
  return { host, page, out, panel };
}

const readWork = (host) => JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8'));

const isRed = (px) => px[0] > 150 && px[1] < 80 && px[2] < 80;

test('auto-calibration lights a surface at its true place on the projector and shows the residuals', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out, panel } = await open(t, browser);
  // Before: the identity mapping draws the sign where it sits in the picture, which is not where it lands.
  const truth = await page.evaluate((sign) => {
    const c = [(sign[0][0] + sign[2][0]) / 2, (sign[0][1] + sign[2][1]) / 2];
    return self.__sim.projOf(c);
  }, SIGN);
  assert.ok(Math.abs(truth[0] - 0.7) > 0.1, 'the test needs the true place away from the picture place');

  await panel.getByRole('button', { name: 'Auto-calibrate with webcam' }).click();
  await C.until('the calibration', () => page.$eval('#calInfo', (e) => e.textContent),
    (s) => /^Calibrated\. \d+ of 12 dots matched, error \d+\.\d projector pixels\.$/.test(s) || /failed|Stopped|ERROR/.test(s),
    120000);
  assert.match(await page.$eval('#calInfo', (e) => e.textContent), /^Calibrated\./);
  const log = await C.logText(page);
  assert.match(log, /Room picture taken with a bright projector background\./);
  assert.match(log, /Calibration OK: \d+\/\d+ inliers/);
  assert.match(log, /Orientation self-test: camera sees the projector not mirrored/);
  assert.match(await page.$eval('#calDots', (e) => e.textContent), /^Dots seen 12\/12, kept 12, rejected 0\./);
  // Every pattern the camera was given had been acknowledged by the projector first.
  const map = await page.evaluate(() => Glimmerkin.app.state.project.map);
  assert.equal(map.mode, 'camera');
  assert.equal(map.pairs.length, 12);

  await C.until('the sign at its true place', () => C.projectorPixel(out, truth[0], truth[1]), isRed, 15000);
  // Beside the sign's true footprint, where the uncalibrated mapping drew it, stays dark.
  const outside = await C.projectorPixel(out, truth[0] - 0.16, truth[1]);
  assert.ok(!isRed(outside), 'lit beside the sign: ' + outside);

  // The residual picture: shown, with green arrows for dots that landed within 3 px.
  const green = await page.$eval('#calResid', (c) => {
    if (c.hidden) return -1;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 150 && d[i] < 120 && d[i + 2] < 120) n++;
    return n;
  });
  assert.ok(green > 50, 'green residual marks: ' + green);
  // Kept with the test results for a person to look at.
  const fs = require('node:fs');
  fs.mkdirSync(rig.RESULTS, { recursive: true });
  await page.locator('#calResid').screenshot({ path: path.join(rig.RESULTS, 'calib-residuals.png') });
  const hist = await page.$$eval('#alignList .alignRow span', (rows) => rows.map((r) => r.textContent));
  assert.match(hist[0], / - Auto-calibrated, 12 dots \(\d+\.\d px\)$/);

  // The sign gets its own mapping from 9 dots inside it, and still lands at its true place.
  await F.selectSurface(page, 'Sign');
  await panel.getByRole('button', { name: 'Calibrate this surface' }).click();
  await C.until('the surface calibration', () => page.$eval('#surfCal', (e) => e.textContent),
    (s) => /^Sign has its own mapping now \(\d+ dots, error \d+\.\d px\)\.$/.test(s) || /Not enough|first/.test(s), 90000);
  assert.match(await page.$eval('#surfCal', (e) => e.textContent), /^Sign has its own mapping now/);
  const cal = await page.evaluate(() => Glimmerkin.app.selected().cal);
  assert.ok(cal.pairs.length >= 5);
  await C.until('the sign at its true place', () => C.projectorPixel(out, truth[0], truth[1]), isRed, 15000);
  assert.deepEqual(page.errors, []);
});

test('STOP ends a calibration within one step and leaves the mapping as it was', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, panel } = await open(t, browser);
  await panel.getByRole('button', { name: 'Auto-calibrate with webcam' }).click();
  await C.until('dot 3', () => C.logText(page).then(() => page.evaluate(() => self.__patterns.filter((x) => x.p &&
    x.p.kind === 'dots').length)), (n) => n >= 3, 60000);
  // "Use webcam picture" waits for the calibration: its white screen would spoil the dots being measured.
  const taken = await page.evaluate(async () => {
    const before = Glimmerkin.app.state.project.scene.image;
    return { ok: await Glimmerkin.align.useWebcamPicture(), same: Glimmerkin.app.state.project.scene.image === before };
  });
  assert.deepEqual(taken, { ok: false, same: true });
  const at = await page.evaluate(() => self.__patterns.length);
  await page.locator('#stopAuto').click();
  await C.until('the stop', () => page.$eval('#calInfo', (e) => e.textContent), (s) => s === 'Stopped by you', 20000);
  // The step under way may finish its pattern; no new one starts after that (the final clear excepted).
  const after = await page.evaluate((at) => self.__patterns.slice(at).filter((x) => x.p).length, at);
  assert.ok(after <= 1, after + ' patterns after STOP');
  const map = await page.evaluate(() => Glimmerkin.app.state.project.map);
  assert.equal(map.mode, 'identity');
  assert.equal(map.pairs.length, 0);
  assert.match(await C.logText(page), /ERROR calibration: Stopped by you/);
  assert.equal(await page.locator('#stopAuto').isHidden(), true);
});

test('a projector window of another size warns once, asks in the page, and saved alignments keep the newest 15', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const doc = signShow();
  const pairs = [];
  for (const [x, y] of [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9], [0.5, 0.5]]) pairs.push({ c: [x, y], p: [x, y] });
  doc.map = { mode: 'camera', pairs, rms: 1, projRes: [1920, 1080], calRes: [1920, 1080] };
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(doc) } });
  const page = await C.openControl(browser, host, SIZE);
  await page.check('#pvPause');
  const hello = (w, h) => page.evaluate(([w, h]) => Glimmerkin.net.pub('ctl', 'hello', { w, h }, true), [w, h]);

  await hello(1920, 1090);   // 0.9 %: no warning
  await C.until('the hello', () => C.logText(page), (s) => /Projector window connected 1920 x 1090/.test(s));
  assert.doesNotMatch(await C.logText(page), /WARN projector window is/);
  await hello(1920, 1100);   // 1.9 %: warns and asks
  const dialog = page.locator('.dlg');
  await dialog.waitFor({ timeout: 10000 });
  assert.match(await dialog.textContent(), /The projector window is 1920x1100 but your alignment was made at 1920x1080/);
  assert.match(await C.logText(page),
    /WARN projector window is 1920x1100 but the calibration was made at 1920x1080 \(0\.0% \/ 1\.9% different\)/);
  assert.match(await page.$eval('#sizeWarn', (e) => e.textContent), /^Window size changed: calibrated at 1920x1080, now 1920x1100\./);
  await dialog.getByRole('button', { name: 'Not now' }).click();
  await hello(1920, 1080);
  await C.until('the size back', () => C.logText(page),
    (s) => /Projector window is back to 1920x1080, matches the calibration\./.test(s));

  // Sixteen saved alignments keep the newest fifteen; restoring puts the stored map back.
  const kept = await page.evaluate(() => {
    for (let i = 1; i <= 16; i++) Glimmerkin.align.saveAlignment('A' + i);
    return Glimmerkin.app.state.project.alignHist.map((a) => a.label);
  });
  assert.equal(kept.length, 15);
  assert.equal(kept[0], 'A16');
  assert.equal(kept[14], 'A2');
  const restored = await page.evaluate(() => {
    const S = Glimmerkin.app.state;
    const id = S.project.alignHist[3].id;
    S.project.map.pairs = [];
    Glimmerkin.align.restoreAlignment(id);
    return { n: S.project.map.pairs.length, first: S.project.alignHist[0].label };
  });
  assert.deepEqual(restored, { n: 5, first: 'Before restoring A13' });

  // Manual alignment: the projector view with the picture under the show until "Finish alignment".
  const panel = await F.openPanel(page, '3. Line up with the projector');
  await panel.getByRole('button', { name: 'Manual photo alignment' }).click();
  assert.deepEqual(await page.evaluate(() => [Glimmerkin.app.state.project.map.mode, Glimmerkin.app.live().align,
    Glimmerkin.app.state.view]), ['manual', { opacity: 0.6 }, 'projector']);
  assert.match(await page.$eval('#calInfo', (e) => e.textContent), /^Drag the 4 yellow corners in the Projector view/);
  await panel.getByRole('button', { name: 'Finish alignment' }).click();
  assert.equal(await page.evaluate(() => Glimmerkin.app.live().align), null);
  assert.equal(await panel.getByRole('button', { name: 'Manual photo alignment' }).count(), 1);
});

test('a calibration still running when another project is opened changes nothing and says so', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const garden = Object.assign(signShow(), { name: 'Garden' });
  const { host, page } = await PB.open(t, browser, {
    'projects/_autosave.json': JSON.stringify(signShow()),
    'projects/Garden.json': JSON.stringify(garden),
  }, { init: [{ path: SIM }, simCamera] });
  await C.until('the projector hello', () => page.evaluate(() => !!Glimmerkin.projectorWindow.hello()), (v) => v);
  const panel = await F.openPanel(page, '3. Line up with the projector');
  await F.openPanel(page, '2. Picture of the house');
  await page.fill('#settleSec', '0');
  await page.click('#camStart2');
  await C.until('the webcam', () => page.$eval('#camInfo', (e) => e.textContent), (s) => /^Webcam running/.test(s));
  await panel.getByLabel('Multi-pass (corners, edges, self-check)').uncheck();
  await F.openPanel(page, '10. Project and log');
  await C.until('the project list', () => page.$$eval('#projSel option', (o) => o.map((x) => x.value)), (v) => v.includes('Garden'));

  await panel.getByRole('button', { name: 'Auto-calibrate with webcam' }).click();
  await C.until('dot 3', () => page.evaluate(() => self.__patterns.filter((x) => x.p && x.p.kind === 'dots').length),
    (n) => n >= 3, 60000);
  await page.selectOption('#projSel', 'Garden');
  await page.click('#projLoad');
  await C.until('the load', () => page.$eval('#projInfo', (e) => e.textContent), (s) => s === 'Loaded "Garden"');
  const said = await C.until('the end of the calibration', () => page.$eval('#calInfo', (e) => e.textContent),
    (s) => /^Calibrated|changed|failed|Stopped/.test(s), 150000);
  assert.equal(said, 'The project changed during the calibration; nothing was changed.');
  assert.match(await C.logText(page), /WARN calibration: The project changed during the calibration; nothing was changed\./);
  const open = await page.evaluate(() => ({ name: Glimmerkin.app.state.project.name, map: Glimmerkin.app.state.project.map }));
  assert.equal(open.name, 'Garden');
  assert.equal(open.map.mode, 'identity');
  // The working copy is Garden as loaded, without the other project's calibration.
  const disk = await C.until('the working copy', () => { try { return readWork(host); } catch { return null; } },
    (d) => d && d.name === 'Garden');
  assert.equal(disk.map.mode, 'identity');
});

test('a calibration saved by an older version is checked against the size it was made at', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const pairs = [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9], [0.5, 0.5]].map(([x, y]) => ({ c: [x, y], p: [x, y] }));
  const cases = [
    // The projector window now, and what the check must say. projRes is the size the older version last saw.
    { hello: [1280, 800], warn: /WARN projector window is 1280x800 but the calibration was made at 1920x1080 \(33\.3% \/ 25\.9% different\)/,
      box: /^Window size changed: calibrated at 1920x1080, now 1280x800\./, dialog: true },
    { hello: [1920, 1080], warn: null, box: /^$/, dialog: false },
  ];
  for (const c of cases) {
    const doc = signShow();
    doc.map = { mode: 'camera', pairs, rms: 1, projRes: [1920, 1080] };
    const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(doc) } });
    const page = await C.openControl(browser, host, SIZE);
    await page.check('#pvPause');
    await page.evaluate(([w, h]) => Glimmerkin.net.pub('ctl', 'hello', { w, h }, true), c.hello);
    const log = await C.until('the size check', () => C.logText(page), (s) => /assuming it was made at/.test(s));
    assert.match(log, /Calibration from an older version: assuming it was made at 1920x1080\./);
    assert.deepEqual(await page.evaluate(() => Glimmerkin.app.state.project.map.calRes), [1920, 1080]);
    if (c.warn) assert.match(log, c.warn);
    else assert.doesNotMatch(log, /WARN projector window is/);
    assert.match(await page.$eval('#sizeWarn', (e) => e.textContent), c.box);
    if (c.dialog) {
      const dialog = page.locator('.dlg');
      await dialog.waitFor({ timeout: 10000 });
      assert.match(await dialog.textContent(), /The projector window is 1280x800 but your alignment was made at 1920x1080/);
    }
    const saved = await C.until('the working copy', () => { try { return readWork(host).map.calRes; } catch { return null; } },
      (v) => Array.isArray(v));
    assert.deepEqual(saved, [1920, 1080]);
    await page.close();
  }
});

test('the phone link hands its picture to the camera rig and to the house picture', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(signShow()) } });
  const page = await C.openControl(browser, host, SIZE);
  await page.check('#pvPause');
  await F.openPanel(page, '2. Picture of the house');
  const info = () => page.$eval('#phoneInfo', (e) => e.textContent);

  // A phone link as its routes describe it: one photo arrives as frame 2.
  const jpeg = Buffer.from((await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = '#c84';
    g.fillRect(0, 0, 64, 48);
    return c.toDataURL('image/jpeg');
  })).split(',')[1], 'base64');
  let running = false;
  const urls = ['https://192.168.1.20:8443/p/abcdefghij'];
  await page.route('**/api/phone/**', (route) => {
    const p = new URL(route.request().url()).pathname;
    const status = (seq) => route.fulfill({ contentType: 'application/json',
      body: JSON.stringify({ ok: true, running, urls, seq, photo: true, age: 0.5, port: 8443 }) });
    if (p === '/api/phone/start') { running = true; return status(0); }
    if (p === '/api/phone/stop') { running = false; return status(2); }
    if (p === '/api/phone/status') return status(running ? 2 : 0);
    if (p === '/api/phone/frame') return route.fulfill({ contentType: 'image/jpeg', body: jpeg });
    return route.fulfill({ status: 404, body: 'not found\n' });
  });
  await page.getByRole('button', { name: 'Phone camera (Android/iPhone)' }).click();
  await C.until('the addresses', () => page.$eval('#phoneLinks', (e) => e.textContent),
    (s) => s.includes(urls[0]) && s.includes(urls[0] + '/remote'));
  // The host announces each phone picture on the hub; the test announces frame 2 as the link would.
  await page.evaluate(() => Glimmerkin.net.send('phoneFrame', { seq: 2, photo: true }));
  await C.until('the photo', info, (s) => s.startsWith('Phone connected: 64x48 photo (frame 2).'));
  await page.getByRole('button', { name: 'Use phone as camera' }).click();
  await C.until('the phone camera', () => C.logText(page),
    (s) => /Phone is now the camera for calibration\/motion\./.test(s) && /Camera started 64x48 \(phone stream\)/.test(s));
  await C.until('the camera note', info, (s) => s.endsWith('Phone is the camera.'));
  assert.equal(await page.evaluate(() => Glimmerkin.align.rig.live()), true);
  await page.getByRole('button', { name: 'Use phone picture' }).click();
  assert.match(await page.$eval('#picInfo', (e) => e.textContent), /^Picture: 64 x 48 \(phone\)$/);
  await page.getByRole('button', { name: 'Stop phone link' }).click();
  await C.until('the link off', info, (s) => s === 'Phone link is off.');
  assert.equal(await page.locator('#phoneCam').isDisabled(), true);
});

test('the wall-plane refit drops dots off the wall in depth, but never too many', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(signShow()) } });
  const page = await C.openControl(browser, host, SIZE);
  await page.check('#pvPause');
  // A 4 x 3 grid of pairs on a flat wall (depth 0.5 + 0.1 x), `off` of them on things 0.2 to 0.45 nearer.
  const refit = (off, shelf) => page.evaluate(({ off, shelf }) => {
    const S = Glimmerkin.app.state;
    const pairs = [];
    for (let j = 0; j < 3; j++) for (let i = 0; i < 4; i++) {
      const c = [0.15 + 0.23 * i, 0.2 + 0.3 * j];
      pairs.push({ c, p: [c[0] * 0.9 + 0.05, c[1] * 0.8 + 0.1] });
    }
    S.project.map = Object.assign(S.project.map, { mode: 'camera', pairs, rms: 1 });
    delete S.project.map.offPairs;
    const w = 100, h = 100, data = new Float32Array(w * h);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data[y * w + x] = 0.5 + 0.1 * (x / w);
    pairs.slice(0, off).forEach((q, k) => {
      const x = Math.round(q.c[0] * w - 0.5), y = Math.round(q.c[1] * h - 0.5);
      data[y * w + x] -= [0.3, 0.2, 0.45, 0.25, 0.4, 0.35][k];
    });
    const surfaces = shelf ? [{ cls: 'shelf', poly: [[0.8, 0.7], [0.9, 0.7], [0.9, 0.9], [0.8, 0.9]] }] : [];
    let s = 1;
    const rand = () => (s = (s * 16807) % 2147483647) / 2147483647;
    const done = Glimmerkin.align.refitWall(surfaces, { data, w, h }, rand);
    return { done, n: S.project.map.pairs.length, off: (S.project.map.offPairs || []).length };
  }, { off, shelf });

  assert.deepEqual(await refit(2, true), { done: true, n: 9, off: 3 });
  assert.match(await C.logText(page), /Calibration refit on the wall only: dropped 3 dots \((off the wall plane in depth, shelf|shelf, off the wall plane in depth)\), 9 kept, rms 1\.0 -> \d+\.\d px\./);
  assert.deepEqual(await refit(6, false), { done: false, n: 12, off: 0 });
  assert.match(await C.logText(page), /Calibration check: [56] of 12 dots look off the wall plane, which is too many to drop, kept all/);
  assert.deepEqual(await refit(0, false), { done: false, n: 12, off: 0 });
  assert.match(await C.logText(page), /Calibration check against the room: all dots are on the wall plane/);
});

// Runs in the control page before its scripts: each camera request takes the next behaviour from window.__gum
// ("hang" never answers, "busy" fails as a camera held by another program, "ok" gives a small canvas stream).
function scriptedCamera() {
  window.__gum = [];
  window.__asked = [];
  const md = navigator.mediaDevices || {};
  md.getUserMedia = (want) => {
    window.__asked.push(JSON.stringify(want.video));
    const next = window.__gum.shift() || 'busy';
    if (next === 'hang') return new Promise(() => {});
    // Answers after the 8 s a try is given: the stream is kept here so the test can see whether it was stopped.
    if (next === 'late') {
      return new Promise((ok) => setTimeout(() => {
        const c = document.createElement('canvas');
        c.getContext('2d').fillRect(0, 0, 10, 10);
        window.__late = c.captureStream(5);
        ok(window.__late);
      }, 9000));
    }
    if (next === 'busy') return Promise.reject(new DOMException('Could not start video source', 'NotReadableError'));
    const c = document.createElement('canvas');
    c.width = 160;
    c.height = 120;
    const g = c.getContext('2d');
    setInterval(() => { g.fillStyle = '#' + Math.floor(Math.random() * 0xfff).toString(16).padStart(3, '0'); g.fillRect(0, 0, 160, 120); }, 50);
    return Promise.resolve(c.captureStream(20));
  };
}

test('the camera start tries three requests, each with a time-out, and says what to do when all fail', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(signShow()) } });
  const ctx = await browser.newContext({ viewport: SIZE });
  t.after(() => ctx.close());
  await ctx.addInitScript(rig.allPanels);
  await ctx.addInitScript(scriptedCamera);
  const page = await ctx.newPage();
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.check('#pvPause');
  await F.openPanel(page, '2. Picture of the house');
  const info = () => page.$eval('#camInfo', (e) => e.textContent);

  await page.evaluate(() => { window.__gum = ['hang', 'busy', 'ok']; });
  await page.click('#camStart2');
  await C.until('the camera', info, (s) => s === 'Webcam running 160x120', 30000);
  const log = await C.logText(page);
  assert.match(log, /WARN camera try 1 of 3 failed: Error Timeout starting video source/);
  assert.match(log, /WARN camera try 2 of 3 failed: NotReadableError Could not start video source/);
  assert.match(log, /Camera started with a simpler request \(try 3\)/);
  assert.match(log, /Camera started 160x120 \(/);
  const asked = await page.evaluate(() => window.__asked);
  assert.deepEqual(asked.slice(0, 2).map((a) => JSON.parse(a).width), [{ ideal: 1920 }, { ideal: 1280 }]);
  assert.equal(await page.$eval('#camStart2', (b) => b.textContent), 'Restart webcam');

  await page.evaluate(() => { window.__gum = ['busy', 'busy', 'busy']; });
  await page.click('#camStart2');
  // A busy camera is an ordinary situation with its own next step, not an error to screenshot for support.
  await C.until('the sentence', info, (s) => s === 'The webcam is busy: another program (a video call, a camera app) ' +
    'is using it. Close that program, then press Start webcam. If it stays busy, unplug the webcam and plug it in again.');
  assert.match(await C.logText(page), /WARN webcam: The webcam is busy/);
  assert.match(await C.logText(page), /WARN camera try 3 of 3 failed: NotReadableError/);
});

test('a camera that answers after its try was given up is let go at once', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(signShow()) } });
  const ctx = await browser.newContext({ viewport: SIZE });
  t.after(() => ctx.close());
  await ctx.addInitScript(rig.allPanels);
  await ctx.addInitScript(scriptedCamera);
  const page = await ctx.newPage();
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.check('#pvPause');
  await F.openPanel(page, '2. Picture of the house');
  await page.evaluate(() => { window.__gum = ['late', 'ok']; });
  await page.click('#camStart2');
  await C.until('the camera', () => page.$eval('#camInfo', (e) => e.textContent), (s) => s === 'Webcam running 160x120', 30000);
  assert.match(await C.logText(page), /WARN camera try 1 of 3 failed: Error Timeout starting video source/);
  // The first request's stream arrives a second after its try was given up: nothing uses it, so it must end.
  const late = await C.until('the late stream', () => page.evaluate(() => (window.__late
    ? { ended: window.__late.getVideoTracks().every((tr) => tr.readyState === 'ended'), inUse: window.__late === Glimmerkin.align.rig.stream }
    : null)), (v) => v && v.ended, 20000);
  assert.equal(late.inUse, false);
  assert.equal(await page.evaluate(() => Glimmerkin.align.rig.live()), true, 'the camera in use keeps running');
});
