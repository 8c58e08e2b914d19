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
