// The show library and scene packs against the real program, driven as a person would: the autosaved draft, Save
// show, Load / Add / delete, exporting a pack from the demo house and importing it into the demo room, and packs
// from outside whose looks must not reach anything but media files.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const HALLOWEEN = ['Haunted house', 'Lightning storm', 'Slime and fire', 'Ghost party'];
const SHOWS_SAVED = /Saved project _shows \(/;

const cardNames = async (page) => (await C.cardLabels(page)).map((c) => c.replace(/^\d+ /, ''));
const library = (host) => JSON.parse(fs.readFileSync(F.projectPath(host, '_shows'), 'utf8')).shows;
const showRows = (page) => page.$$eval('#showList .showrow .showtext', (r) => r.map((x) => x.textContent));

// The looks of one scene by surface name: {"Wall": "fx:fog", "Door 1": "media:/media/moon.png", ...}.
function looksByName(page, index) {
  return page.evaluate((i) => {
    const p = Glimmerkin.app.proj();
    const out = {};
    for (const s of p.surfaces) {
      const l = p.scenes[i].assign[s.id];
      if (l) out[s.name] = l.type === 'fx' ? l.id : l.type === 'media' ? 'media:' + l.src.url : l.type;
    }
    return out;
  }, index);
}

async function dialog(page, button) {
  const box = page.locator('.dlg');
  await box.waitFor();
  const text = await box.locator('p').textContent();
  await box.locator('button', { hasText: button }).click();
  await box.waitFor({ state: 'detached' });
  return text;
}

test('the show library: draft, Save show, Load, Add and delete', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  await F.openPanel(page, '10. Project and log');
  const today = await page.evaluate(() => {
    const d = new Date();
    return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
  });

  await t.test('the draft is saved by itself, and not again while nothing changes', async () => {
    await C.until('the draft', () => showRows(page), (r) => r.length === 1, 40000);
    assert.match((await showRows(page))[0], /^Draft: Demo house \(autosaved\) · 4 scene\(s\) · /);
    // The row is shown as the library is being written.
    await C.until('the stored draft', () => F.logCount(host, SHOWS_SAVED), (n) => n === 1);
    const saved = library(host);
    assert.strictEqual(saved.length, 1);
    assert.strictEqual(saved[0].draft, true);
    assert.match(saved[0].id, /^sh/);
    assert.deepStrictEqual(saved[0].pack.scenes.map((s) => s.name), HALLOWEEN);
    const writes = F.logCount(host, SHOWS_SAVED);
    await rig.sleep(22000);
    assert.strictEqual(F.logCount(host, SHOWS_SAVED), writes, 'the draft was rewritten without a change');
  });

  await t.test('a change that keeps the packed text just as long still updates the draft', async () => {
    await F.selectSurface(page, 'House wall');
    const before = JSON.stringify(library(host)[0].pack);
    const colour = page.locator('#props input[type=color]').first();
    const was = await colour.inputValue();
    const next = was === '#123456' ? '#654321' : '#123456';
    await colour.fill(next);
    const after = await C.until('the draft to follow', () => JSON.stringify(library(host)[0].pack),
      (p) => p.includes(next), 40000);
    assert.strictEqual(after.length, before.length, 'the test meant a change of the same length');
    assert.notStrictEqual(after, before);
  });

  await t.test('the draft is named after the project', async () => {
    await page.fill('#projName', 'Haunted cottage');
    await C.until('the draft name', () => library(host)[0].name, (n) => n === 'Haunted cottage (autosaved)', 40000);
  });

  await t.test('Save show puts the show first under its name and today\'s date', async () => {
    await page.fill('#showName', 'Spooky');
    await page.click('#saveShow');
    await C.until('the status', () => page.textContent('#status'), (s) => s === 'Show saved: Spooky ' + today);
    const rows = await showRows(page);
    assert.match(rows[0], new RegExp('^Spooky ' + today + ' · 4 scene\\(s\\)'));
    assert.match(rows[1], /^Draft: /);
    const saved = library(host);
    assert.strictEqual(saved[0].name, 'Spooky ' + today);
    assert.ok(!saved[0].draft);
  });

  await t.test('Load asks before replacing the scenes, and Ctrl+Z takes it back; Add appends', async () => {
    await page.click('#delAllScenes');
    await dialog(page, 'Delete all');
    assert.deepStrictEqual(await cardNames(page), ['Scene 1']);
    await page.locator('#showList .showrow', { hasText: 'Spooky' }).locator('button', { hasText: 'Load' }).click();
    const asked = await dialog(page, 'Replace');
    assert.strictEqual(asked, 'Replace your current scenes with "Spooky ' + today + '"? (Undo with Ctrl+Z)');
    assert.deepStrictEqual(await cardNames(page), HALLOWEEN);
    assert.match(await C.logText(page), /Loaded 4 scene\(s\) from a show, matched to your surfaces by type/);
    await C.until('the undo snapshot of the load', () => page.evaluate(() => Glimmerkin.app.history().pending), (p) => p === false);
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+z');
    assert.deepStrictEqual(await cardNames(page), ['Scene 1']);
    await page.locator('#showList .showrow', { hasText: 'Spooky' }).locator('button', { hasText: 'Add' }).click();
    assert.deepStrictEqual(await cardNames(page), ['Scene 1'].concat(HALLOWEEN));
    assert.strictEqual(await page.locator('.dlg').count(), 0, 'Add asked a question');
  });

  await t.test('x deletes a saved show after asking', async () => {
    await page.locator('#showList .showrow', { hasText: 'Spooky' }).locator('button', { hasText: 'x' }).click();
    assert.strictEqual(await dialog(page, 'Delete'), 'Delete this saved show?');
    await C.until('the list', () => showRows(page), (r) => r.length === 1 && /^Draft: /.test(r[0]));
    await C.until('the stored library', () => library(host).map((s) => s.name).join('|'), (n) => !n.includes('Spooky'));
    await rig.screenshot(page, 'shows-library');
    assert.deepStrictEqual(page.errors, []);
  });
});

test('scene packs: from the demo house to the demo room, and packs from outside', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const requested = [];
  page.on('request', (r) => { const u = new URL(r.url()); requested.push(u.pathname + u.search); });
  await F.openPanel(page, '10. Project and log');
  let packFile = '';

  await t.test('a picture put on the front door stays in the library\'s pack but not in the exported file', async () => {
    await F.dropFiles(page, [{ name: 'moon.png', type: 'image/png', data: await F.png(page, 64, 64, '#e0e0ff') }]);
    await C.until('the media list', () => page.textContent('#mediaInfo'), (s) => /moon\.png/.test(s));
    await F.selectSurface(page, 'Front door');
    await F.openPanel(page, '9. Your own videos and pictures');
    await page.locator('#mediaList .mrow', { hasText: 'moon.png' }).locator('button').click();
    assert.strictEqual((await looksByName(page, 0))['Front door'], 'media:/media/moon.png');

    await page.fill('#showName', 'With moon');
    await page.click('#saveShow');
    await C.until('the saved show', () => page.textContent('#status'), (s) => /^Show saved: With moon/.test(s));
    const kept = library(host)[0].pack.scenes[0].byClass.door;
    assert.deepStrictEqual(kept.map((l) => l.type), ['media']);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=Export scene pack')]);
    assert.strictEqual(download.suggestedFilename(), 'Demo house.scenepack.json');
    packFile = await download.path();
    const text = fs.readFileSync(packFile, 'utf8');
    assert.ok(text.startsWith('{\n "glimmerkin": "scene-pack",\n "v": 3,'), 'not indented by one space');
    const pack = JSON.parse(text);
    assert.deepStrictEqual(pack.scenes.map((s) => s.name), HALLOWEEN);
    assert.strictEqual(pack.scenes[0].byClass.door, undefined, 'the media look was exported');
    assert.deepStrictEqual(pack.scenes[0].byClass.window.map((l) => l.id), ['fx:haunted', 'fx:haunted', 'fx:haunted']);
    assert.deepStrictEqual(pack.playlist, { auto: true, crossfade: 1.5, shuffle: false });
    assert.strictEqual(pack.director.minGap, 90);
  });

  await t.test('imported into the demo room, each surface gets the looks of its class', async () => {
    await page.click('#demoRoom');
    await C.until('the room', () => C.surfaceNames(page), (n) => n.includes('Fireplace / mantel 1'));
    const roomScenes = (await cardNames(page)).length;
    await page.setInputFiles('#packFile', packFile);
    await C.until('the new scenes', () => cardNames(page), (c) => c.length === roomScenes + 4);
    assert.deepStrictEqual((await cardNames(page)).slice(roomScenes), HALLOWEEN);
    assert.match(await C.logText(page), /Loaded 4 scene\(s\) from a show, matched to your surfaces by type\n?/);
    // Haunted house in the house: walls fog, windows haunted, and the door had the picture, which the file left
    // out. The room has no lawn, tree or roof, and nothing in the pack fits its floor, fireplace, mirror or frames,
    // so those stay dark.
    assert.deepStrictEqual(await looksByName(page, roomScenes), { 'Wall': 'fx:fog', 'Window 1': 'fx:haunted' });
    assert.deepStrictEqual(await looksByName(page, roomScenes + 2),
      { 'Wall': 'fx:toxic', 'Window 1': 'fx:fire', 'Door 1': 'fx:toxic' });
    await rig.screenshot(page, 'shows-pack-in-room');
  });

  await t.test('a pack from outside: looks spread by class, a look aimed at /api/quit and a missing picture left out', async () => {
    await page.click('#demoHouse');
    await C.until('the house', () => C.surfaceNames(page), (n) => n.includes('Front door'));
    const before = (await cardNames(page)).length;
    const pack = {
      glimmerkin: 'scene-pack', v: 3, playlist: { auto: true, crossfade: 3, shuffle: true },
      director: { minGap: 30, maxGap: 60, enabled: true },
      scenes: [{
        name: 'From a friend', duration: 30, scare: false, byClass: {
          window: [{ type: 'fx', id: 'fx:fire' }, { type: 'fx', id: 'fx:snow' }],
          wall: [{ type: 'media', src: { kind: 'image', url: '/api/quit' } }, { type: 'fx', id: 'fx:fog' }],
          door: [{ type: 'media', src: { kind: 'image', url: '/media/not%20here.png' } }],
          garage: [{ type: 'media', src: { kind: 'image', url: '/media/moon.png' }, fit: 'cover' }],
        },
      }],
    };
    await page.setInputFiles('#packFile', { name: 'friend.scenepack.json', mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify(pack)) });
    await C.until('the scene', () => cardNames(page), (c) => c.length === before + 1);
    const line = (await C.logText(page)).split(/\d\d:\d\d:\d\d /).find((l) => l.startsWith('Loaded 1 scene(s)'));
    assert.strictEqual(line.trim(), 'Loaded 1 scene(s) from a show, matched to your surfaces by type (1 picture/video(s) ' +
      'not in this library were skipped) (1 look(s) with an address that is not a media file were left out)');
    // Three windows and two window looks: the first and third get the first, the second the second.
    assert.deepStrictEqual(await looksByName(page, before), {
      'House wall': 'fx:fog', 'Garage wall': 'fx:fog', 'Garage door': 'media:/media/moon.png',
      'Window left': 'fx:fire', 'Window right': 'fx:snow', 'Window attic': 'fx:fire',
    });
    const sc = await page.evaluate((i) => Glimmerkin.app.proj().scenes[i], before);
    assert.match(sc.id, /^sc/);
    assert.strictEqual(sc.duration, 30);
    // Importing from a file appends and leaves the playlist and the moments alone.
    const p = await page.evaluate(() => Glimmerkin.app.proj());
    assert.strictEqual(p.playlist.crossfade, 1.5);
    assert.strictEqual(p.director.minGap, 90);
    // A marker request sent after the import arrives after anything the import asked for.
    await page.evaluate(() => fetch('/api/ping?after-import'));
    await C.until('the marker request', () => requested.includes('/api/ping?after-import'), (seen) => seen);
    assert.ok(!requested.includes('/api/quit'), 'the page asked for /api/quit');
    assert.ok((await fetch(host.base + '/api/ping')).ok, 'the program is gone');
    assert.ok(fs.existsSync(path.join(host.dir, 'session.running')), 'the program began to shut down');
  });

  await t.test('loading a library show replaces the playlist and moments too, keeping moments switched as they were', async () => {
    const pack = { glimmerkin: 'scene-pack', v: 3, playlist: { auto: false, crossfade: 3, shuffle: true },
      director: { minGap: 30, maxGap: 60, enabled: true }, scenes: [{ name: 'Only one', duration: 12, byClass: {} }] };
    await page.evaluate((pk) => Glimmerkin.packs.apply(pk, { replace: true }), pack);
    const p = await page.evaluate(() => Glimmerkin.app.proj());
    assert.deepStrictEqual(p.scenes.map((s) => s.name), ['Only one']);
    assert.deepStrictEqual([p.playlist.auto, p.playlist.crossfade, p.playlist.shuffle], [false, 3, true]);
    assert.deepStrictEqual([p.director.minGap, p.director.maxGap, p.director.enabled, p.director.theme], [30, 60, false, 'auto']);
  });

  await t.test('a file that is not a scene pack is refused with a sentence', async () => {
    const before = (await cardNames(page)).length;
    for (const body of ['{"scenes": []}', 'not json at all']) {
      await page.setInputFiles('#packFile', { name: 'other.json', mimeType: 'application/json', buffer: Buffer.from(body) });
      await C.until('the refusal', () => page.textContent('#status'), (s) => s === 'Scene pack: This is not a scene pack file.');
      await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    }
    assert.strictEqual((await C.logText(page)).match(/ERROR scene pack: This is not a scene pack file\./g).length, 2);
    assert.strictEqual((await cardNames(page)).length, before);
  });
});

test('a draft whose save failed is written again at the next round', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  await page.evaluate(() => Glimmerkin.shows.loaded());
  let refused = 0;
  await page.route('**/api/project?name=_shows', (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    refused++;
    return route.fulfill({ status: 500, contentType: 'text/plain', body: 'The disk is full.\n' });
  });
  // A name of its own makes this draft differ from any written before.
  assert.strictEqual(await page.evaluate(() => { Glimmerkin.app.proj().name = 'Failed draft'; return Glimmerkin.shows.draft(); }), false);
  assert.ok(refused >= 1);
  await page.unroute('**/api/project?name=_shows');
  const before = F.logCount(host, SHOWS_SAVED);
  assert.strictEqual(await page.evaluate(() => Glimmerkin.shows.draft()), true, 'the failed draft was not tried again');
  assert.ok(F.logCount(host, SHOWS_SAVED) > before);
  assert.strictEqual(library(host).find((s) => s.draft).name, 'Failed draft (autosaved)');
  assert.strictEqual(library(host).filter((s) => s.draft).length, 1);
});
