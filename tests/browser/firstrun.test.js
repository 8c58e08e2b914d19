// The first evening of a new user against the real program: a browser without 3D graphics, no webcam, the start
// card and its advice, the user's own photo over the demo house, the question before Quit, the projector's
// safe-mode state, and the smaller sentences (the moments' theme, a status line that goes).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const DEMO_HOUSE = ['House wall', 'Garage wall', 'Garage door', 'Window left', 'Window right', 'Window attic',
  'Front door', 'Tree left', 'Bush', 'Lawn', 'Roofline'];

async function pub(host, ch, type, data) {
  const r = await fetch(host.base + '/api/pub?ch=' + ch + '&type=' + type + '&retain=1', { method: 'POST',
    body: JSON.stringify(data) });
  assert.ok(r.ok, 'publishing ' + type + ' answered ' + r.status);
}

const bannerShown = (page) => page.$eval('#banner', (b) => !b.hidden);

test('without WebGL2 the whole window says what is wrong and what to try, and keeps pinging', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: F.SIZE });
  // This browser has software WebGL2; the page is told there is none, as on a machine without a usable driver.
  await page.addInitScript(() => {
    const real = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl2' ? null : real.call(this, kind, ...rest);
    };
  });
  const pings = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/ping') pings.push(r.url()); });
  await page.goto(host.base + '/');
  await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 60000 });
  await page.evaluate(() => Glimmerkin.boot.done);
  const box = page.locator('#noGraphics');
  await box.waitFor();
  assert.strictEqual(await box.locator('h1').textContent(), 'Glimmerkin cannot draw in this window');
  const text = await box.innerText();
  assert.match(text, /no 3D graphics \(WebGL2\)/);
  assert.match(text, /What to try:/);
  assert.match(text, /update the graphics driver/);
  assert.match(text, /What the browser said: WebGL2 is not available in this browser\/GPU driver/);
  // It covers the panels that cannot work.
  const cover = await box.boundingBox();
  assert.deepStrictEqual([cover.x, cover.y, cover.width, cover.height], [0, 0, F.SIZE.width, F.SIZE.height]);
  await C.until('the log line', () => F.logCount(host, /FATAL init: WebGL2 is not available/), (n) => n === 1);
  // The program ends itself when the window stops pinging: this window goes on pinging.
  const seen = pings.length;
  await C.until('two more pings', () => pings.length, (n) => n >= seen + 2, 20000);
  await rig.screenshot(page, 'firstrun-no-graphics');
});

test('no webcam, a refused one and a busy one each get their own plain sentence, in step 2 and in calibration', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: F.SIZE });
  await page.addInitScript(C.pausePreviewAtStart);
  await page.addInitScript(rig.allPanels);
  // The camera is played by the test: each case sets what the browser answers.
  await page.addInitScript(() => {
    window.__cam = { error: 'NotFoundError', devices: [] };
    navigator.mediaDevices.getUserMedia = async () => { throw new DOMException('stand-in camera', window.__cam.error); };
    navigator.mediaDevices.enumerateDevices = async () => window.__cam.devices;
  });
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.check('#pvPause');
  await F.openPanel(page, '2. Picture of the house');
  await F.openPanel(page, '3. Line up with the projector');
  const CAM = [{ kind: 'videoinput', deviceId: 'cam1', label: 'Stand-in camera', groupId: 'g' }];
  const NEEDS = 'Auto-calibration needs the webcam: press Start webcam in step 2 first. No webcam? Use Manual photo ' +
    'alignment.';
  const cases = [
    ['NotFoundError', [], 'No webcam found. Connect one and press Start webcam, or use Load photo and Manual photo ' +
      'alignment instead.', 'No webcam found, so auto-calibration cannot run. Connect a webcam and press Start webcam ' +
      'in step 2, or use Manual photo alignment (no webcam needed).'],
    ['NotAllowedError', CAM, 'Glimmerkin was not allowed to use the webcam. Allow the camera for this window (the ' +
      'camera symbol at the top of the window, or the browser\'s site settings), then press Start webcam. Without a ' +
      'webcam, use Load photo and Manual photo alignment.', NEEDS],
    ['NotReadableError', CAM, 'The webcam is busy: another program (a video call, a camera app) is using it. Close ' +
      'that program, then press Start webcam. If it stays busy, unplug the webcam and plug it in again.', NEEDS],
  ];
  for (const [error, devices, sentence, calibration] of cases) {
    await page.evaluate((c) => { window.__cam = c; }, { error, devices });
    await page.evaluate(() => { document.getElementById('camInfo').textContent = ''; });
    await page.click('#camStart2');
    assert.strictEqual(await C.until(error, () => page.textContent('#camInfo'), (s) => s !== ''), sentence, error);
    assert.strictEqual(await page.$eval('#camInfo', (e) => e.style.color), '', error + ': shown as an error');
    assert.match(await C.logText(page), new RegExp('WARN webcam: ' + sentence.slice(0, 30).replace(/[().]/g, '\\$&')));
    await page.click('#calRun');
    assert.strictEqual(await C.until(error + ' calibration', () => page.textContent('#calInfo'), (s) => s === calibration),
      calibration);
    assert.strictEqual(await page.$eval('#calInfo', (e) => e.style.color), '');
    assert.strictEqual(await bannerShown(page), false, error + ': the red "screenshot it for support" banner');
  }
  assert.doesNotMatch(await C.logText(page), /ERROR|restart the computer|end chromium/);
  await rig.screenshot(page, 'firstrun-no-webcam');
});

test('the start card, the Show tab, the fix-it advice and the moments offer only what is there', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);

  const card = await page.locator('#startCard').innerText();
  assert.doesNotMatch(card, /one tap|auto setup|later version/i);
  assert.match(card, /the checklist below walks you through it/);
  assert.strictEqual(await page.locator('.coming').count(), 0, 'a "coming in a later version" note is left');
  assert.doesNotMatch(await page.$eval('#side', (s) => s.innerText), /later version|Auto setup/i);

  // The Show tab opens on the scene builder that works.
  await page.locator('.side-tabs').getByRole('button', { name: 'Show', exact: true }).click();
  const builder = page.locator('#side section.panel', { has: page.locator('h2', { hasText: 'AI scene builder' }) });
  assert.strictEqual(await builder.evaluate((p) => p.classList.contains('closed')), false);
  await rig.screenshot(page, 'firstrun-show-tab');
  await page.locator('.side-tabs').getByRole('button', { name: 'All', exact: true }).click();

  // "What should I fix?" points only at buttons of this window.
  await F.openPanel(page, '10. Project and log');
  await page.click('#fixCheck');
  const rows = await C.until('the findings', () => page.$$eval('#fixList .fixrow', (r) => r.map((x) => x.lastChild.textContent)),
    (r) => r.length > 0);
  for (const r of rows) assert.doesNotMatch(r, /Auto setup|AI models > Download|Detect room objects|Add scene/, r);
  assert.ok(rows.includes('Not calibrated yet, so pictures fill the projector instead of landing on your house. In ' +
    'step 3 use "Auto-calibrate with webcam", or "Manual photo alignment" (no webcam needed).'), rows.join('\n'));

  // Moments of the other theme are greyed out with a word why.
  await F.openPanel(page, 'Show Director');
  await page.selectOption('#dirTheme', 'Halloween');
  assert.strictEqual(await page.textContent('#dirThemeNote'), 'Only the Halloween moments play by themselves; the ' +
    'greyed Christmas ones play when you pick Christmas or Both above. Play now works for all.');
  await page.selectOption('#dirTheme', 'auto');
  assert.match(await page.textContent('#dirThemeNote'), /^Automatic picks (Halloween|Christmas) now \(Christmas from November to January, Halloween the rest of the year\)/);
  await page.selectOption('#dirTheme', 'Both');
  assert.strictEqual(await page.textContent('#dirThemeNote'), '');

  // A status sentence does not stay for the rest of the evening.
  await page.evaluate(() => Glimmerkin.app.status('Added "Shape 12".'));
  const later = await C.until('the status line to clear', () => page.textContent('#status'), (s) => s !== 'Added "Shape 12".',
    60000);
  assert.strictEqual(later, '');
  assert.deepStrictEqual(page.errors, []);
});

test('an own photo over the demo house: its surfaces can go in one undo step, and the draft is named for the user', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  assert.deepStrictEqual(await C.surfaceNames(page), DEMO_HOUSE);
  await page.setInputFiles('#photoFile', { name: 'mine.png', mimeType: 'image/png', buffer: await F.png(page, 800, 600, '#806040') });
  const box = page.locator('.dlg');
  await box.waitFor();
  assert.strictEqual(await box.locator('h3').textContent(), 'Your own photo');
  assert.strictEqual(await box.locator('p').textContent(), 'The 11 surfaces of the demo house are still drawn over ' +
    'your photo, and they will not fit it. Clear them, so you can mark your own windows, doors and walls? (Undo ' +
    'brings them back.)');
  await rig.screenshot(page, 'firstrun-own-photo');
  await box.getByRole('button', { name: 'Clear demo surfaces' }).click();
  await C.until('no surfaces', () => C.surfaceNames(page), (n) => n.length === 0);
  assert.strictEqual(await page.evaluate(() => Glimmerkin.app.proj().name), 'My house');
  await page.evaluate(() => Glimmerkin.toast.checklistPass());
  const marked = page.locator('#checkSteps .ckstep', { hasText: 'Mark your windows' });
  assert.doesNotMatch(await marked.evaluate((b) => b.className), /done/);
  await C.until('the draft name saved', () => {
    try { return JSON.parse(require('node:fs').readFileSync(F.projectPath(host, '_autosave'), 'utf8')).name; } catch { return null; }
  }, (n) => n === 'My house', 15000);

  await page.click('#undo');
  assert.deepStrictEqual(await C.surfaceNames(page), DEMO_HOUSE, 'one undo step brings the demo surfaces back');
  assert.strictEqual(await page.textContent('#picInfo'), 'Picture: 800 x 600 (photo)', 'the photo stays');

  // The next photo is over the user's own house: nothing is asked.
  await page.setInputFiles('#photoFile', { name: 'again.png', mimeType: 'image/png', buffer: await F.png(page, 640, 480, '#405060') });
  await C.until('the second picture', () => C.logText(page), (l) => l.includes('Picture loaded from "again.png"'));
  assert.strictEqual(await box.count(), 0);
  assert.deepStrictEqual(page.errors, []);
});

test('Quit asks first while the show is on the projector', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await F.open(browser, host);
  const quits = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/quit') quits.push(r.url()); });
  const out = await C.openProjector(browser, host);
  await C.until('the projector\'s heartbeat', () => page.evaluate(() => Glimmerkin.projectorWindow.health().projectorOk),
    (ok) => ok === true, 60000);
  await F.openPanel(page, '10. Project and log');
  const quit = page.locator('#projBox button', { hasText: /^Quit$/ });
  await quit.click();
  const box = page.locator('.dlg');
  await box.waitFor();
  assert.strictEqual(await box.locator('h3').textContent(), 'Quit Glimmerkin?');
  await box.getByRole('button', { name: 'Keep the show on' }).click();
  await box.waitFor({ state: 'detached' });
  const ping = await fetch(host.base + '/api/ping');
  assert.ok(ping.ok, 'the program is still there');
  assert.deepStrictEqual(quits, []);

  await quit.click();
  await box.waitFor();
  await box.getByRole('button', { name: 'Quit', exact: true }).click();
  await host.exited;
  await out.close().catch(() => {});
});

test('the projector drops a safe-mode answer older than the safe-mode message', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const out = await browser.newPage({ viewport: C.PROJECTOR_SIZE });
  // The projector's own poll of the switch is held by the test until the message that follows it has come.
  const held = [];
  await out.route('**/api/safemode', (r) => { held.push(r); });
  await out.goto(host.base + '/output.html');
  await out.waitForFunction(() => self.Glimmerkin && Glimmerkin.output && Glimmerkin.output.state, null, { timeout: 60000 });
  const safe = () => out.evaluate(() => Glimmerkin.output.state.safe);
  await pub(host, 'out', 'safe', { on: true });
  await C.until('safe mode on', safe, (on) => on === true);
  await C.until('the projector asking the program', () => held.length, (n) => n >= 1, 40000);
  await pub(host, 'out', 'safe', { on: false });
  await C.until('safe mode off', safe, (on) => on === false);
  // The answer to the earlier question still says "on".
  await held[0].fulfill({ contentType: 'application/json', body: '{"on":true,"software":false}' });
  await C.until('the dropped answer', () => F.logCount(host, /older safe-mode answer was dropped/), (n) => n >= 1, 20000);
  assert.strictEqual(await safe(), false);
  await out.unroute('**/api/safemode');
  for (const r of held.slice(1)) await r.continue().catch(() => {});
});
