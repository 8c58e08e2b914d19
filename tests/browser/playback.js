// Helpers for the show playback tests and the playback benchmark: a one-wall show with a calm scene and a scare
// scene, a simulated webcam (a canvas stream with a blob the test sets moving), and a WAV file of a kick drum at a
// known tempo.
'use strict';
const C = require('./control.js');
const rig = require('./rig.js');
const F = require('./files.js');

const SIZE = { width: 1280, height: 800 };

function wallShow() {
  const rect = [[0.05, 0.05], [0.95, 0.05], [0.95, 0.95], [0.05, 0.95]];
  const solid = (c) => ({ type: 'fx', id: 'fx:solid', c1: c, c2: c, speed: 1, inten: 1 });
  return {
    version: 1, name: 'Playback test', created: 1,
    scene: { image: null, w: 1280, h: 720, source: 'none' },
    map: { mode: 'identity' },
    surfaces: [{ id: 'sfwall', name: 'Wall', cls: 'wall', poly: rect, quad: rect, visible: true, cutouts: false,
      feather: 0, brightness: 1, opacity: 1, rev: 1 }],
    scenes: [
      { id: 'sc1', name: 'Calm', duration: 20, assign: { sfwall: solid('#0000ff') } },
      { id: 'sc2', name: 'Boo', duration: 20, scare: true, assign: { sfwall: solid('#ff0000') } },
    ],
    playlist: { auto: true, crossfade: 0, index: 0 },
  };
}

// Runs in the control page before its scripts: getUserMedia gives a 320 x 240 canvas stream for the camera (a grey
// house front with a white square that moves while window.__blob.moving is set), and refuses the camera or the
// microphone as a person refusing the permission would when window.__deny says so.
function fakeDevices() {
  const c = document.createElement('canvas');
  c.width = 320;
  c.height = 240;
  const g = c.getContext('2d');
  window.__blob = { moving: false, x: 40, movedAt: 0 };
  window.__deny = { video: false, audio: true };
  const draw = () => {
    g.fillStyle = '#555566';
    g.fillRect(0, 0, 320, 240);
    for (let i = 0; i < 20; i++) {
      g.fillStyle = i % 2 ? '#777788' : '#444455';
      g.fillRect(i * 16, 150, 16, 50);
    }
    if (window.__blob.moving) {
      if (!window.__blob.movedAt) window.__blob.movedAt = Date.now();
      window.__blob.x = (window.__blob.x + 24) % 260;
    }
    g.fillStyle = '#eeeeee';
    g.fillRect(window.__blob.x, 50, 50, 50);
  };
  draw();
  setInterval(draw, 50);
  const stream = c.captureStream(20);
  const md = navigator.mediaDevices || {};
  md.getUserMedia = async (want) => {
    const kind = want && want.video ? 'video' : 'audio';
    if (window.__deny[kind]) throw new DOMException('Permission denied', 'NotAllowedError');
    if (kind === 'video') return stream;
    throw new DOMException('no microphone in this test', 'NotFoundError');
  };
}

// A mono 16-bit WAV: a 60 Hz kick of 70 ms at every beat of `bpm`, for `secs` seconds.
function kickWav(bpm, secs) {
  const rate = 22050, n = Math.round(rate * secs);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
  const period = 60 / bpm;
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const since = t % period;
    const v = since < 0.07 ? Math.sin(2 * Math.PI * 60 * since) * Math.exp(-since * 30) : 0;
    buf.writeInt16LE(Math.round(v * 30000), 44 + i * 2);
  }
  return buf;
}

// The program with the wall show (and any extra files, which may replace it), the control window with fake devices
// (or the init scripts given in opts.init) and its preview paused, and a projector page beside it.
async function open(t, browser, files, opts = {}) {
  const host = await F.startIn(t, { files: Object.assign({ 'projects/_autosave.json': JSON.stringify(wallShow()) },
    files || {}) });
  const ctx = await browser.newContext({ viewport: SIZE });
  t.after(() => ctx.close());
  await ctx.addInitScript(rig.allPanels);
  for (const init of opts.init || [fakeDevices]) await ctx.addInitScript(init);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.check('#pvPause');
  const out = await C.openProjector(browser, host);
  return { host, page, out };
}

const isBlue = (px) => px[2] > 150 && px[0] < 60;
const isRed = (px) => px[0] > 150 && px[2] < 60;
const centre = (out) => C.projectorPixel(out, 0.5, 0.5);

module.exports = { wallShow, fakeDevices, kickWav, open, isBlue, isRed, centre, SIZE };
