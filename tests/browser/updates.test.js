// The Updates panel against the real program and a stand-in update site on loopback (a key pair the test makes;
// its public half only in the test program's site table): the install text for both places, a check from the
// command palette, release notes shown as text, an update to 9.9.9 from the panel and the way back to 4.4.6.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const OLD = path.join(rig.ROOT, 'build', 'tests', 'glimmerkin-test-site');
const NEW = path.join(rig.ROOT, 'build', 'tests', 'glimmerkin-test-999');

// Serves whatever `files` holds at the moment of the request.
function standInSite(t) {
  const files = {};
  const server = http.createServer((req, res) => {
    const body = files[req.url.split('?')[0]];
    if (body === undefined) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => {
    t.after(() => new Promise((done) => { server.closeAllConnections(); server.close(done); }));
    ok({ files, origin: 'http://127.0.0.1:' + server.address().port });
  }));
}

// The copies the program started by itself (the new version, the old one again) are ended with the test.
function endCopiesIn(dir) {
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let exe = '';
    try { exe = fs.readlinkSync(path.join('/proc', pid, 'exe')); } catch { continue; }
    if (exe.startsWith(dir + path.sep)) { try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone already */ } }
  }
}

// The port the next session, of `version`, announces. Each session starts a fresh glimmerkin.log, and the next one
// may well take the same port as the one before it (the first free of a fixed list), so the session is told by the
// version its log opens with.
function nextPort(dir, version) {
  const opening = 'Glimmerkin ' + version + ' started';
  return C.until('the session of ' + version, () => {
    let log = '';
    try { log = fs.readFileSync(path.join(dir, 'glimmerkin.log'), 'utf8'); } catch { return 0; }
    const m = /Local server on http:\/\/127\.0\.0\.1:(\d+)/.exec(log);
    return log.slice(0, log.indexOf('\n')).includes(opening) && m ? Number(m[1]) : 0;
  }, (p) => p > 0, 180000);
}

test('updates panel: install text, check, notes as text, update and going back', async (t) => {
  for (const exe of [OLD, NEW]) assert.ok(fs.existsSync(exe), exe + ' is missing: build the tests first');
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const publicHex = publicKey.export({ type: 'spki', format: 'der' }).subarray(-32).toString('hex');
  const site = await standInSite(t);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-updpanel-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const table = path.join(work, 'site.json');
  fs.writeFileSync(table, JSON.stringify({ updateKey: publicHex }));
  const newProgram = fs.readFileSync(NEW);
  const publish = (manifest) => {
    const bytes = Buffer.from(JSON.stringify(manifest));
    site.files['/updates/glimmerkin.json'] = bytes;
    site.files['/updates/glimmerkin.json.sig'] = crypto.sign(null, bytes, privateKey);
  };
  const manifest = (version, notes) => ({
    version, url: site.origin + '/files/new', notes,
    sha256: crypto.createHash('sha256').update(newProgram).digest('hex'),
  });
  site.files['/files/new'] = newProgram;

  const home = path.join(work, 'home');
  const host = await F.startIn(t, {
    exe: OLD,
    env: {
      GLIMMERKIN_TEST_SITE: table, GLIMMERKIN_UPDATE_MANIFEST: site.origin + '/updates/glimmerkin.json',
      HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
    },
  });
  t.after(() => endCopiesIn(host.dir));
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  let page = await F.open(browser, host);
  const text = (id) => page.textContent('#' + id);

  await t.test('the install text names the chosen place', async () => {
    await F.openPanel(page, 'Updates');
    await C.until('the version', () => text('updVer'), (s) => s === 'You have v4.4.6');
    const user = await C.until('the install text', () => text('instInfo'), (s) => s.startsWith('Not installed yet'));
    const dataDir = path.join(home, 'data', 'Glimmerkin');
    assert.strictEqual(user, 'Not installed yet: it runs from ' + host.dir + '. Install puts the program in ' +
      path.join(home, '.local', 'opt', 'Glimmerkin') + ' for you (no permission needed), keeps your data in ' + dataDir +
      ' (your current settings, projects and content are copied there, the old folder is left alone) and adds a menu entry.');
    assert.ok(await page.isVisible('#instBtn'));
    assert.ok(!(await page.isVisible('#instUninstall')));
    await page.check('#instSystem');
    assert.match(await text('instInfo'),
      /Install puts the program in \/.*Glimmerkin for everyone \(the system asks permission once\), keeps your data in .* Updates later ask permission once each\.$/);
  });

  await t.test('the palette checks: up to date, then a new version whose notes are text', async () => {
    const palette = async () => {
      await page.keyboard.press('Control+k');
      await page.getByRole('combobox', { name: 'Command' }).fill('check for updates');
      await page.keyboard.press('Enter');
    };
    publish(manifest('4.4.6', ''));
    await palette();
    await C.until('the answer', () => text('updInfo'), (s) => s === 'Up to date. You have v4.4.6.');
    assert.ok(!(await page.isVisible('#updInstall')));

    const notes = 'Scarier ghosts.\n<b>bold</b><img src=x onerror="document.title=1">';
    // The site may write the version with its "v"; the panel shows it once.
    publish(manifest('v9.9.9', notes));
    await page.click('#updCheck');
    await C.until('the answer', () => text('updInfo'), (s) => s.startsWith('New version'));
    assert.strictEqual(await text('updInfo'), 'New version v9.9.9 available (you have v4.4.6).' + notes);
    assert.strictEqual(await page.locator('#updInfo b, #updInfo img').count(), 0, 'the notes made no elements');
    assert.strictEqual(await text('updInstall'), 'Download and install v9.9.9');
  });

  await t.test('download and install, then go back', async () => {
    const before = fs.readFileSync(path.join(host.dir, 'glimmerkin'));
    await page.click('#updInstall');
    await page.locator('.dlg').getByText('Download and install', { exact: true }).click();
    const done = await C.until('the answer', () => text('updInfo'), (s) => s.startsWith('Installed') || s.startsWith('Update failed'), 120000);
    const backup = path.join(host.dir, 'backup', 'glimmerkin-v4.4.6');
    assert.strictEqual(done, 'Installed 9.9.9. Restarting now... Old version saved at ' + backup +
      '. If the window does not come back in 20 seconds, start the program again.');
    await C.until('the log line', () => C.logText(page), (s) => s.includes('Update installed: 9.9.9'));
    assert.ok(fs.readFileSync(backup).equals(before), 'the backup is the old program');

    const port = await nextPort(host.dir, '9.9.9');
    await page.close();
    page = await F.open(browser, { base: 'http://127.0.0.1:' + port });
    await F.openPanel(page, 'Updates');
    await C.until('the version', () => text('updVer'), (s) => s === 'You have v9.9.9');
    await C.until('the go-back button', () => page.isVisible('#updGoBack'), (v) => v);
    assert.strictEqual(await text('updGoBack'), 'Go back to v4.4.6');
    await page.click('#updGoBack');
    await page.locator('.dlg').getByText('Go back to v4.4.6', { exact: true }).click();
    await C.until('the answer', () => text('updInfo'), (s) => s.startsWith('Going back to v4.4.6. Restarting now...'));

    const third = await nextPort(host.dir, '4.4.6');
    await page.close();
    page = await F.open(browser, { base: 'http://127.0.0.1:' + third });
    await F.openPanel(page, 'Updates');
    await C.until('the version', () => text('updVer'), (s) => s === 'You have v4.4.6');
    assert.ok(fs.readFileSync(path.join(host.dir, 'glimmerkin')).equals(before), 'the old program is back');
    assert.strictEqual(await text('updGoBack'), 'Go back to v9.9.9');
  });
  assert.deepStrictEqual(page.errors || [], []);
});
