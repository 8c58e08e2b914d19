// Helpers for the show mode and interface polish tests and benchmark: the program with the demo house (or a
// one-wall show of three coloured scenes), the control window with its wall clock pinned, a projector page beside
// it, screenshots read back as pixels, and axe-core's name rules.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const C = require('./control.js');
const F = require('./files.js');
const rig = require('./rig.js');

const SIZE = { width: 1100, height: 700 };
// 31 October 2026, 20:15 local time: both pages run their clocks from here at the real pace.
const PINNED = new Date(2026, 9, 31, 20, 15, 0).getTime();

function pinClock(offset) {
  const real = Date.now.bind(Date);
  Date.now = () => real() + offset;
}

// On a software renderer every preview frame costs the page's thread dearly: tests that only read the panels and the
// projector page tick "pause preview" before the control window starts drawing, on every load.
function pausePreview() {
  document.addEventListener('DOMContentLoaded', () => {
    const box = document.getElementById('pvPause');
    if (box) box.checked = true;
  });
}

// Three scenes, each one colour over the whole wall: the projector's centre pixel tells which one plays.
function colourShow() {
  const rect = [[0.05, 0.05], [0.95, 0.05], [0.95, 0.95], [0.05, 0.95]];
  const solid = (c) => ({ type: 'fx', id: 'fx:solid', c1: c, c2: c, speed: 1, inten: 1 });
  return {
    version: 1, name: 'Colour show', created: 1,
    scene: { image: null, w: 1280, h: 720, source: 'none' },
    map: { mode: 'identity' },
    surfaces: [{ id: 'sfwall', name: 'Wall', cls: 'wall', poly: rect, quad: rect, visible: true, cutouts: false,
      feather: 0, brightness: 1, opacity: 1, rev: 1 }],
    scenes: [
      { id: 'sc1', name: 'Blue', duration: 60, assign: { sfwall: solid('#0000ff') } },
      { id: 'sc2', name: 'Green', duration: 60, assign: { sfwall: solid('#00ff00') } },
      { id: 'sc3', name: 'Red', duration: 60, assign: { sfwall: solid('#ff0000') } },
    ],
    playlist: { auto: true, crossfade: 0, index: 0 },
  };
}

// opts.show: a project document restored as the working copy (else the demo house); opts.projector: open the
// projector page; opts.preview: leave the preview running.
async function open(t, browser, opts = {}) {
  const files = opts.show ? { 'projects/_autosave.json': JSON.stringify(opts.show) } : {};
  const host = await F.startIn(t, { files });
  const offset = PINNED - Date.now();
  const ctx = await browser.newContext({ viewport: opts.size || SIZE });
  t.after(() => ctx.close());
  await ctx.addInitScript(pinClock, offset);
  if (!opts.preview) await ctx.addInitScript(pausePreview);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.waitForSelector('#nightBtn');
  let out = null;
  if (opts.projector) {
    const pctx = await browser.newContext({ viewport: C.PROJECTOR_SIZE });
    t.after(() => pctx.close());
    await pctx.addInitScript(pinClock, offset);
    out = await pctx.newPage();
    await out.goto(host.base + '/output.html');
  }
  return { host, page, out, ctx };
}

async function reload(page) {
  await page.reload();
  await F.ready(page);
  await page.waitForSelector('#nightBtn');
}

const toasts = (page) => page.$$eval('.toasts .toast', (ts) => ts.map((x) => ({ text: x.textContent,
  kind: x.classList.contains('ok') ? 'ok' : x.classList.contains('bad') ? 'bad' : 'plain' })));
const centre = (out) => C.projectorPixel(out, 0.5, 0.5);

// Titles of the side panels a person can see now.
const visiblePanels = (page) => page.$$eval('#side section.panel', (ps) => ps.filter((p) => p.offsetParent !== null)
  .map((p) => p.querySelector(':scope > h2').textContent.trim()));

// [r, g, b] rows of a PNG screenshot, decoded by the page's own image decoder.
async function pixels(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { w: c.width, h: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, png.toString('base64'));
}

// axe-core's rules about accessible names, run on the page as it is now.
const NAME_RULES = ['aria-command-name', 'aria-dialog-name', 'aria-input-field-name', 'aria-toggle-field-name',
  'button-name', 'image-alt', 'input-button-name', 'label', 'link-name', 'select-name', 'aria-progressbar-name'];
async function nameViolations(page) {
  const has = await page.evaluate(() => typeof self.axe !== 'undefined');
  if (!has) await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const res = await page.evaluate((rules) => self.axe.run(document, { runOnly: { type: 'rule', values: rules } }), NAME_RULES);
  return res.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

function saveScreen(name, png) {
  const dir = path.join(rig.RESULTS, 'showmode');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name + '.png'), png);
}

module.exports = { open, reload, colourShow, toasts, centre, visiblePanels, pixels, nameViolations, saveScreen, SIZE, PINNED };
