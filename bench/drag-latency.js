// Drag-to-projector latency: the time from a corner drag in the control window to the changed pixels on the
// projector page, both on loopback against the real program. Prints each of 20 drags and the median (goal: under
// 100 ms on a machine with a graphics card; SwiftShader, which draws on the processor, is much slower).
//
//   node bench/drag-latency.js            (uses build/glimmerkin; GLIMMERKIN_EXE picks another build)
'use strict';
const rig = require('../tests/browser/rig.js');
const C = require('../tests/browser/control.js');

const DRAGS = 20;
const PROBE = [0.2, 0.18];          // a point of the sky: dark until the rectangle's corner is dragged over it
const CORNER_OUT = [0.12, 0.1];     // the corner there: the probe is lit
const CORNER_HOME = [0.4, 0.4];     // the corner back: the probe is dark

// Installs a watcher in the projector page that stamps the wall-clock time of the first drawn frame in which the
// probe pixel is lit (or dark), read from the renderer's own preserved drawing buffer.
async function armWatcher(out, wantLit) {
  await out.evaluate(({ probe, wantLit }) => {
    const canvas = document.getElementById('gl');
    const gl = canvas.getContext('webgl2');
    const px = new Uint8Array(4);
    window.__seen = 0;
    const look = () => {
      if (window.__seen) return;
      gl.readPixels(Math.floor(probe[0] * canvas.width), Math.floor((1 - probe[1]) * canvas.height), 1, 1, gl.RGBA,
        gl.UNSIGNED_BYTE, px);
      const lit = Math.max(px[0], px[1], px[2]) > 60;
      if (lit === wantLit) window.__seen = performance.timeOrigin + performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, { probe: PROBE, wantLit });
}

// An idle page subscribed to the same channel as the projector: it stamps when each project message arrives, which
// separates the message's trip through the hub from the projector's drawing.
async function openListener(browser, host) {
  const page = await browser.newPage();
  await page.goto(host.base + '/api/info');
  await page.evaluate(() => {
    window.__got = 0;
    const es = new EventSource('/api/sub?ch=out');
    es.onmessage = (e) => {
      if (JSON.parse(e.data).type === 'project') window.__got = performance.timeOrigin + performance.now();
    };
  });
  return page;
}

async function main() {
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  try {
    const page = await C.openControl(browser, host);
    const out = await C.openProjector(browser, host, { width: 240, height: 135 });
    const ear = await openListener(browser, host);
    await page.click('text=Pin on projector');
    await page.click('text=+ Rectangle');
    await C.until('the projector to draw', () => C.projectorPixel(out, 0.5, 0.5), (p) => C.bright(p) > 0, 60000);
    const times = [];
    const trips = [];
    let at = CORNER_HOME;
    for (let i = 0; i < DRAGS; i++) {
      const to = at === CORNER_HOME ? CORNER_OUT : CORNER_HOME;
      await armWatcher(out, to === CORNER_OUT);
      await rig.sleep(300);
      await ear.evaluate(() => { window.__got = 0; });
      const a = await C.overlayPoint(page, at[0], at[1]);
      const b = await C.overlayPoint(page, to[0], to[1]);
      await page.mouse.move(a[0], a[1]);
      await page.mouse.down();
      const t0 = await page.evaluate(() => performance.timeOrigin + performance.now());
      await page.mouse.move(b[0], b[1]);
      await page.mouse.up();
      const seen = await C.until('the projector to follow drag ' + (i + 1),
        () => out.evaluate(() => window.__seen), (v) => v > 0, 60000);
      const got = await C.until('the project message', () => ear.evaluate(() => window.__got), (v) => v > 0, 60000);
      const ms = seen - t0;
      times.push(ms);
      trips.push(got - t0);
      console.log('drag ' + String(i + 1).padStart(2) + ': ' + ms.toFixed(1) + ' ms on the projector (project message delivered ' +
        'after ' + (got - t0).toFixed(1) + ' ms)');
      at = to;
    }
    const median = (list) => { const v = list.slice().sort((x, y) => x - y); return (v[9] + v[10]) / 2; };
    console.log('median ' + median(times).toFixed(1) + ' ms from drag to projector pixels, fastest ' +
      Math.min(...times).toFixed(1) + ' ms, slowest ' + Math.max(...times).toFixed(1) + ' ms over ' + DRAGS +
      ' drags (goal: median under 100 ms)');
    console.log('median ' + median(trips).toFixed(1) + ' ms from drag to the project message reaching a subscriber ' +
      '(60 ms of it is the deliberate wait for the drag to pause)');
  } finally {
    await browser.close();
    await host.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
