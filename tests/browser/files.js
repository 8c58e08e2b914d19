// Helpers for the tests of projects, the show library, pictures and media: a program started in a prepared data
// folder, files handed to the page as a person would (file choosers, drag and drop), and pictures and a video made
// in the browser.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('./rig.js');
const C = require('./control.js');

const SIZE = { width: 1280, height: 800 };

// Starts the program (or the build `opts.exe`) in a fresh data folder holding `files` ({"projects/_autosave.json":
// text or Buffer, ...}).
// Run at login is pointed into the folder so no test touches the real session's autostart entries.
// GLIMMERKIN_WEB=<folder> serves the pages from that folder instead of the built-in ones (for working on the pages
// without rebuilding the program).
async function startIn(t, opts = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-lib-'));
  for (const [rel, content] of Object.entries(opts.files || {})) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), content);
  }
  if (process.env.GLIMMERKIN_WEB) fs.symlinkSync(path.resolve(process.env.GLIMMERKIN_WEB), path.join(dir, 'web'));
  const env = Object.assign({ XDG_CONFIG_HOME: path.join(dir, 'xdg') }, opts.env || {});
  const host = await rig.startHost({ dir, env, exe: opts.exe });
  t.after(async () => {
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return host;
}

async function ready(page) {
  await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 60000 });
  await page.evaluate(() => Glimmerkin.boot.done);
}

async function reload(page) {
  await page.reload();
  await ready(page);
  await page.check('#pvPause');
}

const projectPath = (host, name) => path.join(host.dir, 'projects', name + '.json');

async function getJSON(host, url) {
  const r = await fetch(host.base + url, { cache: 'no-store' });
  if (!r.ok) throw new Error(url + ' answered ' + r.status);
  return r.json();
}

// How many lines of the program's log match `re`.
function logCount(host, re) {
  return host.log().split('\n').filter((l) => re.test(l)).length;
}

// Drops files on the page as a drag from the desktop would: dragenter, dragover and drop with a DataTransfer.
// files: [{name, type, data: Buffer}]
async function dropFiles(page, files, selector) {
  const list = files.map((f) => ({ name: f.name, type: f.type || '', b64: Buffer.from(f.data).toString('base64') }));
  await page.evaluate(({ list, selector }) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], f.name, { type: f.type }));
    }
    const target = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    }
  }, { list, selector: selector || '#stage' });
}

// A PNG of one colour, made by the browser's canvas.
async function png(page, w, h, colour) {
  const b64 = await page.evaluate(({ w, h, colour }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = colour;
    g.fillRect(0, 0, w, h);
    return c.toDataURL('image/png').split(',')[1];
  }, { w, h, colour });
  return Buffer.from(b64, 'base64');
}

// A short WebM video of one colour, recorded from a canvas.
function webm(page, colour, ms) {
  return rig.webmClip(page, { colours: [colour], ms: ms || 1500, width: 160, height: 90 });
}

// Clicks a surface's row in the surface list.
async function selectSurface(page, name) {
  await page.locator('#surfList .srow', { hasText: name }).first().click();
}

// Opens a side panel by its title when it is closed.
async function openPanel(page, title) {
  const panel = page.locator('#side section.panel', { has: page.locator('h2', { hasText: title }) });
  if (await panel.evaluate((p) => p.classList.contains('closed'))) await panel.locator('h2').click();
  return panel;
}

// The control window, with its preview paused: these tests read the panels and the projector page, and on a
// software renderer the preview's frames would only slow every click down.
async function open(browser, host) {
  const page = await C.openControl(browser, host, SIZE, { paused: true });
  await page.check('#pvPause');
  return page;
}

// Times of day (ms since local midnight) of the program's log lines matching `re`.
function logTimes(host, re) {
  return host.log().split('\n').filter((l) => re.test(l)).map((l) => {
    const m = /^(\d\d):(\d\d):(\d\d)\.(\d{3})/.exec(l);
    return m ? ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]) : NaN;
  });
}

module.exports = {
  SIZE, startIn, ready, reload, projectPath, getJSON, logCount, logTimes, dropFiles, png, webm, selectSurface,
  openPanel, open,
};
