// The road of a drag to the projector, against the real program: the project message carrying a drag's final
// position leaves the control window without waiting for its preview (even a preview whose every drawing blocks the
// page for a second), and a drag that ends while an earlier message is still unanswered is still published in the
// end. What the projector page holds is read from its state; the order of events in the control window from
// stamps taken in the page.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const rig = require('./rig.js');
const C = require('./control.js');
const F = require('./files.js');

const FROM = [0.6, 0.6];     // the new rectangle's bottom-right corner (it spans 0.4..0.6 in the picture view)

// The quad of a surface as the projector page holds it (null until it has it).
function projectorQuad(out, id) {
  return out.evaluate((sid) => {
    const S = Glimmerkin.output.state;
    const s = S && S.project && S.project.surfaces.find((x) => x.id === sid);
    return s ? s.quad : null;
  }, id);
}

const same = (a, b) => Array.isArray(a) && Array.isArray(b) && a.length === b.length &&
  a.every((p, i) => Math.abs(p[0] - b[i][0]) < 1e-9 && Math.abs(p[1] - b[i][1]) < 1e-9);

// The selected surface's id and quad in the control window, once no project message waits to be published.
async function settledQuad(page) {
  await C.until('the edit to be published', () => page.evaluate(() => Glimmerkin.app.publishDue() === Infinity),
    (idle) => idle === true);
  return page.evaluate(() => {
    const s = Glimmerkin.app.selected();
    return { id: s.id, quad: s.quad };
  });
}

async function openBoth(t) {
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  t.after(async () => { await browser.close(); await host.stop(); });
  const page = await C.openControl(browser, host);
  const out = await C.openProjector(browser, host);
  await page.click('text=+ Rectangle');
  const id = await page.evaluate(() => Glimmerkin.app.state.sel);
  await C.until('the rectangle on the projector page', () => projectorQuad(out, id), (q) => q !== null);
  return { host, page, out, id };
}

test('a drag is published before a slow preview draws it, and reaches the projector', async (t) => {
  const { page, out, id } = await openBoth(t);
  // Every preview drawing from now on blocks the page for a second; the page stamps each drawing's start, each
  // mouse move it handles and each project message it hands to the network.
  await page.evaluate(() => {
    window.__draws = [];
    window.__moves = [];
    window.__sends = [];
    const R = Glimmerkin.app.state.renderer;
    const draw = R.draw.bind(R);
    R.draw = (frame) => {
      const t0 = performance.now();
      window.__draws.push(t0);
      while (performance.now() - t0 < 1000) { /* a slow graphics card */ }
      return draw(frame);
    };
    window.addEventListener('mousemove', () => window.__moves.push(performance.now()), true);
    const fetch0 = window.fetch;
    window.fetch = function (url, opts) {
      if (/\/api\/pub\?ch=out&type=project/.test(String(url))) window.__sends.push({ t: performance.now(), body: opts.body });
      return fetch0.apply(this, arguments);
    };
  });
  await C.until('a slow preview drawing', () => page.evaluate(() => Glimmerkin.preview.stats.lastMs), (ms) => ms >= 1000);

  await C.drag(page, FROM, [0.75, 0.8], 4);
  const final = await settledQuad(page);
  assert.ok(Math.abs(final.quad[2][0] - 0.75) < 0.02 && Math.abs(final.quad[2][1] - 0.8) < 0.02, 'dragged ' + JSON.stringify(final.quad));

  const seen = await page.evaluate(() => ({ draws: window.__draws, moves: window.__moves, sends: window.__sends }));
  const lastMove = seen.moves.at(-1);
  const carrying = seen.sends.filter((s) => {
    const doc = JSON.parse(s.body);
    const sf = doc.surfaces.find((x) => x.id === final.id);
    return sf && same(sf.quad, final.quad);
  });
  assert.ok(carrying.length > 0, 'a project message carries the final position');
  const sentAt = carrying[0].t;
  assert.ok(sentAt > lastMove, 'the message follows the last move');
  const between = seen.draws.filter((d) => d > lastMove && d < sentAt);
  assert.deepStrictEqual(between, [], 'no preview drawing started between the last move and the message');

  await C.until('the final position on the projector page', () => projectorQuad(out, id), (q) => same(q, final.quad));
  // The preview still draws the final position afterwards.
  await C.until('a preview drawing after the message', () => page.evaluate(() => window.__draws.at(-1)), (d) => d > sentAt);
  assert.deepStrictEqual(page.errors, []);
});

test('a drag that ends while the previous message is unanswered still publishes its final position', async (t) => {
  const { host, page, out, id } = await openBoth(t);
  // The program's answer to the next project message is held back until the test lets it go.
  let release = null;
  let held = 0;
  const gate = new Promise((ok) => { release = ok; });
  await page.route(/\/api\/pub\?ch=out&type=project/, async (route) => {
    if (held++ === 0) {
      const res = await route.fetch();
      await gate;
      await route.fulfill({ response: res });
    } else await route.continue();
  });
  const a = await C.overlayPoint(page, ...FROM);
  const mid = await C.overlayPoint(page, 0.7, 0.7);
  const end = await C.overlayPoint(page, 0.85, 0.9);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move(mid[0], mid[1], { steps: 2 });
  await C.until('the first message to be on its way', () => held, (n) => n >= 1);
  await page.mouse.move(end[0], end[1], { steps: 2 });
  await page.mouse.up();
  await C.until('the final message to wait behind it', () => page.evaluate(() => Glimmerkin.net.waiting('out', 'project')),
    (w) => w === true);
  const final = await page.evaluate(() => Glimmerkin.app.selected().quad);
  assert.ok(Math.abs(final[2][0] - 0.85) < 0.02, 'dragged ' + JSON.stringify(final));
  release();
  await C.until('the final position on the projector page', () => projectorQuad(out, id), (q) => same(q, final));
  // And the hub keeps it for a projector that opens later.
  const later = await C.openProjector(page.context().browser(), host);
  await C.until('the final position replayed to a new projector page', () => projectorQuad(later, id), (q) => same(q, final));
  await later.close();

  // The frame-rate setting of the picture panel travels with the project to the projector page.
  const panel = await F.openPanel(page, '8. Projector picture settings');
  const fps = panel.locator('#outFps');
  await fps.selectOption('60');
  await C.until('the projector page to aim at 60', () => out.evaluate(() => Glimmerkin.output.state.fps), (f) => f === 60);
  assert.match(host.log(), /Projector: drawing up to 60 frames a second/);
  await fps.selectOption('30');
  await C.until('the projector page back at 30', () => out.evaluate(() => Glimmerkin.output.state.fps), (f) => f === 30);
  assert.deepStrictEqual(page.errors, []);
});

test('the wait before publishing counts from when the hand moved, at most 30 ms back', async (t) => {
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  t.after(async () => { await browser.close(); await host.stop(); });
  const page = await C.openControl(browser, host);
  // How long after "now" the project message of a change made at each time is due (read at once, no waiting).
  const waits = await page.evaluate(() => {
    const A = Glimmerkin.app;
    const rows = {};
    for (const [name, ago] of [['no time', null], ['20 ms ago', 20], ['a second ago', 1000], ['in the future', -500]]) {
      const now = performance.now();
      A.changed('test', ago === null ? undefined : now - ago);
      rows[name] = A.publishDue() - now;
    }
    return rows;
  });
  const want = { 'no time': 60, '20 ms ago': 40, 'a second ago': 30, 'in the future': 60 };
  for (const [name, ms] of Object.entries(want)) {
    assert.ok(waits[name] >= ms - 0.5 && waits[name] < ms + 5, name + ': due after ' + waits[name] + ' ms, not ' + ms);
  }
  assert.deepStrictEqual(page.errors, []);
});
