// Editing details of the control window: drawing shapes, inserting and removing outline points, picking through the
// projector mapping, the manual alignment corners, classes and cut-outs, and the STOP flag of long jobs.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const rig = require('./rig.js');
const C = require('./control.js');

const surface = (page, name) => page.evaluate((n) => {
  const s = Glimmerkin.app.proj().surfaces.find((x) => x.name === n);
  return s ? JSON.parse(JSON.stringify(s)) : null;
}, name);
const selectedName = (page) => page.evaluate(() => { const s = Glimmerkin.app.selected(); return s ? s.name : null; });

test('editing surfaces on the preview', async (t) => {
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  t.after(async () => { await browser.close(); await host.stop(); });
  const page = await C.openControl(browser, host);
  const click = async (x, y, opts) => {
    const p = await C.overlayPoint(page, x, y);
    await page.mouse.click(p[0], p[1], opts);
  };

  await t.test('with "preview the scene I\'m editing" unticked the preview plays the playlist, also while a scene is pinned', async () => {
    // The hold the preview asks the project model for, as it draws.
    await page.evaluate(() => {
      window.__holds = [];
      window.__restoreFrame = () => Glimmerkin.preview.watchLive(null);
      Glimmerkin.preview.watchLive((live) => { window.__holds.push(live.hold); });
      Glimmerkin.app.pin(1);
    });
    const lastHold = () => page.evaluate(() => window.__holds.at(-1));
    await page.uncheck('#hold');
    await page.evaluate(() => { window.__holds = []; });
    assert.strictEqual(await C.until('a preview frame', lastHold, (h) => h !== undefined), null);
    await page.check('#hold');
    await page.evaluate(() => { window.__holds = []; });
    const edited = await page.evaluate(() => Glimmerkin.app.state.editIdx);
    assert.strictEqual(await C.until('a preview frame', lastHold, (h) => h !== undefined), edited);
    await page.evaluate(() => { window.__restoreFrame(); Glimmerkin.app.resume(); });
  });

  await t.test('a drawn triangle keeps its three points; a double click on an edge adds a fourth', async () => {
    await page.click('text=+ Draw shape');
    assert.strictEqual(await page.textContent('#hint'), 'Click the corners on the preview, double-click to finish.');
    await click(0.05, 0.05);
    await click(0.15, 0.05);
    const p = await C.overlayPoint(page, 0.1, 0.15);
    await page.mouse.dblclick(p[0], p[1]);
    const names = await C.surfaceNames(page);
    assert.strictEqual(names.at(-1), 'Shape 12');
    let tri = await surface(page, 'Shape 12');
    assert.strictEqual(tri.poly.length, 3, 'the double click added its point once: ' + JSON.stringify(tri.poly));
    assert.strictEqual(tri.cls, 'other');
    await click(0.15, 0.05, { button: 'right' });
    tri = await surface(page, 'Shape 12');
    assert.strictEqual(tri.poly.length, 3, 'a right click removed a point of a triangle');
    const mid = await C.overlayPoint(page, 0.125, 0.1);
    await page.mouse.dblclick(mid[0], mid[1]);
    tri = await surface(page, 'Shape 12');
    assert.strictEqual(tri.poly.length, 4);
    await click(0.125, 0.1, { button: 'right' });
    assert.strictEqual((await surface(page, 'Shape 12')).poly.length, 3, 'the right click removes a point of four');
  });

  await t.test('changing the class to wall turns cut-outs on, and away turns them off', async () => {
    await page.selectOption('#surfClass', 'wall');
    assert.strictEqual((await surface(page, 'Shape 12')).cutouts, true);
    assert.strictEqual(await page.isChecked('text=Cut out windows/doors'), true);
    await page.selectOption('#surfClass', 'tree');
    assert.strictEqual((await surface(page, 'Shape 12')).cutouts, false);
    assert.match(await page.locator('#surfList .srow.sel .chip').textContent(), /^tree$/);
  });

  await t.test('in the projector view a click picks a surface by where it lands on the projector', async () => {
    // A projector mapping that halves and shifts the picture: the window at (0.26..0.38, 0.5..0.66) lands at
    // (0.63..0.69, 0.25..0.33) of the projector.
    await page.evaluate(() => {
      const p = Glimmerkin.app.proj();
      p.map.mode = 'manual';
      p.map.manual = [[0.5, 0], [1, 0], [1, 0.5], [0.5, 0.5]];
      Glimmerkin.frame.bumpMap();
      Glimmerkin.app.changed('map');
    });
    await page.click('text=Projector view');
    await click(0.66, 0.29);
    assert.strictEqual(await selectedName(page), 'Window left');
    await click(0.32, 0.58);
    assert.notStrictEqual(await selectedName(page), 'Window left', 'picked by the picture outline, not the mapped one');
  });

  await t.test('manual alignment corners drag and stop at -0.2 and 1.2', async () => {
    await page.evaluate(() => { Glimmerkin.app.live().align = { opacity: 0.6 }; });
    await C.drag(page, [0.5, 0.0], [-0.5, -0.4], 8);
    const manual = await page.evaluate(() => Glimmerkin.app.proj().map.manual);
    assert.deepStrictEqual(manual[0], [-0.2, -0.2]);
    await page.evaluate(() => { Glimmerkin.app.live().align = null; });
    await rig.screenshot(page, 'control-projector-view');
    await page.click('#vScene');
  });

  await t.test('STOP: shown while a long job runs, stops it at its next step, then resets', async () => {
    assert.strictEqual(await page.isVisible('#stopAuto'), false);
    await page.evaluate(() => { Glimmerkin.jobs.set('calibrating', true); Glimmerkin.app.log('Showing dot pattern 3 of 9'); });
    assert.strictEqual(await page.isVisible('#progress'), true);
    assert.match(await page.textContent('#pgMain'), /Showing dot pattern 3 of 9/);
    await page.click('#stopBar');
    assert.strictEqual(await page.textContent('#stopAuto'), 'Stopping...');
    assert.strictEqual(await page.isDisabled('#stopAuto'), true);
    const thrown = await page.evaluate(() => { try { Glimmerkin.jobs.check(); return null; } catch (e) { return e.message; } });
    assert.strictEqual(thrown, 'Stopped by you');
    assert.match(await C.logText(page), /STOP pressed: finishing the current step safely\.\.\./);
    await page.evaluate(() => Glimmerkin.jobs.set('calibrating', false));
    assert.strictEqual(await page.isVisible('#stopAuto'), false);
    assert.strictEqual(await page.isVisible('#progress'), false);
    assert.strictEqual(await page.evaluate(() => { try { Glimmerkin.jobs.check(); return 'ok'; } catch (e) { return e.message; } }), 'ok');
  });

  await t.test('a lost graphics context is reported, and the page reloads once it is back', async () => {
    await page.evaluate(() => {
      window.__lose = document.getElementById('pv').getContext('webgl2').getExtension('WEBGL_lose_context');
      window.__lose.loseContext();
    });
    await C.until('the lost-context line', () => C.logText(page), (l) => /WARN control window: graphics context LOST/.test(l));
    const reloaded = page.waitForEvent('framenavigated');
    await page.evaluate(() => window.__lose.restoreContext());
    await C.until('the restore line', () => C.logText(page).catch(() => 'reloading'),
      (l) => l === 'reloading' || /Graphics context restored, reloading the control page\./.test(l));
    await reloaded;
    await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 30000 });
    await page.evaluate(() => Glimmerkin.boot.done);
    assert.ok((await C.surfaceNames(page)).length > 0);
  });

  assert.deepStrictEqual(page.errors, []);
});
