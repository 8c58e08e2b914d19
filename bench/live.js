// Living photo benchmark: the frame time of the living-photo renderer at 1280 x 720 with fog, embers and motion
// regions, as a ratio to a plain 2D canvas drawImage of the same picture, and the frame rate a real-time recording
// of one loop achieves. Chromium here draws WebGL in software (SwiftShader), so the figures compare versions on
// this machine; a graphics card is far faster.
//   node bench/live.js [frames to time, default 20] [recorded seconds, default 4]
'use strict';
const { startServer, launch, openFixture } = require('../tests/browser/pages.js');

const FRAMES = Math.max(2, Number(process.argv[2]) || 20);
const SECONDS = Math.max(2, Number(process.argv[3]) || 4);

async function main() {
  const server = await startServer();
  const browser = await launch();
  try {
    const page = await openFixture(browser, server.base, 'live.html', { width: 1400, height: 900 });
    const r = await page.evaluate(async ({ frames, seconds }) => {
      const L = Glimmerkin.live;
      const rects = [['#6a8cc8', 0, 0, 1280, 260], ['#205a28', 60, 240, 360, 620], ['#2a5a9a', 0, 620, 1280, 720],
        ['#b07040', 520, 300, 900, 600]];
      const src = picture(1280, 720, '#3a3a44', rects);
      const depth = L.prepDepth(depthMap(518, 294, 0.15, [[0.85, 0.4, 0.4, 0.7, 0.85], [0.6, 0, 0.86, 1, 1]]));
      const mask = { w: 128, h: 72, data: new Uint8Array(128 * 72 * 3) };
      for (let y = 0; y < 72; y++) {
        for (let x = 0; x < 128; x++) {
          const o = (y * 128 + x) * 3;
          if (y < 26) mask.data[o] = 255;
          if (y >= 62) mask.data[o + 1] = 255;
          if (x >= 6 && x < 36 && y >= 24 && y < 62) mask.data[o + 2] = 255;
        }
      }
      const opts = { path: 'drift', strength: 1, fog: 0.8, embers: 1, flicker: 1, mask, regions: 1 };
      const ren = L.makeRenderer(src, depth, opts);
      const px = new Uint8Array(4);
      const sync = () => ren.gl.readPixels(0, 0, 1, 1, ren.gl.RGBA, ren.gl.UNSIGNED_BYTE, px);
      ren.draw(0);
      sync();
      let t0 = performance.now();
      for (let k = 0; k < frames; k++) { ren.draw(k / frames); sync(); }
      const live = (performance.now() - t0) / frames;
      // The same picture with the camera move only, for comparison.
      const bare = L.makeRenderer(src, depth, { path: 'drift', strength: 1 });
      bare.draw(0);
      bare.gl.readPixels(0, 0, 1, 1, bare.gl.RGBA, bare.gl.UNSIGNED_BYTE, px);
      t0 = performance.now();
      for (let k = 0; k < frames; k++) { bare.draw(k / frames); bare.gl.readPixels(0, 0, 1, 1, bare.gl.RGBA, bare.gl.UNSIGNED_BYTE, px); }
      const camOnly = (performance.now() - t0) / frames;
      bare.dispose();
      const c = document.createElement('canvas');
      c.width = 1280;
      c.height = 720;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(src, 0, 0);
      g.getImageData(0, 0, 1, 1);
      t0 = performance.now();
      for (let k = 0; k < frames; k++) { g.drawImage(src, k % 2, 0); g.getImageData(0, 0, 1, 1); }
      const plain = (performance.now() - t0) / frames;
      L.setCancel(false);
      let mb = 0, failed = '';
      try { mb = (await L.record(ren, seconds, null, 30)).size / 1048576; } catch (e) { failed = e.message; }
      ren.dispose();
      const fps = L.fps;
      // The same job at 320 x 180, where a software renderer can keep up better.
      const small = L.makeRenderer(src, depth, Object.assign({}, opts, { maxSide: 320 }));
      let smallMb = 0, smallFailed = '';
      try { smallMb = (await L.record(small, seconds, null, 30)).size / 1048576; } catch (e) { smallFailed = e.message; }
      small.dispose();
      return { live, camOnly, plain, fps, mb, failed, smallFps: L.fps, smallMb, smallFailed };
    }, { frames: FRAMES, seconds: SECONDS });
    console.log('living photo 1280x720 (fog, embers, flicker, regions): ' + r.live.toFixed(1) + ' ms a frame');
    console.log('living photo 1280x720, camera move only:               ' + r.camOnly.toFixed(1) + ' ms a frame');
    console.log('plain canvas drawImage 1280x720:                        ' + r.plain.toFixed(2) + ' ms a frame');
    console.log('ratio living / plain:                                   ' + (r.live / r.plain).toFixed(1));
    console.log('recording ' + SECONDS + ' s at 30 fps asked: achieved ' + r.fps.toFixed(1) + ' fps, ' +
      (r.failed ? 'no clip (' + r.failed + ')' : r.mb.toFixed(2) + ' MB'));
    console.log('recording at 320x180, same effects: achieved ' + r.smallFps.toFixed(1) + ' fps, ' +
      (r.smallFailed ? 'no clip (' + r.smallFailed + ')' : r.smallMb.toFixed(2) + ' MB'));
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
