// The phone link end to end: the control window starts it, a second browser plays the phone (a fake camera, the
// link's own certificate accepted in this test only), and what the phone sends arrives in the control window.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

// Certificate errors are ignored here only: the test cannot tap "Proceed" as the user does.
const PHONE_ARGS = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  '--ignore-certificate-errors'];
const text = (page, sel) => page.locator(sel).textContent();

test('phone link: camera, photo and remote', async (t) => {
  const host = await F.startIn(t, { env: { GLIMMERKIN_PHONE_IP: '127.0.0.1' } });
  const browser = await rig.launchBrowser(PHONE_ARGS);
  t.after(() => browser.close());
  // The small default size: the preview draws on the processor here, and a large one slows every click.
  const control = await C.openControl(browser, host);
  await control.check('#pvPause');
  const phoneCtx = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 400, height: 760 } });
  let url;

  await t.test('the control window starts the link and shows each address with a QR code', async () => {
    await control.getByRole('button', { name: 'Phone camera (Android/iPhone)' }).click();
    url = await C.until('the phone address', () => control.locator('#phoneLinks .phone-url').first().textContent()
      .catch(() => ''), (u) => /^https:\/\/127\.0\.0\.1:\d+\/p\/[0-9a-f]{10}$/.test(u));
    assert.strictEqual(await control.locator('#phoneLinks .phone-url').nth(1).textContent(), url + '/remote');
    await C.until('the QR codes', () => control.locator('#phoneLinks img.phone-qr').evaluateAll((imgs) =>
      imgs.map((i) => i.complete && i.naturalWidth > 0)), (v) => v.length === 2 && v.every(Boolean));
    await control.getByRole('button', { name: 'Stop phone link' }).waitFor();
    assert.match(host.log(), /Phone link started: \[https:\/\/127\.0\.0\.1:\d+\/p\/[0-9a-f]{4}\.\.\.\]/);
    assert.ok(!host.log().includes(url), 'the whole address is never logged');
  });

  await t.test('live video from the phone camera arrives in the control window', async () => {
    const phone = await phoneCtx.newPage();
    await phone.goto(url);
    assert.strictEqual(await phone.title(), 'Glimmerkin - phone camera');
    assert.strictEqual(await text(phone, '#status'), 'Ready.');
    await phone.getByRole('button', { name: 'Start live video' }).click();
    const count = async () => {
      const m = /^Streaming (\d+)x(\d+) - (\d+) frames\. Keep this screen on\.$/.exec(await text(phone, '#status'));
      return m ? Number(m[3]) : 0;
    };
    const first = await C.until('frames streaming', count, (n) => n >= 1);
    await C.until('the frame count rising', count, (n) => n >= first + 3);
    await C.until('the control window showing a live frame', () => text(control, '#phoneInfo'),
      (s) => /^Phone connected: \d+x\d+ live frame \(frame \d+\)\.$/.test(s));
    await phone.getByRole('button', { name: 'Stop live video' }).click();
    await C.until('the phone stopping', () => text(phone, '#status'), (s) => s === 'Stopped.');
    await phone.close();
  });

  await t.test('a photo from the phone becomes the control window\'s picture', async () => {
    const phone = await phoneCtx.newPage();
    await phone.goto(url);
    const photo = await F.png(phone, 640, 480, '#3a7');
    await phone.locator('#pick').setInputFiles({ name: 'house.png', mimeType: 'image/png', buffer: photo });
    await C.until('the photo sent', () => text(phone, '#status'),
      (s) => s === 'Photo sent (640x480). Take another or look at your PC.');
    await C.until('the control window showing the photo', () => text(control, '#phoneInfo'),
      (s) => /^Phone connected: 640x480 photo \(frame \d+\)\.$/.test(s));
    await control.getByRole('button', { name: 'Use phone picture' }).click();
    const scene = await control.evaluate(() => {
      const s = Glimmerkin.app.state.project.scene;
      return { source: s.source, w: s.w, h: s.h, jpeg: String(s.image).startsWith('data:image/jpeg') };
    });
    assert.deepStrictEqual(scene, { source: 'phone', w: 640, h: 480, jpeg: true });
    await C.until('the log line', () => host.log(), (l) => l.includes('Picture taken from phone'));
    assert.deepStrictEqual(control.errors, []);
    await phone.close();
  });

  await t.test('stopping the link takes the phone away as the camera; the webcam can take over', async () => {
    const camera = () => control.evaluate(() => ({
      rig: Glimmerkin.align.rig.live(), health: Glimmerkin.remote.health().camera, motion: Glimmerkin.motion.webcamRunning(),
    }));
    await control.getByRole('button', { name: 'Use phone as camera' }).click();
    await C.until('the phone as the camera', camera, (c) => c.rig && c.health && c.motion);
    await control.getByRole('button', { name: 'Stop phone link' }).click();
    await C.until('the camera note', () => text(control, '#camInfo'),
      (s) => s === 'Phone camera stopped: start the webcam or the phone link again');
    assert.deepStrictEqual(await camera(), { rig: false, health: false, motion: false });
    assert.strictEqual(await text(control, '#phoneInfo'), 'Phone link is off.');
    // The next camera is the webcam (the browser's stand-in device), and motion watching has it.
    assert.strictEqual(await control.evaluate(() => Glimmerkin.motion.startWebcam()), true);
    assert.deepStrictEqual(await camera(), { rig: true, health: true, motion: true });
    assert.notStrictEqual(await control.evaluate(() => Glimmerkin.align.rig.label), 'phone stream');

    await control.getByRole('button', { name: 'Phone camera (Android/iPhone)' }).click();
    url = await C.until('the new phone address', () => control.locator('#phoneLinks .phone-url').first().textContent()
      .catch(() => ''), (u) => /^https:\/\/127\.0\.0\.1:\d+\/p\/[0-9a-f]{10}$/.test(u));
    assert.deepStrictEqual(control.errors, []);
  });

  await t.test('the remote\'s buttons reach the control window and its state comes back', async () => {
    const remote = await phoneCtx.newPage();
    await remote.goto(url + '/remote');
    assert.strictEqual(await remote.title(), 'Show remote');
    await control.evaluate(() => {
      window.gotCmds = [];
      Glimmerkin.remote.watchCommands((w) => { window.gotCmds.push(w); });
    });
    await remote.getByRole('button', { name: 'Next \u00bb' }).click();
    await remote.getByRole('button', { name: 'Blackout' }).click();
    await C.until('the commands in the control window', () => control.evaluate(() => window.gotCmds),
      (c) => c.length === 2 && c[0] === 'next' && c[1] === 'blackout');
    await C.until('the blackout shown on the phone', () => text(remote, '#black'),
      (s) => s === 'Blackout is ON (tap to resume)');
    assert.ok((await text(remote, '#health')).startsWith('Projector '));
    assert.strictEqual(await remote.locator('#banner').isHidden(), true);
    assert.match(host.log(), /Phone remote: blackout/);

    // A control window opened while the link runs gets the newest picture and runs none of the old commands.
    const phone = await phoneCtx.newPage();
    await phone.goto(url);
    await phone.locator('#pick').setInputFiles({ name: 'yard.png', mimeType: 'image/png',
      buffer: await F.png(phone, 320, 240, '#a73') });
    await C.until('the photo sent', () => text(phone, '#status'), (s) => s.startsWith('Photo sent (320x240)'));
    await control.close();
    const again = await C.openControl(browser, host);
    await again.check('#pvPause');
    await C.until('the newest picture in the new window', () => text(again, '#phoneInfo'),
      (s) => /^Phone connected: 320x240 photo \(frame \d+\)\.$/.test(s));
    assert.strictEqual(await again.getByRole('button', { name: 'Stop phone link' }).count(), 1);
    assert.ok(!(await C.logText(again)).includes('Phone remote:'), 'no command ran again');
    assert.strictEqual(await again.evaluate(() => Glimmerkin.app.state.live.blackout), false);
    assert.deepStrictEqual(again.errors, []);
    await phone.close();

    // Without the control window the state is the test's own: markup in it stays text.
    await again.close();
    const state = { scene: '<img src=x onerror="window.hacked=1">Ghosts', blackout: false,
      health: '<b>Projector open</b>' };
    await C.until('the posted state on the phone', async () => {
      await fetch(host.base + '/api/remote/state', { method: 'POST', body: JSON.stringify(state) });
      return text(remote, '#scene');
    }, (s) => s === state.scene);
    assert.strictEqual(await text(remote, '#health'), state.health);
    assert.strictEqual(await remote.locator('#scene img, #health b').count(), 0);
    assert.strictEqual(await text(remote, '#black'), 'Blackout');

    // The link stops: the remote shows its banner.
    const r = await fetch(host.base + '/api/phone/stop', { method: 'POST' });
    assert.strictEqual(r.status, 200);
    await C.until('the offline banner', () => remote.locator('#banner').isVisible(), (v) => v === true);
    assert.strictEqual(await text(remote, '#banner'),
      'The PC app is not answering. Check it is running and on the same Wi-Fi.');
  });
});
