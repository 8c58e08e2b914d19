// Scene composer figures (prints, never fails).   Run: node bench/compose.js
// (GLIMMERKIN_EXE picks another build than build/glimmerkin; GLIMMERKIN_WEB serves another web folder.)
//
// 1. compose: a 20-surface house (every house class, several windows), 6 scenes, reactive on, the 95 built-in
//    pictures loaded; median and 95th percentile over 200 calls with changing nonces, in Node with the real scripts.
// 2. save: a room kit from a 4000 x 3000 photo of the demo room (annotate, JPEG, three posts to the real program's
//    export route) in headless Chromium; median over 5 saves.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const WEB = path.join(__dirname, '..', 'web');
const rig = require('../tests/browser/rig.js');

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p95 = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length * 0.95)]; };

async function composeFigures() {
  const index = fs.readFileSync(path.join(WEB, 'pack', 'index.json'), 'utf8');
  const fetch = async (url) => (String(url).startsWith('/pack/') ? new Response(index) : new Response('{"installed":[]}'));
  // The real modules on a stand-in page whose fetch answers the pack index (tests/web/page.mjs, as in the tests).
  const { loadPage } = await import('../tests/web/page.mjs');
  const [ai, proj] = await loadPage({ fetch, console: { log() {}, error() {} } }, 'compose/ai.js', 'projection/project.js');
  const G = { ai, proj };
  await G.ai.ready();
  const box = (x, y, w, h) => [[x, y], [x + w, y], [x + w, y + h], [x, y + h]];
  const classes = ['wall', 'wall', 'garage', 'window', 'window', 'window', 'window', 'window', 'door', 'door', 'tree',
    'tree', 'lawn', 'roofline', 'trim', 'fence', 'ground', 'car', 'other', 'wall'];
  const project = G.proj.newProject('bench');
  project.surfaces = classes.map((cls, i) => ({ id: 'sf' + i, name: cls + ' ' + i, cls,
    poly: box((i % 5) * 0.19, Math.floor(i / 5) * 0.24, 0.15, 0.2) }));
  const prompt = 'spooky haunted house with ghosts, fog and orange fire, make it alive';
  for (let i = 0; i < 20; i++) G.ai.compose(project, prompt, 6, { nonce: i, reactive: true });
  const times = [];
  for (let i = 0; i < 200; i++) {
    const t = performance.now();
    G.ai.compose(project, prompt, 6, { nonce: i & 255, reactive: true });
    times.push(performance.now() - t);
  }
  console.log(`compose, 20 surfaces, 6 scenes + living + scare, ${G.ai.pack.length} pictures: median ` +
    `${median(times).toFixed(2)} ms, p95 ${p95(times).toFixed(2)} ms (200 calls)`);
}

async function saveFigures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-'));
  if (process.env.GLIMMERKIN_WEB) fs.symlinkSync(path.resolve(process.env.GLIMMERKIN_WEB), path.join(dir, 'web'));
  const host = await rig.startHost({ dir });
  const browser = await rig.launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 640 } });
    page.setDefaultTimeout(120000);
    await page.goto(host.base + '/');
    await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 60000 });
    await page.evaluate(() => Glimmerkin.boot.done);
    await page.check('#pvPause');
    const times = await page.evaluate(async () => {
      const { doc } = Glimmerkin.demo.project('room');
      const photo = document.createElement('canvas');
      photo.width = 4000;
      photo.height = 3000;
      const g = photo.getContext('2d');
      const grad = g.createLinearGradient(0, 0, 4000, 3000);
      grad.addColorStop(0, '#3a3340');
      grad.addColorStop(1, '#8a6a50');
      g.fillStyle = grad;
      g.fillRect(0, 0, 4000, 3000);
      const out = [];
      for (let i = 0; i < 6; i++) {
        const t = performance.now();
        await Glimmerkin.kit.save(photo, doc, 'spooky Halloween');
        out.push(performance.now() - t);
      }
      return out.slice(1);
    });
    console.log(`room kit save from a 4000 x 3000 photo (8 surfaces): median ${median(times).toFixed(0)} ms ` +
      `(${times.map((t) => t.toFixed(0)).join(', ')} ms)`);
  } finally {
    await browser.close();
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

(async () => {
  await composeFigures();
  await saveFigures();
})().catch((e) => { console.error(e); process.exit(1); });
