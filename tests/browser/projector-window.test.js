// The control window's side of the projector window, with a real projector page beside it: what a control window
// publishes while it starts, what a later hello may and may not change, and which reports of the projector it shows.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const workingCopy = (host) => JSON.parse(fs.readFileSync(F.projectPath(host, '_autosave'), 'utf8'));

// Publishes on the hub from the test's side (a stand-in for a projector window).
async function pub(host, ch, type, data) {
  const r = await fetch(host.base + '/api/pub?ch=' + ch + '&type=' + type + '&retain=1', { method: 'POST',
    body: JSON.stringify(data) });
  assert.ok(r.ok, 'publishing ' + type + ' answered ' + r.status);
}

// Records, in the projector page, every project and picture message it receives from now on (after the hub's replay
// of the retained ones): [type, surface count or whether a picture came].
function recordOnProjector(out) {
  return out.evaluate(() => {
    window.__seen = [];
    Glimmerkin.net.sub('out', (type, d) => {
      if (type === 'project') window.__seen.push(['project', d && Array.isArray(d.surfaces) ? d.surfaces.length : -1]);
      else if (type === 'photo') window.__seen.push(['photo', typeof d === 'string' && d.startsWith('data:image/')]);
      else window.__seen.push([type]);
    });
  });
}

test('the control window and a running projector', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const out = await C.openProjector(browser, host);
  await C.until('the projector hello', () => out.evaluate(() => Glimmerkin.output.state && Glimmerkin.output.state.w),
    (w) => w === C.PROJECTOR_SIZE.width);
  const page = await F.open(browser, host);
  await C.until('the demo house on the projector',
    () => out.evaluate(() => (Glimmerkin.output.state.project ? Glimmerkin.output.state.project.surfaces.length : 0)),
    (n) => n > 0);

  await t.test('a reloaded control window publishes nothing before its working copy is open, then keeps the size', async () => {
    await recordOnProjector(out);
    await page.evaluate(() => { document.getElementById('log').textContent = ''; });
    await F.reload(page);
    await C.until('the hello applied after start-up', () => C.logText(page), (s) => /Projector window connected 320 x 180/.test(s));
    // The projector hears the reloaded page's publishing in order: its last message is there once the log says so.
    const seen = await C.until('the project from the reloaded page', () => out.evaluate(() => window.__seen.slice()),
      (s) => s.filter((m) => m[0] === 'project').length >= 2);
    const projects = seen.filter((m) => m[0] === 'project');
    assert.ok(projects.every((m) => m[1] > 0), 'an empty project was published: ' + JSON.stringify(seen));
    assert.ok(seen.filter((m) => m[0] === 'photo').every((m) => m[1]), 'the picture was cleared: ' + JSON.stringify(seen));
    assert.deepStrictEqual(await page.evaluate(() => Glimmerkin.app.proj().map.projRes), [320, 180]);
    await C.until('the size in the working copy', () => { try { return workingCopy(host).map.projRes; } catch { return null; } },
      (r) => Array.isArray(r) && r[0] === 320 && r[1] === 180, 15000);
  });

  await t.test('a test pattern chosen by hand stays when the projector window changes size', async () => {
    await page.evaluate(() => Glimmerkin.projectorWindow.pattern({ kind: 'grid' }, 20000));
    assert.strictEqual(await out.evaluate(() => Glimmerkin.output.state.pattern.kind), 'grid');
    await page.evaluate(() => {
      window.__sent = [];
      const net = Glimmerkin.net;
      const send = (type, data) => { window.__sent.push([type, data]); return net.send(type, data); };
      Glimmerkin.app.setLink(Object.assign({}, net, { send }));
    });
    await out.setViewportSize({ width: 400, height: 200 });
    await C.until('the new size', () => C.logText(page), (s) => /Projector window connected 400 x 200/.test(s));
    const sent = await page.evaluate(() => window.__sent);
    assert.ok(sent.some((m) => m[0] === 'project'), 'the hello published all: ' + JSON.stringify(sent.map((m) => m[0])));
    assert.ok(!sent.some((m) => m[0] === 'pattern'), 'the hello cleared the pattern');
    assert.strictEqual(await out.evaluate(() => Glimmerkin.output.state.pattern && Glimmerkin.output.state.pattern.kind), 'grid');
    assert.deepStrictEqual(await page.evaluate(() => Glimmerkin.projectorWindow.previousRes()), [320, 180]);
    assert.deepStrictEqual(await page.evaluate(() => Glimmerkin.app.proj().map.projRes), [400, 200]);
    await page.evaluate(() => Glimmerkin.projectorWindow.pattern(null));
  });

  await t.test('a frame rate the hub replays from long ago is not shown', async () => {
    await out.close();
    await pub(host, 'ctl', 'hello', { w: 320, h: 180, t: Date.now() });
    await pub(host, 'ctl', 'fps', { fps: 99, t: Date.now() - 60000 });
    await F.reload(page);
    // The stream replays the retained messages first: once a heartbeat sent now has arrived, the old frame rate has
    // been heard too.
    await pub(host, 'ctl', 'beat', { f: 5, lost: false, w: 320, h: 180, t: Date.now() });
    await C.until('the heartbeat', () => page.evaluate(() => Glimmerkin.projectorWindow.state.beat && Glimmerkin.projectorWindow.state.beat.f), (f) => f === 5);
    await page.evaluate(() => Glimmerkin.projectorWindow.info());
    const line = await page.textContent('#outInfo');
    assert.match(line, /^Projector window: open 320 x 180/);
    assert.doesNotMatch(line, /99 fps/);
    await pub(host, 'ctl', 'fps', { fps: 24, t: Date.now() });
    await C.until('a fresh frame rate', async () => {
      await page.evaluate(() => Glimmerkin.projectorWindow.info());
      return page.textContent('#outInfo');
    }, (s) => /24 fps/.test(s));
  });
});

test('a projector window that is already showing is kept: Start show sends it the show at once; the watchdog asks for a fresh one', async (t) => {
  const host = await F.startIn(t);
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  // The machine running the tests has no projector: the test plays the program's answer to opening one.
  let answer = { ok: true, kept: true };
  const opened = [];
  const page = await browser.newPage({ viewport: F.SIZE });
  await page.addInitScript(C.pausePreviewAtStart);
  await page.addInitScript(rig.allPanels);
  await page.route('**/api/output/open**', (r) => {
    opened.push(new URL(r.request().url()).searchParams);
    return r.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
  });
  await page.goto(host.base + '/');
  await F.ready(page);
  // A projector window that is showing: its hello and a heartbeat sent now.
  await pub(host, 'ctl', 'hello', { w: 320, h: 180, t: Date.now() });
  await pub(host, 'ctl', 'beat', { f: 7, lost: false, w: 320, h: 180, t: Date.now() });
  const beat = () => page.evaluate(() => Glimmerkin.projectorWindow.state.beat && Glimmerkin.projectorWindow.state.beat.f);
  await C.until('the heartbeat', beat, (f) => f === 7);
  await page.evaluate(() => {
    window.__sent = [];
    const net = Glimmerkin.net;
    const send = (type, data) => { window.__sent.push(type); return net.send(type, data); };
    Glimmerkin.app.setLink(Object.assign({}, net, { send }));
  });

  await page.click('#startShow');
  await C.until('the kept window', () => C.logText(page),
    (s) => s.includes('Projector window already showing on display 1; sent it the show again'));
  assert.strictEqual(opened.length, 1);
  assert.strictEqual(opened[0].get('restart'), null, 'Start show never asks for a fresh window');
  // The show went out in the same step, and the window's heartbeat still counts: nothing waits for a new window.
  const sent = await page.evaluate(() => window.__sent);
  for (const type of ['project', 'photo', 'live']) assert.ok(sent.includes(type), type + ' not sent: ' + JSON.stringify(sent));
  assert.strictEqual(await beat(), 7, 'the heartbeat of the kept window was thrown away');
  assert.doesNotMatch(await page.textContent('#outInfo'), /opening/);

  // A window that never reports in is replaced by a fresh one: the watchdog says so to the program.
  answer = { ok: true, kept: false };
  await page.evaluate(() => Object.assign(Glimmerkin.projectorWindow.state, { beat: null, openedAt: 0 }));
  await C.until('the watchdog\'s reopen', () => opened.length, (n) => n >= 2, 20000);
  assert.strictEqual(opened[1].get('restart'), '1');
  assert.deepStrictEqual(page.errors || [], []);
});
