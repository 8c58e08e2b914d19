// The safe-mode panel and the backup panel of the control window against the real program, as a person uses
// them: the warning after an unclean end, the two check boxes, back up, restore by number, and diagnostics.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');
const PB = require('./playback.js');

test('safe mode and backup panels', async (t) => {
  // A session marker left behind: the program starts as after a crash.
  const host = await F.startIn(t, { files: { 'session.running': '', 'projects/house.json': '{"name":"house"}' } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const safeFile = () => { try { return fs.readFileSync(path.join(host.dir, 'safemode.json'), 'utf8'); } catch { return ''; } };

  await t.test('an unclean last session is logged and shown', async () => {
    await C.until('the warning line', () => C.logText(page),
      (s) => s.includes('WARN The last session did not end cleanly. Safe mode is available (Start tab) if the show must not crash tonight.'));
    assert.strictEqual(await page.textContent('#banner'),
      'The last session crashed or froze. Turn on Safe mode (Start tab) for show night.');
  });

  await t.test('the two boxes store the switch and pause the preview while it is on', async () => {
    await page.uncheck('#pvPause');
    await page.getByText('Safe mode (for show night)').click();
    await C.until('safemode.json', safeFile, (s) => s === '{"on":true,"software":false}');
    await C.until('the log line', () => C.logText(page),
      (s) => s.includes('SAFE MODE ON: videos as stills, 24 fps, preview paused, local GPU AI off'));
    assert.strictEqual(await page.isChecked('#pvPause'), true);
    assert.strictEqual(await page.textContent('#safeMsg'), '');

    await page.getByText('Also use software graphics').click();
    await C.until('safemode.json', safeFile, (s) => s === '{"on":true,"software":true}');
    await C.until('the note', () => page.textContent('#safeMsg'),
      (s) => s === 'Software graphics is saved. Close and reopen the program for it to take effect.');

    await page.getByText('Safe mode (for show night)').click();
    await C.until('safemode.json', safeFile, (s) => s === '{"on":false,"software":true}');
    await C.until('the log line', () => C.logText(page), (s) => s.includes('Safe mode off'));
    assert.strictEqual(await page.isChecked('#pvPause'), false);
    assert.strictEqual(await page.textContent('#safeMsg'), '');
    await page.check('#pvPause');  // a software renderer's preview frames would slow every later click
  });

  await t.test('back up, restore picked from a list, diagnostics', async () => {
    const panel = await F.openPanel(page, 'Backups and diagnostics');
    await C.until('the age line', () => page.textContent('#bkAge'), (s) => s === 'No backups yet.');
    await panel.getByText('Back up now').click();
    const saved = await C.until('the status line', () => page.textContent('#bkInfo'), (s) => s.startsWith('Backup saved: '));
    const file = saved.slice('Backup saved: '.length);
    assert.ok(fs.existsSync(file), file);
    // A backup made a moment ago is not called a minute old.
    await C.until('the age line', () => page.textContent('#bkAge'), (s) => s === 'Last backup less than a minute ago (1 kept).');

    fs.writeFileSync(path.join(host.dir, 'projects', 'house.json'), 'edited');
    await panel.getByText('Restore...').click();
    const dialog = page.locator('.dlg');
    await dialog.waitFor();
    const text = await dialog.locator('p').textContent();
    assert.strictEqual(text, 'Restore which backup? A safety backup of the current state is made first, and files with ' +
      'the same name are overwritten.');
    // The backups are a list to pick from, not numbers to type.
    const list = dialog.getByRole('listbox', { name: 'Restore a backup' });
    const entries = await list.locator('option').allTextContents();
    assert.strictEqual(entries.length, 1, JSON.stringify(entries));
    assert.ok(entries[0].startsWith(path.basename(file) + ' ('), entries[0]);
    await dialog.getByText('Cancel', { exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.strictEqual(fs.readFileSync(path.join(host.dir, 'projects', 'house.json'), 'utf8'), 'edited');

    await panel.getByText('Restore...').click();
    await dialog.waitFor();
    await list.selectOption({ label: entries[0] });
    await dialog.getByText('Restore', { exact: true }).click();
    await C.until('the status line', () => page.textContent('#bkInfo'),
      (s) => /^Restored \d+ files\. Reload the page \(F5\) to see them\.$/.test(s));
    assert.strictEqual(fs.readFileSync(path.join(host.dir, 'projects', 'house.json'), 'utf8'), '{"name":"house"}');

    const opening = page.waitForRequest((r) => r.url().includes('/api/open-folder'));
    await panel.getByText('Save diagnostics').click();
    const diag = await C.until('the status line', () => page.textContent('#bkInfo'), (s) => s.startsWith('Diagnostics saved: '));
    assert.match(diag, /diagnostics-\d{8}-\d{6}\.zip \(the log, system info, model status; your key is not in it\)\. Attach it to your bug report\.$/);
    // The folder with the file is opened by an action the program takes (a POST), which it accepts.
    const open = await opening;
    assert.strictEqual(open.method(), 'POST');
    assert.strictEqual((await open.response()).status(), 200);
  });
  assert.deepStrictEqual(page.errors || [], []);
});

// The working copy's scene names on disk, and the show library's show names.
const sceneNames = (host) => JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8')).scenes.map((x) => x.name);
const libraryNames = (host) => { try { return JSON.parse(fs.readFileSync(F.projectPath(host, '_shows'), 'utf8')).shows.map((x) => x.name); } catch { return []; } };
// Every text the status line shows from now on (a later one may replace it at once); answers a reader.
async function recordStatus(page) {
  await page.evaluate(() => {
    const line = document.getElementById('status');
    window.__statuses = [];
    new MutationObserver(() => window.__statuses.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.__statuses.slice());
}
const renameFirstScene = (page, name) => page.evaluate((name) => {
  Glimmerkin.app.proj().scenes[0].name = name;
  Glimmerkin.app.changed('scenes');
}, name);

test('a restored backup is not written over by the page that restored it', async (t) => {
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(PB.wallShow()) } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const panel = await F.openPanel(page, 'Backups and diagnostics');
  await F.openPanel(page, '10. Project and log');
  await page.fill('#showName', 'Keep me');
  await page.click('#saveShow');
  await C.until('the saved show', () => libraryNames(host).join('|'), (n) => /Keep me/.test(n));
  await panel.getByText('Back up now').click();
  await C.until('the backup', () => page.textContent('#bkInfo'), (s) => s.startsWith('Backup saved: '));
  const library = libraryNames(host);

  // After the backup a scene is renamed (autosaved) and the saved show deleted: the backup is restored to undo both.
  await renameFirstScene(page, 'Renamed after backup');
  await C.until('the autosave', () => sceneNames(host), (n) => n[0] === 'Renamed after backup');
  await page.locator('#showList .showrow', { hasText: 'Keep me' }).getByRole('button', { name: /^Delete / }).click();
  await page.locator('.dlg').getByRole('button', { name: 'Delete' }).click();
  await C.until('the deletion', () => libraryNames(host).join('|'), (n) => !/Keep me/.test(n));
  await panel.getByText('Restore...').click();
  await page.locator('.dlg').getByText('Restore', { exact: true }).click();
  await C.until('the restore', () => page.textContent('#bkInfo'), (s) => /^Restored \d+ files\. Reload the page \(F5\) to see them\.$/.test(s));
  assert.deepStrictEqual(sceneNames(host), ['Calm', 'Boo']);
  assert.deepStrictEqual(libraryNames(host), library);
  const held = 'A backup was restored. Reload the page (F5) to see it: changes made here before that are not saved.';

  // Ordinary changes before reloading: the autosave, the library's draft, the preferences and Save all hold back.
  await F.openPanel(page, '6. Show: scenes and playlist');
  const statuses = await recordStatus(page);
  await page.check('#plShuffle');
  // Either the autosave says it holds back, or it wrote the older copy over the restored one.
  await C.until('the autosave', async () => (await statuses()).includes(held) || sceneNames(host)[0] !== 'Calm', (v) => v);
  assert.deepStrictEqual(sceneNames(host), ['Calm', 'Boo'], 'the restored working copy was written over');
  assert.strictEqual(await page.textContent('#banner'), '\u26a0 ' + held);
  assert.strictEqual(await page.evaluate(() => Glimmerkin.shows.writeDraft()), 'held');
  assert.strictEqual(await page.evaluate(() => Glimmerkin.prefs.set('keepAwake', false)), false);
  await page.click('#projSave');
  await C.until('the held save', () => page.textContent('#projInfo'), (s) => s === held);
  assert.deepStrictEqual(sceneNames(host), ['Calm', 'Boo']);
  assert.deepStrictEqual(libraryNames(host), library);

  await F.reload(page);
  assert.deepStrictEqual(await page.evaluate(() => Glimmerkin.app.proj().scenes.map((x) => x.name)), ['Calm', 'Boo']);
  assert.ok((await page.evaluate(() => Glimmerkin.shows.list.map((x) => x.name))).some((n) => /^Keep me/.test(n)));
  // The reloaded page saves again.
  await renameFirstScene(page, 'After reloading');
  await C.until('the autosave', () => sceneNames(host), (n) => n[0] === 'After reloading');
});

test('while another window restores a backup, saves show the program\'s sentence and the edit is written afterwards', async (t) => {
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(PB.wallShow()) },
    env: { GLIMMERKIN_RESTORE_HOLD_AFTER: '1' } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const busy = 'A backup is being restored just now, so nothing was saved. Try again when the restore has finished.';
  const backup = await page.evaluate(async () => (await (await fetch('/api/backup/create', { method: 'POST' })).json()).file);
  assert.ok(backup, 'a backup to restore');
  // The restore runs outside this page (as from a second window) and is held after its first file.
  const heldFlag = path.join(host.dir, 'restore-held');
  await page.evaluate((name) => {
    window.__restore = fetch('/api/backup/restore?name=' + encodeURIComponent(name), { method: 'POST' }).then((r) => r.json());
  }, path.basename(backup));
  await C.until('the restore to be under way', () => fs.existsSync(heldFlag), (v) => v);

  // The autosave's retries say theirs again every few seconds.
  const statuses = await recordStatus(page);
  await renameFirstScene(page, 'Edited during the restore');
  await C.until('the autosave refusal', statuses, (s) => s.includes(busy));
  await F.openPanel(page, '10. Project and log');
  await page.fill('#projName', 'Mine');
  await page.click('#projSave');
  await C.until('the save refusal', () => page.textContent('#projInfo'), (s) => s === 'Saving "Mine" failed: ' + busy);
  await F.openPanel(page, '9. Your own videos');
  await F.dropFiles(page, [{ name: 'dot.png', type: 'image/png', data: await F.png(page, 8, 8, '#f00') }]);
  await C.until('the upload refusal', () => page.textContent('#mediaProgress'), (s) => s === '"dot.png" was not added: ' + busy);
  await page.fill('#showName', 'Tonight');
  await page.click('#saveShow');
  await C.until('the show refusal', statuses, (s) => s.includes('Saving the show failed: ' + busy));
  assert.deepStrictEqual(sceneNames(host), ['Calm', 'Boo']);

  fs.rmSync(heldFlag);
  assert.strictEqual((await page.evaluate(() => window.__restore)).ok, true);
  // The edit was kept and is written once the program takes saves again.
  await C.until('the retried autosave', () => sceneNames(host), (n) => n[0] === 'Edited during the restore');
  await C.until('the status line', statuses, (s) => s.includes('Your changes are saved again.'));
});

test('starting the show asks for the weekly automatic backup', async (t) => {
  const host = await F.startIn(t, { files: { 'projects/_autosave.json': JSON.stringify(PB.wallShow()) } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const backups = async () => (await F.getJSON(host, '/api/backup/list')).backups.map((b) => b.name);
  assert.deepStrictEqual(await backups(), []);
  await page.click('#startShow');
  await C.until('the log line', () => C.logText(page), (s) => s.includes('Automatic weekly backup started in the background'));
  const made = await C.until('the backup', backups, (b) => b.length === 1);
  assert.match(made[0], /\.zip$/);
  // A second start the same week makes none (the program answers that one is not due).
  assert.strictEqual((await page.evaluate(() => Glimmerkin.backup.showStarted())), false);
  assert.strictEqual((await backups()).length, 1);
});
