// Show playback against the real program, driven as a person would: motion in a simulated webcam plays the scare
// scene on the projector, a moment played by hand lights the projector, the schedule darkens and fades the show,
// the music file's tempo is read, and refused devices leave the show running with a sentence.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');
const PB = require('./playback.js');

const REACTIVE = 'Reactive: motion, sound, music (new)';
const status = (page) => page.$eval('#status', (s) => s.textContent);

test('a moving blob in the webcam plays the scare scene on the projector; a still one does not', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out, host } = await PB.open(t, browser);
  await C.until('the calm scene on the projector', () => PB.centre(out), PB.isBlue);

  await F.openPanel(page, REACTIVE);
  await page.getByLabel('Watch for motion').check();
  await page.locator('#motionBox').getByRole('button', { name: 'Start webcam' }).click();
  await C.until('the webcam', () => page.evaluate(() => Glimmerkin.motion.webcamRunning()), (v) => v === true);
  // Three seconds of a still picture (30 motion checks) play no scare.
  await page.evaluate(() => { Glimmerkin.motion.meter.length = 0; });
  await C.until('30 motion checks', () => page.evaluate(() => Glimmerkin.motion.meter.length), (n) => n >= 30);
  assert.equal(await page.evaluate(() => Glimmerkin.motion.scares), 0);
  assert.ok(PB.isBlue(await PB.centre(out)));

  await page.evaluate(() => { window.__blob.moving = true; });
  await C.until('the scare scene on the projector', () => PB.centre(out), PB.isRed, 15000);
  assert.match(await C.logText(page), /Motion seen: playing scare scene "Boo"/);
  assert.match(await page.$eval('#scareCount', (e) => e.textContent), /Scares played this session: 1/);
  const sense = await page.evaluate(() => Glimmerkin.app.state.sense.m);
  assert.ok(sense.s >= 0.35 && sense.t > 0, 'the sensing record carries the motion');

  // The camera goes away mid-show (unplugged, or its permission withdrawn): a sentence, and the show runs on.
  await page.evaluate(() => document.getElementById('cam').srcObject.getVideoTracks()[0].dispatchEvent(new Event('ended')));
  await C.until('the lost camera sentence', () => status(page), (s) => /^The webcam stopped/.test(s));
  assert.equal(await page.evaluate(() => Glimmerkin.motion.webcamRunning()), false);
  await C.until('the show after the scare', () => PB.centre(out), PB.isBlue, 15000);
  assert.match(host.log(), /WARN The webcam stopped/);
  assert.deepEqual(page.errors, []);
});

test('a moment played by hand lights the projector and ends by itself', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out } = await PB.open(t, browser);
  await C.until('the calm scene on the projector', () => PB.centre(out), PB.isBlue);
  await F.openPanel(page, 'Show Director: house-wide moments (new)');
  const row = page.locator('.dirrow', { hasText: 'Warm glow swell' });
  await row.getByRole('button', { name: 'Play now' }).click();
  assert.match(await page.$eval('#dirInfo', (e) => e.textContent), /^Playing: Warm glow swell$/);
  // The warm glow (#ffc860 over #c06000) swells over the blue wall.
  await C.until('the glow on the projector', () => PB.centre(out), (px) => px[0] > 120, 10000);
  assert.match(await C.logText(page), /Show Director: Warm glow swell \(7s\)/);
  await C.until('the moment to end', () => page.evaluate(() => Glimmerkin.app.live().moment), (m) => m === null, 15000);
  await C.until('the calm scene again', () => PB.centre(out), PB.isBlue);
  assert.equal(await page.$eval('#dirInfo', (e) => e.textContent), '');
});

test('the schedule darkens the projector outside its hours and fades it in', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out } = await PB.open(t, browser);
  const full = await C.until('the calm scene on the projector', () => PB.centre(out), PB.isBlue);
  await F.openPanel(page, 'Schedule: when the show runs (new)');
  const hhmm = (offsetMin) => page.evaluate((m) => {
    const d = new Date(Date.now() + m * 60000);
    return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  }, offsetMin);
  await page.selectOption('#schedStart', 'time');
  await page.fill('#schedStartTime', await hhmm(60));
  await page.dispatchEvent('#schedStartTime', 'change');
  await page.fill('#schedEnd', await hhmm(120));
  await page.dispatchEvent('#schedEnd', 'change');
  await page.fill('#schedFade', '10');
  await page.dispatchEvent('#schedFade', 'change');
  await page.getByLabel('Only run at these times (screen is dark otherwise)').check();
  assert.match(await page.$eval('#schedInfo', (e) => e.textContent), /^Today: .+ to .+\. Dark right now\.$/);
  await C.until('a dark projector', () => PB.centre(out), (px) => C.bright(px) < 10);

  // Started five minutes ago with a ten-minute fade: halfway up the smoothstep, so about half as bright.
  await page.fill('#schedStartTime', await hhmm(-5));
  await page.dispatchEvent('#schedStartTime', 'change');
  assert.match(await page.$eval('#schedInfo', (e) => e.textContent), /Running now\.$/);
  const half = await C.until('the show fading in', () => PB.centre(out), (px) => px[2] > 30);
  const ratio = half[2] / full[2];
  assert.ok(ratio > 0.3 && ratio < 0.75, 'fade ratio ' + ratio);
});

test('the music file\'s tempo is read; refused devices leave the show running with a sentence', async (t) => {
  const browser = await rig.launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  t.after(() => browser.close());
  const { page } = await PB.open(t, browser, { 'content/kick120.wav': PB.kickWav(120, 30) });
  await F.openPanel(page, REACTIVE);
  await page.selectOption('#musicSel', 'kick120.wav');
  await page.getByLabel('React to the music file (no microphone needed)').check();
  // The tempo is read once the last 8 s hold a full set of beats (about 16 at 120 BPM).
  await C.until('16 beats', () => page.evaluate(() => Glimmerkin.audio.beats), (n) => n >= 16, 30000);
  const line = await C.until('a tempo', () => page.$eval('#auInfo', (e) => e.textContent), (s) => /about \d+ BPM/.test(s));
  assert.match(line, /^Listening to music: bass \d+% mids \d+% treble \d+%, about \d+ BPM$/);
  const bpm = Number(/about (\d+) BPM/.exec(line)[1]);
  assert.ok(Math.abs(bpm - 120) <= 4, 'read ' + bpm + ' BPM');
  assert.match(await C.logText(page), /Music playing: kick120\.wav/);

  // The microphone is refused: both options go off and the status line says why.
  await page.getByLabel('Pulse brightness with sound (microphone)').click();
  await C.until('the refusal', () => status(page), (s) => s.startsWith('Audio reactive could not start: '));
  assert.equal(await status(page), 'Audio reactive could not start: the microphone permission was refused');
  assert.equal(await page.isChecked('#auReactive'), false);
  assert.equal(await page.isChecked('#auMusic'), false);

  // So is the webcam.
  await page.evaluate(() => { window.__deny.video = true; });
  await page.locator('#motionBox').getByRole('button', { name: 'Start webcam' }).click();
  await C.until('the camera refusal', () => status(page), (s) => /webcam was refused/.test(s));
  assert.equal(await status(page), 'The webcam was refused permission: the show runs on without motion scares.');
  assert.deepEqual(page.errors, []);
});

test('Start show releases pin and blackout; the show pause holds the projector and resumes both', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out } = await PB.open(t, browser);
  await C.until('the calm scene on the projector', () => PB.centre(out), PB.isBlue);
  await page.keyboard.press('b');
  await C.until('blackout on the projector', () => PB.centre(out), (px) => C.bright(px) < 10);
  await page.keyboard.press('n');
  assert.equal(await page.evaluate(() => Glimmerkin.app.live().pin), 0);
  await F.openPanel(page, '6. Show: scenes and playlist');
  await page.getByRole('button', { name: 'Start show' }).click();
  const live = await page.evaluate(() => Glimmerkin.app.live());
  assert.equal(live.pin, null);
  assert.equal(live.blackout, false);
  assert.match(await C.logText(page), /Show mode: playlist started from scene 1 \(auto on, blackout off, pin released\)/);
  await C.until('the show back on the projector', () => PB.centre(out), PB.isBlue);

  // The projector's heartbeat says whether it holds its picture; both windows agree at every step.
  const held = () => page.evaluate(() => { const b = Glimmerkin.projectorWindow.state.beat; return b ? b.held : null; });
  await page.getByRole('button', { name: /PAUSE SHOW/ }).click();
  assert.match(await page.$eval('#bigPause', (b) => b.textContent), /RESUME SHOW \(paused\)/);
  await C.until('the projector holding', held, (v) => v === true, 10000);
  await page.getByRole('button', { name: /RESUME SHOW/ }).click();
  await C.until('the projector drawing again', held, (v) => v === false, 10000);
  assert.match(await page.$eval('#bigPause', (b) => b.textContent), /PAUSE SHOW/);
});
