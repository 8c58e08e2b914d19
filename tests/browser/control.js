// Helpers for driving the control window and a projector page beside it as a person would: open them, click
// labels, drag on the preview overlay, and read pixels of the projector's picture.
//
// Sizes are small on purpose: WebGL2 runs on SwiftShader here, where every preview frame is drawn on the CPU, and a
// large preview makes each frame (and with it every click) take seconds.
'use strict';
const rig = require('./rig.js');

const CONTROL_SIZE = { width: 900, height: 640 };
const PROJECTOR_SIZE = { width: 320, height: 180 };

// The preview's pause box is ticked before the page's own start-up runs: on a busy machine the first frames of a
// running preview can hold every click for many seconds.
function pausePreviewAtStart() {
  document.addEventListener('DOMContentLoaded', () => {
    const box = document.getElementById('pvPause');
    if (box) box.checked = true;
  });
}

// opts.paused: the preview starts paused (for tests that read panels and the projector, not the preview).
async function openControl(browser, host, size, opts = {}) {
  const page = await rig.openPage(browser, host.base + '/', size || CONTROL_SIZE,
    { init: opts.paused ? pausePreviewAtStart : undefined });
  await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 30000 });
  await page.evaluate(() => Glimmerkin.boot.done);
  return page;
}

async function openProjector(browser, host, size) {
  return rig.openPage(browser, host.base + '/output.html', size || PROJECTOR_SIZE);
}

// The names in the surface list, top to bottom, as shown.
function surfaceNames(page) {
  return page.$$eval('#surfList .srow .sname', (rows) => rows.map((r) => r.textContent));
}

function cardLabels(page) {
  return page.$$eval('#tl .card .clabel', (cards) => cards.map((c) => c.textContent));
}

function logText(page) {
  return page.$eval('#log', (l) => l.textContent);
}

// A position on the preview given as fractions of the picture (the picture view shows it edge to edge).
async function overlayPoint(page, fx, fy) {
  const box = await page.locator('#ov').boundingBox();
  return [box.x + fx * box.width, box.y + fy * box.height];
}

async function drag(page, from, to, steps) {
  const a = await overlayPoint(page, from[0], from[1]);
  const b = await overlayPoint(page, to[0], to[1]);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move(b[0], b[1], { steps: steps || 6 });
  await page.mouse.up();
}

// Drags one element onto another with the mouse. The strip may scroll while the drag runs, so the target's place
// is read only once the drag has started on the source.
async function dragOnto(page, source, target) {
  await source.scrollIntoViewIfNeeded();
  const a = await source.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 8, a.y + a.height / 2, { steps: 3 });
  await target.scrollIntoViewIfNeeded();
  const b = await target.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
  await page.mouse.up();
}

// [r, g, b] of a canvas at fractions of its size (the renderer keeps its drawing buffer, so a copy reads it).
function canvasPixel(page, id, fx, fy) {
  return page.evaluate(({ id, fx, fy }) => {
    const src = document.getElementById(id);
    const c = document.createElement('canvas');
    c.width = src.width;
    c.height = src.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(src, 0, 0);
    const d = ctx.getImageData(Math.min(c.width - 1, Math.floor(fx * c.width)),
      Math.min(c.height - 1, Math.floor(fy * c.height)), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, { id, fx, fy });
}

const projectorPixel = (out, fx, fy) => canvasPixel(out, 'gl', fx, fy);
const bright = (px) => Math.max(px[0], px[1], px[2]);

// Polls until test(value) holds; fails with the last value seen.
async function until(what, read, test, ms) {
  const end = Date.now() + (ms || 30000);
  let last;
  for (;;) {
    last = await read();
    if (test(last)) return last;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + '; last seen: ' + JSON.stringify(last));
    await rig.sleep(150);
  }
}

module.exports = {
  openControl, openProjector, pausePreviewAtStart, surfaceNames, cardLabels, logText, overlayPoint, drag, dragOnto, canvasPixel, projectorPixel,
  bright, until, CONTROL_SIZE, PROJECTOR_SIZE,
};
