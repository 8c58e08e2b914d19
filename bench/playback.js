// Show playback figures (prints, never fails): the delay from motion in the webcam to the scare scene's first
// pixels on the projector page, and from a beat in the music to the beat moment's first pixels there.
// Run: node bench/playback.js   (GLIMMERKIN_EXE picks another build than build/glimmerkin.)
//
// 1. Motion: a simulated webcam (a canvas stream) shows a still house front; a white square starts moving at a
//    known time. Motion sensing runs every 100 ms and needs three hits in a row, so about 300 ms of the delay is
//    by design; the rest is the live-state trip through the hub and the projector's next frame.
// 2. Beat: a WAV of a kick drum plays through the soundtrack player with "A big beat can trigger a Show Director
//    moment" on and only the lightning moment enabled. The lightning's first flash is meant to come 0.15 to 0.2 s
//    after the moment starts (it sweeps from the left; one wall sits in the middle); that built-in delay is
//    printed apart and taken off, so the figure is the pipeline's own: beat seen -> moment published -> drawn.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('../tests/browser/rig.js');
const C = require('../tests/browser/control.js');
const PB = require('../tests/browser/playback.js');

const RUNS = 3;

function median(xs) { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

// Records in the projector page the wall-clock time of the first drawn frame whose centre passes `test`.
function watchPixels(out, kind) {
  return out.evaluate((kind) => {
    const src = document.getElementById('gl');
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    const g = c.getContext('2d', { willReadFrequently: true });
    window.__seenAt = 0;
    const look = () => {
      if (window.__seenAt) return;
      g.drawImage(src, src.width / 2, src.height / 2, 1, 1, 0, 0, 1, 1);
      const d = g.getImageData(0, 0, 1, 1).data;
      const hit = kind === 'red' ? d[0] > 150 && d[2] < 60 : d[0] > 40;
      if (hit) window.__seenAt = Date.now(); else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, kind);
}

async function start(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-'));
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), content);
  }
  const host = await rig.startHost({ dir, env: { XDG_CONFIG_HOME: path.join(dir, 'xdg') } });
  const browser = await rig.launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  const ctx = await browser.newContext({ viewport: PB.SIZE });
  await ctx.addInitScript(PB.fakeDevices);
  const page = await ctx.newPage();
  await page.goto(host.base + '/');
  await page.waitForFunction(() => self.Glimmerkin && Glimmerkin.boot, null, { timeout: 60000 });
  await page.evaluate(() => Glimmerkin.boot.done);
  await page.check('#pvPause');
  const out = await C.openProjector(browser, host);
  return {
    page, out,
    async stop() { await browser.close(); await host.stop(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

async function motion() {
  const show = PB.wallShow();
  show.motion = { enabled: true, sens: 0.5, scare: true, scareSec: 2, cooldown: 3 };
  const s = await start({ 'projects/_autosave.json': JSON.stringify(show) });
  const delays = [];
  try {
    await s.page.evaluate(() => Glimmerkin.motion.startWebcam());
    for (let i = 0; i < RUNS; i++) {
      await C.until('the calm scene', () => PB.centre(s.out), PB.isBlue);
      // The scare's own light must have settled (2.5 s) and the cool-down (3 s) passed.
      await C.until('motion sensing to run again', () => s.page.evaluate(() =>
        Date.now() > (Glimmerkin.app.live().scareUntil || 0) + 3500), (v) => v === true, 20000);
      await watchPixels(s.out, 'red');
      const movedAt = await s.page.evaluate(() => { window.__blob.movedAt = 0; window.__blob.moving = true; return Date.now(); });
      const seen = await C.until('the scare on the projector', () => s.out.evaluate(() => window.__seenAt), (v) => v > 0, 15000);
      await s.page.evaluate(() => { window.__blob.moving = false; });
      delays.push(seen - movedAt);
    }
  } finally {
    await s.stop();
  }
  return delays;
}

async function beat() {
  const show = PB.wallShow();
  show.director = { enabled: true, theme: 'Both', minGap: 3600, maxGap: 3600,
    off: ['ghost', 'fog', 'heartbeat', 'eyes', 'sparkle', 'glow', 'snowgust'] };
  show.audio = { name: 'kick.wav', volume: 0.7, gain: 0.8, beatMoment: true };
  const s = await start({ 'projects/_autosave.json': JSON.stringify(show), 'content/kick.wav': PB.kickWav(120, 90) });
  const rows = [];
  try {
    await s.page.evaluate(() => {
      document.getElementById('musicSel').value = 'kick.wav';
      document.getElementById('auMusic').click();
    });
    for (let i = 0; i < 2; i++) {
      await watchPixels(s.out, 'flash');
      const before = await s.page.evaluate(() => (Glimmerkin.app.live().moment || {}).t0 || 0);
      // A beat moment may come only 25 s after the previous one.
      const m = await C.until('a beat moment', () => s.page.evaluate(() => Glimmerkin.app.live().moment), (v) => v && v.t0 > before, 40000);
      const beatT = await s.page.evaluate(() => Glimmerkin.audio.beatT);
      const flashIn = await s.page.evaluate((seed) => (0.3 * 0.5 + 0.05 * Glimmerkin.director.hash(seed, 1)) * 1000, m.seed);
      const seen = await C.until('the flash on the projector', () => s.out.evaluate(() => window.__seenAt), (v) => v > 0, 10000);
      rows.push({ published: m.t0 - beatT, flashIn, drawn: seen - m.t0 - flashIn, total: seen - beatT });
      await C.until('the moment to end', () => s.page.evaluate(() => Glimmerkin.app.live().moment), (v) => v === null, 20000);
    }
  } finally {
    await s.stop();
  }
  return rows;
}

(async () => {
  const m = await motion();
  console.log('motion -> scare pixels on the projector (ms): ' + m.join(', ') + '  median ' + median(m));
  const b = await beat();
  for (const r of b) {
    console.log('beat -> moment: published after ' + r.published + ' ms; flash designed ' + Math.round(r.flashIn) +
      ' ms into the moment; drawn ' + Math.round(r.drawn) + ' ms after that; beat to first flash pixels ' + r.total + ' ms');
  }
  // A flash shorter than a frame can fall between two reads of the page; the next flash of the strike (0.24 s or
  // 0.62 s later) then counts, so one slow figure among fast ones is a missed flash, not a slow show.
  console.log('beat -> moment pixels, pipeline only (ms): ' + b.map((r) => Math.round(r.drawn)).join(', '));
})().catch((e) => { console.error(e); process.exit(1); });
