// Preferences and the start-up choices against the real program: remembered panels, keep-awake at start, start at
// sign-in, the automatic projector start, and the "What should I fix?" check.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');
const PB = require('./playback.js');

const prefsOf = (host) => JSON.parse(fs.readFileSync(F.projectPath(host, '_prefs'), 'utf8'));
const isOpen = (page, title) => page.locator('#side section.panel', { has: page.locator('h2', { hasText: title }) })
  .evaluate((p) => !p.classList.contains('closed'));

// A control page whose display list and projector window are played by the test: the machine running the tests
// has no second monitor. init: more scripts run in the page before its own.
async function withDisplays(browser, host, displays, init = []) {
  const page = await browser.newPage({ viewport: F.SIZE });
  await page.addInitScript(C.pausePreviewAtStart);
  await page.addInitScript(rig.allPanels);
  for (const fn of init) await page.addInitScript(fn);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.opened = [];
  await page.route('**/api/displays', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify(displays) }));
  await page.route('**/api/output/open**', (r) => {
    page.opened.push(new URL(r.request().url()).searchParams.get('display'));
    return r.fulfill({ contentType: 'application/json', body: '{"ok":true}' });
  });
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.check('#pvPause');
  return page;
}

const LAPTOP = { index: 0, x: 0, y: 0, w: 1920, h: 1080, primary: true };
const PROJECTOR = { x: 1920, y: 0, w: 1280, h: 1024 };

test('preferences and system toggles', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const awakeCalls = () => F.logCount(host, /Keep computer awake: /);

  await t.test('keep-awake is asked for at start, and the box shows what the program answered', async () => {
    await C.until('the keep-awake request', awakeCalls, (n) => n === 1);
    const sys = await F.getJSON(host, '/api/system');
    await C.until('the box', () => page.isChecked('#sysAwake'), (on) => on === sys.keepAwake);
  });

  await t.test('panels open or closed by hand stay so after a reload', async () => {
    // (A panel of a feature this window does not have is not in the side bar: "Updates" served here before.)
    assert.strictEqual(await isOpen(page, 'AI models: what is installed'), false);
    await page.locator('h2', { hasText: 'AI models: what is installed' }).click();
    await page.locator('h2', { hasText: '1. Projector display' }).click();
    await C.until('the preferences', () => { try { return prefsOf(host).panels; } catch { return null; } },
      (p) => p && p.models === true && p.display === false);
    await F.reload(page);
    await C.until('the panels', async () => [await isOpen(page, 'AI models: what is installed'), await isOpen(page, '1. Projector display')],
      (v) => v[0] === true && v[1] === false);
  });

  await t.test('"Start Glimmerkin when I sign in" writes and removes the sign-in entry', async () => {
    const entry = path.join(host.dir, 'xdg', 'autostart', 'glimmerkin.desktop');
    const sched = await F.openPanel(page, 'Schedule');
    const box = sched.locator('label', { hasText: 'Start Glimmerkin when I sign in' });
    assert.strictEqual((await box.textContent()).trim(), 'Start Glimmerkin when I sign in');
    await box.click();
    await C.until('the entry', () => fs.existsSync(entry), (v) => v);
    await C.until('the box', () => page.isChecked('#sysStartup'), (v) => v);
    await box.click();
    await C.until('the entry to go', () => fs.existsSync(entry), (v) => !v);
    assert.strictEqual(await page.isChecked('#sysStartup'), false);
  });

  await t.test('a refused change shows "Setting failed: " and the box shows the real state', async () => {
    // A file where the autostart folder belongs: the entry cannot be written.
    fs.mkdirSync(path.join(host.dir, 'xdg'), { recursive: true });
    fs.rmSync(path.join(host.dir, 'xdg', 'autostart'), { recursive: true, force: true });
    fs.writeFileSync(path.join(host.dir, 'xdg', 'autostart'), 'in the way');
    await page.locator('label', { hasText: 'Start Glimmerkin when I sign in' }).click();
    const status = await C.until('the refusal', () => page.textContent('#status'), (s) => /^Setting failed: /.test(s));
    assert.ok(status.length > 'Setting failed: '.length + 5, status);
    await C.until('the box', () => page.isChecked('#sysStartup'), (v) => v === false);
    await rig.screenshot(page, 'system-toggles');
  });

  await t.test('"What should I fix?" lists what needs fixing first', async () => {
    await F.openPanel(page, '10. Project and log');
    await page.click('#fixCheck');
    const rows = await C.until('the findings', () => page.$$eval('#fixList .fixrow', (r) => r.map((x) => [
      x.querySelector('.fixlvl').textContent, getComputedStyle(x.querySelector('.fixlvl')).color, x.lastChild.textContent])),
    (r) => r.length > 0);
    const levels = rows.map((r) => r[0]);
    assert.deepStrictEqual(levels.slice(0, 2), ['FIX', 'FIX']);
    assert.deepStrictEqual([...levels].sort((a, b) => ['FIX', 'check', 'info'].indexOf(a) - ['FIX', 'check', 'info'].indexOf(b)), levels,
      'not sorted by level');
    assert.strictEqual(rows[0][1], 'rgb(238, 102, 102)');
    const texts = rows.map((r) => r[2]);
    assert.ok(texts.includes('The projector window is not open or not connected. Press "Open on projector" (or Start show), ' +
      'then run this check again.'));
    assert.ok(texts.some((x) => x.startsWith('Not calibrated yet, so pictures fill the projector')));
    const serious = levels.filter((l) => l !== 'info').length;
    assert.match(await C.logText(page), new RegExp('Fix-it check: ' + serious + ' items to look at'));

    // Blackout on and a pinned scene add their lines.
    await page.locator('#stage').click({ position: { x: 4, y: 4 } });
    await page.keyboard.press('b');
    await page.keyboard.press('n');
    await page.click('#fixCheck');
    const more = await C.until('the new findings', () => page.$$eval('#fixList .fixrow', (r) => r.map((x) => x.lastChild.textContent)),
      (r) => r.some((x) => /^Blackout is ON/.test(x)));
    assert.ok(more.some((x) => /^Scene \d+ is pinned, so the playlist is not advancing\. Use Resume playlist \(or Start show\)\.$/.test(x)),
      more.join('\n'));
    await rig.screenshot(page, 'system-fix-check');
    assert.deepStrictEqual(page.errors, []);
  });
});

test('keep-awake switched off by the user stays off: the next start only reads it', async (t) => {
  // The machine running the tests cannot keep itself awake, so the test plays the program's answers and looks at
  // what the page asks for.
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: F.SIZE });
  await page.addInitScript(C.pausePreviewAtStart);
  await page.addInitScript(rig.allPanels);
  const asked = [];
  let awake = false;
  await page.route('**/api/system**', (r) => {
    const q = new URL(r.request().url()).searchParams;
    asked.push(r.request().method() + ' ' + (q.get('keepawake') || ''));
    if (r.request().method() === 'POST' && q.get('keepawake')) awake = q.get('keepawake') === '1';
    return r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, keepAwake: awake, startup: false }) });
  });
  await page.goto(host.base + '/');
  await F.ready(page);
  await C.until('the start-up request', () => asked.slice(), (a) => a.length === 1);
  assert.deepStrictEqual(asked, ['POST 1']);
  await C.until('the box', () => page.isChecked('#sysAwake'), (v) => v === true);

  const sched = await F.openPanel(page, 'Schedule');
  await sched.locator('label', { hasText: 'Keep this PC awake' }).click();
  await C.until('the preference', () => { try { return prefsOf(host).keepAwake; } catch { return null; } }, (v) => v === false);
  assert.deepStrictEqual(asked, ['POST 1', 'POST 0']);
  assert.strictEqual(await page.isChecked('#sysAwake'), false);

  asked.length = 0;
  await F.reload(page);
  await C.until('the start-up read', () => asked.slice(), (a) => a.length === 1);
  await rig.sleep(1000);
  assert.deepStrictEqual(asked, ['GET '], 'keep-awake was switched at start although the user turned it off');
  assert.strictEqual(await page.isChecked('#sysAwake'), false);
});

test('the projector window opens by itself on the display used last', async (t) => {
  const host = await F.startIn(t, { files: { 'projects/_prefs.json': JSON.stringify({ lastDisplay: Object.assign({ index: 2 }, PROJECTOR) }) } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());

  await t.test('found again by its place and size, although its number changed', async () => {
    const page = await withDisplays(browser, host, [LAPTOP, Object.assign({ index: 1, primary: false }, PROJECTOR)]);
    await C.until('the projector window request', () => page.opened, (o) => o.length === 1);
    assert.deepStrictEqual(page.opened, ['1']);
    assert.match(await C.logText(page), /Auto-start: opening projector window on display 2 \(last used\)/);
    assert.strictEqual(await page.inputValue('#dispSel'), '1');
    assert.strictEqual(await page.isChecked('#sysAutoOpen'), true);
    assert.strictEqual(await page.evaluate(() => Glimmerkin.app.proj().output.autostart), true);
    await page.close();
  });

  await t.test('not opened when its display is gone; the select offers the first display that is not the main one', async () => {
    const other = { index: 1, x: -1280, y: 0, w: 1280, h: 720, primary: false };
    const page = await withDisplays(browser, host, [LAPTOP, other]);
    await rig.sleep(1500);
    assert.deepStrictEqual(page.opened, []);
    assert.strictEqual(await page.inputValue('#dispSel'), '1');
    // Choosing a display remembers it.
    await page.selectOption('#dispSel', '0');
    await C.until('the remembered display', () => prefsOf(host).lastDisplay, (d) => d.index === 0 && d.w === 1920);
    await page.close();
  });

  await t.test('switched off, nothing opens and the box stays clear', async () => {
    const prefs = prefsOf(host);
    prefs.autoOpen = false;
    prefs.lastDisplay = Object.assign({ index: 1 }, PROJECTOR);
    fs.writeFileSync(F.projectPath(host, '_prefs'), JSON.stringify(prefs));
    const page = await withDisplays(browser, host, [LAPTOP, Object.assign({ index: 1, primary: false }, PROJECTOR)]);
    await C.until('the box', () => page.isChecked('#sysAutoOpen'), (v) => v === false);
    await rig.sleep(1500);
    assert.deepStrictEqual(page.opened, []);
    assert.doesNotMatch(await C.logText(page), /Auto-start/);
    assert.strictEqual(await page.evaluate(() => Glimmerkin.app.proj().output.autostart), false);
    await page.close();
  });
});

// Runs in the page before its scripts: every text the status line shows, in order (a later one may replace it at
// once); and the webcam refused when the test says so.
function statusRecorder() {
  window.__statuses = [];
  document.addEventListener('DOMContentLoaded', () => {
    const s = document.getElementById('status');
    new MutationObserver(() => window.__statuses.push(s.textContent))
      .observe(s, { childList: true, characterData: true, subtree: true });
  });
}
function denyWebcam() { window.__deny.video = true; }

test('the automatic start also starts the webcam for motion watching and the music file, or says why not', async (t) => {
  const browser = await rig.launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  t.after(() => browser.close());
  const show = PB.wallShow();
  show.motion = { enabled: true, sens: 0.5, scare: true, scareSec: 8, cooldown: 20 };
  show.audio = { name: 'kick120.wav', volume: 0.7 };
  const prefs = JSON.stringify({ lastDisplay: Object.assign({ index: 1 }, PROJECTOR) });
  const cases = [
    { name: 'a working webcam and a music file: both start', wav: true, init: [],
      log: [/Webcam on for motion watching/, /Music playing: kick120\.wav/], webcam: true, playing: true,
      status: 'Webcam started automatically' },
    { name: 'a refused webcam and a music file that is gone: the log says why', wav: false, init: [denyWebcam],
      log: [/WARN auto-start webcam: The webcam was refused permission: the show runs on without motion scares\./,
        /ERROR music: /, /WARN auto-start music: the music file did not play \(see the line above\)/],
      webcam: false, playing: false, status: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const files = { 'projects/_autosave.json': JSON.stringify(show), 'projects/_prefs.json': prefs };
      if (c.wav) files['content/kick120.wav'] = PB.kickWav(120, 10);
      const host = await F.startIn(t, { files });
      const page = await withDisplays(browser, host, [LAPTOP, Object.assign({ index: 1, primary: false }, PROJECTOR)],
        [PB.fakeDevices, statusRecorder, ...c.init]);
      await C.until('the automatic projector start', () => page.opened.slice(), (o) => o.length === 1);
      const last = c.log[c.log.length - 1];
      const log = await C.until('the automatic start of the webcam and the music', () => C.logText(page), (l) => last.test(l));
      for (const re of c.log) assert.match(log, re);
      assert.match(log, /Auto-start: opening projector window on display 2 \(last used\)/);
      // The show is on: the weekly automatic backup is asked for (a fresh data folder has none yet).
      await C.until('the weekly backup', () => C.logText(page), (l) => /Automatic weekly backup started in the background/.test(l));
      assert.strictEqual(await page.evaluate(() => Glimmerkin.motion.webcamRunning()), c.webcam);
      // A source that failed leaves the element unpaused with an error: playing means neither.
      const player = await page.evaluate(() => {
        const p = Glimmerkin.sound.player;
        return { paused: p.paused, error: p.error ? p.error.code : null, src: p.src };
      });
      assert.strictEqual(!player.paused && player.error === null, c.playing, JSON.stringify(player));
      assert.match(player.src, /\/media\/kick120\.wav$/);
      const statuses = await page.evaluate(() => window.__statuses);
      if (c.status) assert.ok(statuses.includes(c.status), JSON.stringify(statuses));
      else assert.ok(!statuses.includes('Webcam started automatically'), JSON.stringify(statuses));
      assert.deepStrictEqual(page.errors, []);
      await page.close();
    });
  }
});

test('without a remembered display the log says how to teach it', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await withDisplays(browser, host, [LAPTOP, Object.assign({ index: 1, primary: false }, PROJECTOR)]);
  await C.until('the note', () => C.logText(page), (l) => /Auto-start: no remembered projector display yet\. Pick the projector in step 1 and press Open on projector once; after that it opens there by itself\./.test(l));
  assert.deepStrictEqual(page.opened, []);
});

test('panels remembered by an earlier version (by step number or title) open as they were', async (t) => {
  const prefs = { panels: { step9: true, Updates: true, step1: false, display: true } };
  const host = await F.startIn(t, { files: { 'projects/_prefs.json': JSON.stringify(prefs) } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  await C.until('the panels', async () => [await isOpen(page, '9. Your own videos'), await isOpen(page, 'Updates'),
    await isOpen(page, '1. Projector display')], (v) => v.every(Boolean));
});
