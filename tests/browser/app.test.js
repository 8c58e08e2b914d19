// The control window against the real program, driven as a person would: first start, adding and dragging
// surfaces with a projector page open beside it, undo, locks, duplicates, scenes, keys, and outside text.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');

const HALLOWEEN = ['Haunted house', 'Lightning storm', 'Slime and fire', 'Ghost party'];
const DEMO_HOUSE = ['House wall', 'Garage wall', 'Garage door', 'Window left', 'Window right', 'Window attic',
  'Front door', 'Tree left', 'Bush', 'Lawn', 'Roofline'];

async function projectNames(host) {
  const r = await fetch(host.base + '/api/projects');
  assert.ok(r.ok);
  return r.json();
}

const selectedText = (page, id) => page.$eval('#' + id, (s) => (s.selectedOptions[0] ? s.selectedOptions[0].textContent : ''));
const row = (page, name) => page.locator('#surfList .srow', { hasText: name }).first();

test('the control window: editing the show with a projector page beside it', async (t) => {
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  t.after(async () => { await browser.close(); await host.stop(); });
  const page = await C.openControl(browser, host);
  let out = null;

  await t.test('first start opens the demo house with the Halloween scenes and saves nothing', async () => {
    assert.strictEqual(await page.title(), 'Glimmerkin');
    assert.deepStrictEqual(await C.surfaceNames(page), DEMO_HOUSE);
    const cards = await C.cardLabels(page);
    assert.deepStrictEqual(cards.map((c) => c.replace(/^\d+ /, '')), HALLOWEEN);
    assert.match(await page.textContent('#picInfo'), /Picture: 1280 x 720 \(photo\)/);
    assert.match(await page.textContent('#ver'), /^v\d/);
    assert.match(await C.logText(page), /Demo house loaded/);
    assert.ok(!(await projectNames(host)).includes('_autosave'), 'the demo house is not saved before an edit');
    assert.deepStrictEqual(page.errors, []);
    await rig.screenshot(page, 'control-first-start');
  });

  await t.test('+ Rectangle adds "Rectangle 12" with the pulse look and it lights up on the projector', async () => {
    out = await C.openProjector(browser, host);
    // Hold the first scene on the projector so the playlist does not move on while the test looks.
    await page.click('text=Pin on projector');
    await C.until('the projector to show the house', () => C.projectorPixel(out, 0.5, 0.45), (px) => C.bright(px) > 0);
    const before = await C.projectorPixel(out, 0.5, 0.45);
    await page.click('text=+ Rectangle');
    assert.strictEqual((await C.surfaceNames(page)).at(-1), 'Rectangle 12');
    assert.strictEqual(await selectedText(page, 'lookSel'), 'Color pulse');
    assert.match(await page.textContent('#props .sub'), /Content in scene "Haunted house":/);
    // Orange and purple pulse added on top of the wall's green fog: far more red than before.
    const after = await C.until('the rectangle on the projector', () => C.projectorPixel(out, 0.5, 0.45),
      (px) => px[0] > before[0] + 60);
    assert.ok(after[0] > 100, 'pulse colour ' + after);
    // The picture view shows the selected surface's look too.
    await C.until('the look in the preview', () => C.canvasPixel(page, 'pv', 0.5, 0.45), (px) => px[0] > 150);
    await rig.screenshot(page, 'control-rectangle');
    await rig.screenshot(out, 'projector-rectangle');
  });

  await t.test('dragging a corner of the rectangle moves the lit area on the projector', async () => {
    const sky = [0.2, 0.18];
    assert.ok(C.bright(await C.projectorPixel(out, ...sky)) < 30, 'the sky is dark before');
    await C.drag(page, [0.4, 0.4], [0.12, 0.1]);
    await C.until('the dragged corner to light the sky', () => C.projectorPixel(out, ...sky), (px) => C.bright(px) > 80);
    await rig.screenshot(out, 'projector-dragged');
  });

  await t.test('undo right after a change takes it back, redo brings it again', async () => {
    await page.click('text=+ Rectangle');
    assert.strictEqual((await C.surfaceNames(page)).at(-1), 'Rectangle 13');
    await rig.sleep(200);
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+z');
    assert.strictEqual((await C.surfaceNames(page)).at(-1), 'Rectangle 12');
    assert.strictEqual(await page.textContent('#status'), 'Undo');
    await page.keyboard.press('Control+y');
    assert.strictEqual((await C.surfaceNames(page)).at(-1), 'Rectangle 13');
    await page.click('text=Redo');
    await page.click('text=Undo');
    assert.strictEqual((await C.surfaceNames(page)).at(-1), 'Rectangle 12');
  });

  await t.test('a locked surface keeps its shape and refuses the Delete key, but can be renamed', async () => {
    await row(page, 'Rectangle 12').click();
    await page.keyboard.press('l');
    assert.strictEqual(await row(page, 'Rectangle 12').locator('.ic-lock').count(), 1, 'no lock sign');
    const id = await page.evaluate(() => Glimmerkin.app.state.sel);
    const shape = () => page.evaluate((id) => JSON.stringify(Glimmerkin.app.findSurface(id).poly), id);
    const was = await shape();
    await C.drag(page, [0.6, 0.6], [0.8, 0.75]);
    await page.keyboard.down('Alt');
    await C.drag(page, [0.5, 0.5], [0.7, 0.7]);
    await page.keyboard.up('Alt');
    assert.strictEqual(await shape(), was, 'a drag changed a locked surface');
    await row(page, 'Rectangle 12').click();
    await page.keyboard.press('Delete');
    assert.ok((await C.surfaceNames(page)).some((n) => n.includes('Rectangle 12')), 'Delete removed a locked surface');
    assert.match(await page.textContent('#status'), /locked/);
    await page.fill('#surfName', 'Locked sign');
    assert.ok((await C.surfaceNames(page)).includes('Locked sign'));
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('l');
    assert.strictEqual(await row(page, 'Locked sign').locator('.ic-lock').count(), 0, 'still shows the lock sign');
    await page.keyboard.press('Delete');
    assert.ok(!(await C.surfaceNames(page)).some((n) => n.includes('Locked sign')));
  });

  await t.test('duplicate copies the surface with its look in every scene', async () => {
    await row(page, 'Window left').click();
    await page.keyboard.press('Control+d');
    const names = await C.surfaceNames(page);
    assert.strictEqual(names.at(-1), 'Window left copy');
    assert.strictEqual(await page.inputValue('#surfName'), 'Window left copy');
    assert.strictEqual(await selectedText(page, 'lookSel'), 'Haunted window');
    await page.locator('#tl .card', { hasText: 'Slime and fire' }).click();
    assert.strictEqual(await selectedText(page, 'lookSel'), 'Flames');
    await page.locator('#tl .card', { hasText: 'Haunted house' }).click();
  });

  await t.test('scenes: add, rename, lengthen, reorder by dragging, delete', async () => {
    await page.click('text=+ Scene');
    let cards = await C.cardLabels(page);
    assert.strictEqual(cards.length, 5);
    assert.match(cards[4], /^5 Scene 5/);
    const name = page.locator('#sceneList .scrow.sel .scname');
    await name.fill('Finale');
    const dur = page.locator('#sceneList .scrow.sel .scdur');
    await dur.fill('60');
    await dur.press('Enter');
    const widths = await page.$$eval('#tl .card', (c) => c.map((x) => x.getBoundingClientRect().width));
    assert.ok(widths[4] > widths[1] * 2, 'a 60 s card is wider than a 20 s one: ' + widths);
    await dur.fill('0');
    await dur.press('Enter');
    assert.strictEqual(await dur.inputValue(), '10', 'an empty or zero length becomes 10 s');
    await C.dragOnto(page, page.locator('#tl .card', { hasText: 'Finale' }), page.locator('#tl .card').first());
    cards = await C.cardLabels(page);
    assert.match(cards[0], /^1 Finale/);
    assert.match(cards[1], /^2 Haunted house/);
    assert.strictEqual(await page.$eval('#tl .card.edit .clabel', (c) => c.textContent), '1 Finale');
    await page.click('#delScene');
    assert.deepStrictEqual((await C.cardLabels(page)).map((c) => c.replace(/^\d+ /, '')), HALLOWEEN);
  });

  await t.test('keys: blackout, next and resume, pause, and none of them while typing', async () => {
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('b');
    await C.until('the blackout mark', () => page.$eval('#npBlack', (b) => b.classList.contains('on')), (on) => on);
    await C.until('the projector to go dark', () => C.projectorPixel(out, 0.5, 0.45), (px) => C.bright(px) < 10);
    await page.keyboard.press('b');
    await page.keyboard.press('n');
    assert.match(await page.textContent('#pinLine'), /PINNED on scene 2\b/);
    // The now-playing strip follows on its own timer: wait for it rather than read it right after the key.
    await C.until('the now-playing strip', () => page.textContent('#npName'), (s) => /^Lightning storm \(2 of 4\)/.test(s));
    await page.keyboard.press('ArrowLeft');
    assert.match(await page.textContent('#pinLine'), /PINNED on scene 1\b/);
    await page.keyboard.press('r');
    assert.match(await page.textContent('#pinLine'), /following the playlist/);
    await page.keyboard.press(' ');
    assert.strictEqual(await page.isChecked('#pvPause'), true);
    await page.keyboard.press(' ');
    assert.strictEqual(await page.isChecked('#pvPause'), false);
    await row(page, 'Bush').click();
    await page.click('#surfName');
    await page.keyboard.type('b');
    assert.strictEqual(await page.$eval('#npBlack', (b) => b.classList.contains('on')), false);
    assert.strictEqual(await page.inputValue('#surfName'), 'Bushb');
    await page.keyboard.press('Delete');
    assert.ok((await C.surfaceNames(page)).includes('Bushb'), 'Delete in a text field removed the surface');
  });

  await t.test('names from outside are shown as text, never as markup', async () => {
    const evil = '<img src=x onerror="window.__gkInjected=1">';
    await page.fill('#surfName', evil);
    const scene = page.locator('#sceneList .scrow.sel .scname');
    await scene.fill(evil);
    assert.ok((await C.surfaceNames(page)).includes(evil));
    assert.ok((await C.cardLabels(page)).some((c) => c.endsWith(evil)));
    assert.strictEqual(await page.locator('#surfList img, #tl img, #sceneList img, #props img').count(), 0);
    await page.locator('#surfList').evaluate((el) => el.scrollIntoView());
    assert.strictEqual(await page.evaluate(() => window.__gkInjected), undefined);
    await rig.screenshot(page, 'control-outside-text');
  });

  await t.test('Ctrl+S keeps the working copy, and a reloaded page restores it', async () => {
    // The last edit comes right before the save, well inside the 1.5 s the autosave waits.
    await row(page, 'Window left copy').click();
    await page.fill('#surfName', 'Window left kept');
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('Control+s');
    await C.until('the save', () => page.textContent('#status'), (s) => /^Saved/.test(s));
    assert.ok((await projectNames(host)).includes('_autosave'));
    await page.reload();
    await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 30000 });
    await page.evaluate(() => Glimmerkin.boot.done);
    assert.match(await C.logText(page), /Restored previous session/);
    assert.ok((await C.surfaceNames(page)).includes('Window left kept'));
  });

  await t.test('an open question does not stop the pings: the program is still there 40 s later', async () => {
    await page.click('text=Delete all');
    const dlg = page.locator('.dlg');
    assert.match(await dlg.textContent(), /Delete ALL 4\? This clears your whole show/);
    await rig.sleep(40000);
    const ping = await fetch(host.base + '/api/ping');
    assert.ok(ping.ok, 'the program stopped answering while the question was open');
    await dlg.locator('text=Cancel').click();
    assert.strictEqual((await C.cardLabels(page)).length, 4);
    await page.click('text=Delete all');
    await page.locator('.dlg button', { hasText: 'Delete all' }).click();
    assert.deepStrictEqual(await C.cardLabels(page), ['1 Scene 1']);
    assert.match(await C.logText(page), /Deleted all 4 scenes \(kept one empty scene\)\./);
  });

  await t.test('a refused projector window is reported as an error, not as open', async () => {
    await page.click('text=Open on projector');
    await C.until('the error banner', () => page.textContent('#banner'), (s) => /could not open projector window/.test(s));
    assert.doesNotMatch(await page.textContent('#outInfo'), /opening on display/);
  });

  await t.test('the demo room opens with its eight objects on the Room tab and is saved', async () => {
    await page.click('text=Demo room');
    await C.until('the room', () => C.surfaceNames(page), (n) => n.length === 8);
    assert.deepStrictEqual(await C.surfaceNames(page), ['Wall', 'Floor', 'Fireplace / mantel 1', 'Mirror 1',
      'Picture frame 1', 'Picture frame 2', 'Window 1', 'Door 1']);
    assert.ok(await page.$eval('#tabRoom', (b) => b.classList.contains('on')));
    assert.match(await page.textContent('#picInfo'), /^Room: Picture: 1280 x 720/);
    assert.match(await page.textContent('#vScene'), /Room picture view/);
    const log = await C.logText(page);
    assert.doesNotMatch(log, /WARN room compose: /);
    assert.strictEqual((await C.cardLabels(page))[3], '4 Haunted room (portraits watch you)', 'composed room scenes');
    assert.match(log, /Demo room loaded/);
    assert.match(await page.textContent('#typeChips'), /mirror \(1\)/);
    const saved = await (await fetch(host.base + '/api/project?name=_autosave')).json();
    assert.strictEqual(saved.name, 'Demo room');
    assert.strictEqual(saved.mode, 'room');
    await rig.screenshot(page, 'control-demo-room');
    await page.click('text=Demo house');
    await C.until('the house', () => C.surfaceNames(page), (n) => n.length === 11);
    assert.ok(await page.$eval('#tabHouse', (b) => b.classList.contains('on')));
  });
});

test('a control window module that cannot be loaded is named in the window and in the session log', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const cases = [
    // [module broken, what is added to it, the text the window shows]
    ['control/show/sound.js', '\nexport const broken = ;\n', /^Page failed to start: control\/show\/sound\.js: SyntaxError: /],
    ['control/maintenance/system.js', '\nimport { noSuchThing } from \'../core/app.js\';\n',
      /^Page failed to start: control\/maintenance\/system\.js: SyntaxError: .*does not provide an export named 'noSuchThing'/],
  ];
  for (const [file, added, shownText] of cases) {
    await t.test(file, async () => {
      // The program serves the pages from a data folder's web folder when there is one: a copy with one module broken.
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-broken-'));
      fs.cpSync(path.join(rig.ROOT, 'web'), path.join(dir, 'web'), { recursive: true });
      fs.appendFileSync(path.join(dir, 'web', file), added);
      const host = await rig.startHost({ dir });
      const page = await browser.newPage();
      t.after(async () => { await page.close(); await host.stop(); fs.rmSync(dir, { recursive: true, force: true }); });
      await page.goto(host.base + '/');
      const shown = await (await page.waitForSelector('#pageFailed div', { timeout: 30000 })).textContent();
      assert.match(shown, shownText);
      await C.until('the FATAL line in the session log', () => host.log(),
        (l) => l.includes('[control] FATAL ' + shown.charAt(0).toLowerCase() + shown.slice(1)));
      assert.strictEqual(await page.evaluate(() => 'Glimmerkin' in window), false, 'nothing of the window started');
    });
  }
});
