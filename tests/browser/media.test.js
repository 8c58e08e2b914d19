// Pictures and media against the real program, driven as a person would: files dropped on the window, a picture and
// a short video put on surfaces and drawn by the projector page, a large upload with its progress and one the
// program refuses, and the house picture from a file.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const MiB = 1048576;

test('media: drop, list, put on surfaces, see it on the projector, large uploads', async (t) => {
  // Every store route takes at most 40 MiB here, so a 48 MiB upload is refused by the program itself.
  const host = await F.startIn(t, { env: { GLIMMERKIN_TEST_BODY_LIMIT: String(40 * MiB) } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const panel = await F.openPanel(page, '9. Your own videos and pictures');

  await t.test('dropped files are added; other files are counted as skipped; capitals in the extension are fine', async () => {
    assert.strictEqual(await page.textContent('#mediaInfo'), 'No files yet.');
    await F.dropFiles(page, [
      { name: 'red.png', type: 'image/png', data: await F.png(page, 64, 64, '#ff0000') },
      { name: 'notes.txt', type: 'text/plain', data: Buffer.from('not a picture') },
      { name: 'SHOUT.PNG', type: 'image/png', data: await F.png(page, 8, 8, '#00ff00') },
      { name: 'blue.webm', type: 'video/webm', data: await F.webm(page, '#0000ff', 1500) },
    ], '#tl');
    const info = await C.until('the media line', () => page.textContent('#mediaInfo'), (s) => /^Dropped/.test(s));
    assert.strictEqual(info, 'Dropped: 3 added, 1 skipped (not an image/video/audio file). 3 file(s): SHOUT.PNG, ' +
      'blue.webm, red.png');
    const log = await C.logText(page);
    for (const n of ['red.png', 'SHOUT.PNG', 'blue.webm']) assert.match(log, new RegExp('Added \\(drag and drop\\) ' + n.replace('.', '\\.')));
    const listed = await F.getJSON(host, '/api/media');
    assert.deepStrictEqual(listed.map((m) => [m.name, m.kind]), [['SHOUT.PNG', 'image'], ['blue.webm', 'video'], ['red.png', 'image']]);
    assert.deepStrictEqual(await panel.locator('.mrow .sname').allTextContents(), ['SHOUT.PNG', 'blue.webm', 'red.png']);
    await rig.screenshot(page, 'media-dropped');
  });

  await t.test('a picture and a video put on two doors are drawn there by the projector page', async () => {
    const out = await C.openProjector(browser, host);
    t.after(() => out.close());
    await page.click('text=Pin on projector');
    const door = [0.49, 0.78], garage = [0.88, 0.78];
    await C.until('the projector to draw the show', () => C.projectorPixel(out, 0.5, 0.5), (px) => C.bright(px) > 0);

    await F.selectSurface(page, 'Front door');
    await panel.locator('.mrow', { hasText: 'red.png' }).locator('button').click();
    assert.match(await page.textContent('#status'), /"red\.png" is now on "Front door" in "Haunted house"/);
    await C.until('red on the front door', () => C.projectorPixel(out, ...door),
      (px) => px[0] > 120 && px[0] > 2 * px[1] && px[0] > 2 * px[2]);

    await F.selectSurface(page, 'Garage door');
    await panel.locator('.mrow', { hasText: 'blue.webm' }).locator('button').click();
    await C.until('the blue video on the garage door', () => C.projectorPixel(out, ...garage),
      (px) => px[2] > 120 && px[2] > 2 * px[0] && px[2] > 2 * px[1]);
    const look = await page.evaluate(() => Glimmerkin.app.editScene().assign[Glimmerkin.app.state.sel]);
    assert.deepStrictEqual(look, { type: 'media', src: { kind: 'video', url: '/media/blue.webm' }, fit: 'cover', anim: 0 });
    assert.strictEqual(await page.$eval('#lookSel', (s) => s.selectedOptions[0].textContent), 'blue.webm');
    await rig.screenshot(out, 'media-projector');
  });

  await t.test('without a selected surface the file is not put anywhere', async () => {
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.evaluate(() => Glimmerkin.app.select(null));
    await panel.locator('.mrow', { hasText: 'red.png' }).locator('button').click();
    assert.strictEqual(await page.textContent('#status'), 'Saved red.png. Select a surface to put it on.');
  });

  await t.test('"Add files..." shows the progress of a large upload; one the program refuses is reported', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-upload-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const small = path.join(dir, 'walk.mp4'), large = path.join(dir, 'huge.mp4');
    fs.writeFileSync(small, Buffer.alloc(30 * MiB, 7));
    fs.writeFileSync(large, Buffer.alloc(48 * MiB, 7));
    await page.evaluate(() => {
      self.__progress = [];
      new MutationObserver(() => self.__progress.push(document.getElementById('mediaProgress').textContent))
        .observe(document.getElementById('mediaProgress'), { childList: true, characterData: true, subtree: true });
    });
    await page.setInputFiles('#mediaFiles', [small, large]);
    await C.until('both uploads', () => C.logText(page), (l) => /Added walk\.mp4/.test(l) && /ERROR add huge\.mp4/.test(l), 60000);
    const seen = await page.evaluate(() => self.__progress);
    assert.ok(seen.some((s) => /^Uploading "walk\.mp4": \d+% \([\d.]+ of 30\.0 MB\)$/.test(s)), seen.join(' | '));
    assert.match(await C.logText(page), /ERROR add huge\.mp4: The upload is larger than the limit of .*; nothing was saved\./);
    const listed = await F.getJSON(host, '/api/media');
    assert.deepStrictEqual(listed.filter((m) => /\.mp4$/.test(m.name)).map((m) => [m.name, m.size]), [['walk.mp4', 30 * MiB]]);
    await C.until('the media line', () => page.textContent('#mediaInfo'), (s) => /^1 skipped .*4 file\(s\)/.test(s));
    assert.match(await page.textContent('#mediaProgress'), /^"huge\.mp4" was not added: The upload is larger than the limit of .*; nothing was saved\.$/);
  });
});

test('the house picture from a file', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const scene = () => page.evaluate(() => {
    const s = Glimmerkin.app.proj().scene;
    return Object.assign({}, s, { image: String(s.image).slice(0, 23) });
  });

  await t.test('a large photo is scaled to 2048 pixels on its longer side and replaces a webcam calibration', async () => {
    const pairs = [[[0.1, 0.1], [0.2, 0.2]], [[0.9, 0.1], [0.8, 0.2]], [[0.9, 0.9], [0.8, 0.8]], [[0.1, 0.9], [0.2, 0.8]]]
      .map(([c, p]) => ({ c, p }));
    // Stands in for a webcam calibration, which is made elsewhere.
    await page.evaluate((pairs) => {
      const p = Glimmerkin.app.proj();
      Object.assign(p.map, { mode: 'camera', pairs, rms: 1.2 });
      p.scene.lit = true;
    }, pairs);
    await page.setInputFiles('#photoFile', { name: 'house.png', mimeType: 'image/png', buffer: await F.png(page, 3000, 1500, '#806040') });
    await C.until('the picture line', () => page.textContent('#picInfo'), (s) => s === 'Picture: 2048 x 1024 (photo)');
    assert.deepStrictEqual(await scene(), { image: 'data:image/jpeg;base64,', w: 2048, h: 1024, source: 'photo' });
    const map = await page.evaluate(() => Glimmerkin.app.proj().map);
    assert.strictEqual(map.mode, 'manual');
    assert.deepStrictEqual(map.pairs, pairs);
    assert.match(await C.logText(page), /Photo loaded: switched to manual alignment \(photo is not from the webcam\)/);
    const saved = await C.until('the working copy with the picture', () => {
      try { return JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8')).scene; } catch { return null; }
    }, (s) => s && s.w === 2048, 15000);
    assert.match(saved.image, /^data:image\/jpeg;base64,/);
    // The stored picture really is 2048 x 1024.
    const size = await page.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, saved.image);
    assert.deepStrictEqual(size, [2048, 1024]);
    await rig.screenshot(page, 'picture-loaded');
  });

  await t.test('a small photo is not enlarged; a file that is not a picture changes nothing', async () => {
    await page.setInputFiles('#photoFile', { name: 'small.png', mimeType: 'image/png', buffer: await F.png(page, 800, 600, '#406080') });
    await C.until('the picture line', () => page.textContent('#picInfo'), (s) => s === 'Picture: 800 x 600 (photo)');
    await page.setInputFiles('#photoFile', { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('no picture here') });
    await C.until('the refusal', () => page.textContent('#status'), (s) => s === '"broken.png" could not be read as a picture.');
    assert.strictEqual(await page.textContent('#picInfo'), 'Picture: 800 x 600 (photo)');
    assert.match(await C.logText(page), /ERROR load photo: "broken\.png" could not be read as a picture\./);
  });
});
