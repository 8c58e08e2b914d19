// Projects and the working copy against the real program, driven as a person would: the autosave after an edit,
// restoring it, Save under a name, Load, renaming, refused names, a failed save, export, and a damaged working
// copy that must survive.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const AUTOSAVED = /Saved project _autosave \(/;

// Runs an action and waits until the status line says `text`.
async function statusAfter(page, action, text) {
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  await action();
  return C.until('the status line to say ' + text, () => page.textContent('#status'), (s) => s === text);
}

test('projects: the working copy and named projects', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  await F.openPanel(page, '10. Project and log');

  await t.test('an edit is written to _autosave once, after 1.5 s of quiet', async () => {
    // The page notes the time of every change; the program's log gives the time of every save. On a busy machine
    // the clicks themselves may be more than 1.5 s apart, so the rule is checked for each quiet spell.
    await page.evaluate(() => { self.__changes = []; Glimmerkin.app.onChange(() => self.__changes.push(Date.now())); });
    const before = F.logCount(host, AUTOSAVED);
    for (let i = 0; i < 3; i++) await page.click('text=+ Rectangle');
    await C.until('the working copy', () => F.logCount(host, AUTOSAVED), (n) => n > before, 15000);
    await rig.sleep(3000);
    const midnight = new Date().setHours(0, 0, 0, 0);
    const changes = (await page.evaluate(() => self.__changes)).map((x) => x - midnight);
    const saves = F.logTimes(host, AUTOSAVED).slice(before);
    assert.ok(changes.length >= 3, 'changes seen: ' + changes.length);
    for (let i = 0; i < changes.length; i++) {
      const from = changes[i], to = i + 1 < changes.length ? changes[i + 1] : Infinity;
      const inSpell = saves.filter((s) => s > from && s <= to);
      if (to - from < 1500) assert.strictEqual(inSpell.length, 0, 'saved within ' + (to - from) + ' ms of quiet');
      else {
        assert.strictEqual(inSpell.length, 1, 'saves after one quiet spell: ' + inSpell.length);
        assert.ok(inSpell[0] - from >= 1450, 'saved ' + (inSpell[0] - from) + ' ms after the change');
      }
    }
    const doc = JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8'));
    assert.deepStrictEqual(doc.surfaces.slice(-3).map((s) => s.name), ['Rectangle 12', 'Rectangle 13', 'Rectangle 14']);
  });

  await t.test('a reloaded page restores the working copy', async () => {
    await F.reload(page);
    assert.match(await C.logText(page), /Restored previous session/);
    assert.strictEqual((await C.surfaceNames(page)).at(-1), 'Rectangle 14');
    assert.strictEqual(await page.inputValue('#projName'), 'Demo house');
  });

  await t.test('Save keeps the project under its name and lists it; internal documents are not listed', async () => {
    await F.openPanel(page, '10. Project and log');
    await page.fill('#projName', 'Front yard');
    await statusAfter(page, () => page.click('#projSave'), 'Saved project "Front yard"');
    const options = await page.$$eval('#projSel option', (o) => o.map((x) => x.value));
    assert.deepStrictEqual(options, ['Front yard']);
    const names = await F.getJSON(host, '/api/projects');
    assert.ok(names.includes('_autosave') && names.includes('Front yard'), names.join(', '));
    const saved = JSON.parse(fs.readFileSync(F.projectPath(host, 'Front yard'), 'utf8'));
    assert.strictEqual(saved.name, 'Front yard');
    assert.strictEqual(saved.surfaces.length, 14);
  });

  await t.test('Ctrl+S saves too; an empty name saves as "My house"', async () => {
    await page.fill('#projName', '');
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await statusAfter(page, () => page.keyboard.press('Control+s'), 'Saved project "My house"');
    assert.strictEqual(await page.inputValue('#projName'), 'My house');
  });

  await t.test('editing the name renames the working copy, also after a reload', async () => {
    await page.fill('#projName', 'Back yard');
    await C.until('the renamed working copy', () => JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8')).name,
      (n) => n === 'Back yard', 10000);
    await F.reload(page);
    assert.strictEqual(await page.inputValue('#projName'), 'Back yard');
  });

  await t.test('Load opens a saved project and it becomes the working copy', async () => {
    await F.openPanel(page, '10. Project and log');
    await F.selectSurface(page, 'Lawn');
    await page.click('#delSurf');
    assert.ok(!(await C.surfaceNames(page)).includes('Lawn'));
    await page.selectOption('#projSel', 'Front yard');
    await statusAfter(page, () => page.click('#projLoad'), 'Loaded "Front yard"');
    assert.ok((await C.surfaceNames(page)).includes('Lawn'));
    assert.strictEqual(await page.inputValue('#projName'), 'Front yard');
    await C.until('the working copy to follow', () => JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8')).name,
      (n) => n === 'Front yard', 10000);
  });

  await t.test('names the program keeps for itself, or that the store would change, are refused with a sentence', async () => {
    const prefsBefore = fs.existsSync(F.projectPath(host, '_prefs')) ? fs.readFileSync(F.projectPath(host, '_prefs'), 'utf8') : null;
    const workBefore = fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8');
    const cases = [
      ['_autosave', /kept for the program's own files/],
      ['_prefs', /kept for the program's own files/],
      ['_shows', /kept for the program's own files/],
      ['_anything', /kept for the program's own files/],
      ['garden/_autosave', /cannot contain \/ or \\/],
      ['.hidden', /cannot start with a dot/],
    ];
    for (const [name, re] of cases) {
      await page.fill('#projName', name);
      await page.click('#projSave');
      const info = await page.textContent('#projInfo');
      assert.match(info, re, name);
      assert.doesNotMatch(await page.textContent('#status'), /^Saved/, name);
    }
    await rig.sleep(2000);
    const prefsAfter = fs.existsSync(F.projectPath(host, '_prefs')) ? fs.readFileSync(F.projectPath(host, '_prefs'), 'utf8') : null;
    assert.strictEqual(prefsAfter, prefsBefore, '_prefs was overwritten');
    const work = JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8'));
    assert.ok(Array.isArray(work.surfaces), '_autosave is no longer the working copy: ' + workBefore.length);
    assert.ok(!fs.existsSync(path.join(host.dir, 'projects', 'garden')), 'a folder was made');
  });

  await t.test('a save the program refuses is shown as failed, with its sentence', async () => {
    // A folder where the project file belongs: the store cannot put the file in place.
    fs.mkdirSync(F.projectPath(host, 'Blocked'));
    await page.fill('#projName', 'Blocked');
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.click('#projSave');
    const status = await C.until('the failure', () => page.textContent('#status'), (s) => s !== '');
    assert.match(status, /^Saving "Blocked" failed: \S/);
    assert.match(await page.textContent('#projInfo'), /failed/);
    assert.match(await C.logText(page), /ERROR save project "Blocked": /);
    await rig.screenshot(page, 'library-save-failed');
  });

  await t.test('Export file downloads the project as NAME.json', async () => {
    await page.fill('#projName', 'Front yard');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#projExport')]);
    assert.strictEqual(download.suggestedFilename(), 'Front yard.json');
    const doc = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
    assert.strictEqual(doc.name, 'Front yard');
    assert.strictEqual(doc.surfaces.length, 14);
    assert.deepStrictEqual(page.errors, []);
  });
});

test('a damaged working copy is kept aside, reported, and never overwritten', async (t) => {
  const damaged = '{"name": "My porch", "surfaces": [{"id": "sf1", "poly": [[0.1, 0.1], [0.';
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': damaged } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);

  // The warning is written after the copy was kept aside, so once the log shows it the file is in place.
  const told = await C.until('the kept-aside warning', () => C.logText(page), (s) => /could not be opened/.test(s));
  assert.match(await C.until('the demo house', () => C.logText(page), (s) => /Demo house loaded/.test(s)), /Demo house loaded/);
  const kept = fs.readdirSync(path.join(host.dir, 'projects')).filter((n) => /^_autosave-damaged-\d{8}-\d{6}\.json$/.test(n));
  assert.strictEqual(kept.length, 1, 'kept copies: ' + kept);
  assert.strictEqual(fs.readFileSync(path.join(host.dir, 'projects', kept[0]), 'utf8'), damaged, 'the bytes changed');
  assert.match(told, new RegExp('WARN Your last working copy could not be opened \\(it is damaged: .*\\)\\. It was kept ' +
    'unchanged as "' + kept[0].replace('.json', '') + '\\.json" in the projects folder'));
  await C.until('the notice', () => page.textContent('#status'), (s) => /kept unchanged as/.test(s));
  assert.ok(await page.isVisible('#banner'));
  await rig.screenshot(page, 'library-damaged-working-copy');

  // The next edit writes a fresh working copy; the kept copy stays as it was, and the list does not offer it.
  await page.click('text=+ Rectangle');
  await C.until('the new working copy', () => F.logCount(host, AUTOSAVED), (n) => n > 0, 10000);
  JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8'));
  assert.strictEqual(fs.readFileSync(path.join(host.dir, 'projects', kept[0]), 'utf8'), damaged);
  const options = await page.$$eval('#projSel option', (o) => o.map((x) => x.value));
  assert.deepStrictEqual(options, ['']);
});

test('a working copy that is JSON but not a project is kept aside too', async (t) => {
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': '[1, 2, 3]' } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  await C.until('the kept-aside warning', () => C.logText(page), (s) => /could not be opened \(it is not a project document\)/.test(s));
  const kept = fs.readdirSync(path.join(host.dir, 'projects')).filter((n) => n.startsWith('_autosave-damaged-'));
  assert.strictEqual(kept.length, 1);
  assert.strictEqual(fs.readFileSync(path.join(host.dir, 'projects', kept[0]), 'utf8'), '[1, 2, 3]');
  assert.ok((await C.surfaceNames(page)).includes('Front door'), 'the demo house did not open');
});
