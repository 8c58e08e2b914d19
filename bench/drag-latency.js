// Drag-to-projector latency: a corner drag in the control window, against the real program on loopback, timed in
// three parts per drag:
//   drag -> message   from the mouse move to the project message reaching an idle subscriber of the hub
//                     (60 ms of it is the deliberate wait for the drag to pause);
//   message -> pixels from that message to the first drawn projector frame whose probe pixel changed;
//   whole             from the mouse move to those pixels.
// A drag starts when the browser creates the move event (the event's own time stamp): the test's message to the
// browser before it is the test's cost, not the program's, and is printed apart. Beside them, for diagnosis: when
// the control window's handler saw the move and when it handed the message to the network (the rest of
// drag -> message is the hub delivering the message).
// It also prints the projector's measured frame time (the median gap between its drawn frames) and what one draw
// costs there, so "message -> pixels within one frame time + 15 ms" can be read off. All pages share one machine
// clock (performance.timeOrigin + now). Chromium here draws WebGL2 in software (SwiftShader): the figures are for
// comparing versions on this machine, not what a graphics card does.
//
//   node bench/drag-latency.js [drags, default 20]    (uses build/glimmerkin; GLIMMERKIN_EXE picks another build)
'use strict';
const rig = require('../tests/browser/rig.js');
const C = require('../tests/browser/control.js');

const DRAGS = Math.max(2, Number(process.argv[2]) || 20);
const PROBE = [0.2, 0.18];          // a point of the sky: dark until the rectangle's corner is dragged over it
const CORNER_OUT = [0.12, 0.1];     // the corner there: the probe is lit
const CORNER_HOME = [0.4, 0.4];     // the corner back: the probe is dark

// Installs a watcher in the projector page that stamps the wall-clock time of the first frame in which the probe
// pixel is lit (or dark), read from the renderer's own preserved drawing buffer right after the page's frame loop.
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

// Records when each projector draw starts and how long its call takes, from the renderer itself.
async function watchDraws(out) {
  await out.evaluate(() => {
    const R = Glimmerkin.output.state.renderer;
    const draw = R.draw.bind(R);
    window.__drawAt = [];
    window.__drawMs = [];
    R.draw = (f) => {
      const t = performance.now();
      try { return draw(f); } finally {
        window.__drawAt.push(t);
        window.__drawMs.push(performance.now() - t);
        if (window.__drawAt.length > 2000) { window.__drawAt.shift(); window.__drawMs.shift(); }
      }
    };
  });
}

// Stamps, in the control window, the last mouse move handled and the first project message handed to fetch after it.
async function watchControl(page) {
  await page.evaluate(() => {
    window.__move = 0;
    window.__made = 0;
    window.__sent = 0;
    window.addEventListener('mousemove', (e) => {
      window.__move = performance.timeOrigin + performance.now();
      window.__made = performance.timeOrigin + e.timeStamp;
      window.__sent = 0;
    }, true);
    const fetch0 = window.fetch;
    window.fetch = function (url) {
      if (!window.__sent && /\/api\/pub\?ch=out&type=project/.test(String(url))) {
        window.__sent = performance.timeOrigin + performance.now();
      }
      return fetch0.apply(this, arguments);
    };
  });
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
      if (JSON.parse(e.data).type === 'project' && !window.__got) window.__got = performance.timeOrigin + performance.now();
    };
  });
  return page;
}

const median = (list) => {
  const v = list.slice().sort((x, y) => x - y);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (v) => v.toFixed(1).padStart(7);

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
    await watchDraws(out);
    await watchControl(page);
    const trips = [], draws = [], wholes = [], inputs = [], handled = [], harness = [];
    let at = CORNER_HOME;
    console.log('drag   drag->message  message->pixels    whole   | input delivered  handler->send | test->browser (ms)');
    for (let i = 0; i < DRAGS; i++) {
      const to = at === CORNER_HOME ? CORNER_OUT : CORNER_HOME;
      await armWatcher(out, to === CORNER_OUT);
      // Lets the previous drag's saves and redraws settle, so each drag starts from a quiet page.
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
      const ctl = await page.evaluate(() => ({ made: window.__made, move: window.__move, sent: window.__sent }));
      trips.push(got - ctl.made);
      draws.push(seen - got);
      wholes.push(seen - ctl.made);
      inputs.push(ctl.move - ctl.made);
      handled.push(ctl.sent - ctl.move);
      harness.push(ctl.made - t0);
      console.log(String(i + 1).padStart(4) + '   ' + ms(got - ctl.made) + '        ' + ms(seen - got) + '     ' +
        ms(seen - ctl.made) + '   | ' + ms(ctl.move - ctl.made) + '        ' + ms(ctl.sent - ctl.move) + '     | ' +
        ms(ctl.made - t0));
      at = to;
    }
    const frames = await out.evaluate(() => ({ at: window.__drawAt.slice(), ms: window.__drawMs.slice() }));
    const gaps = frames.at.slice(1).map((t, k) => t - frames.at[k]);
    const frameTime = median(gaps);
    console.log('median ' + ms(median(trips)) + '        ' + ms(median(draws)) + '     ' + ms(median(wholes)) +
      '   | ' + ms(median(inputs)) + '        ' + ms(median(handled)) + '     | ' + ms(median(harness)) + '   over ' +
      DRAGS + ' drags');
    console.log('projector frame time (median gap between drawn frames) ' + frameTime.toFixed(1) + ' ms over ' +
      gaps.length + ' frames; one draw call takes ' + median(frames.ms).toFixed(1) + ' ms (median)');
    console.log('goals: drag -> message within 75 ms (60 ms wait + 15 ms): ' + (median(trips) <= 75 ? 'met' : 'missed') +
      '; message -> pixels within ' + (frameTime + 15).toFixed(1) + ' ms (one frame time + 15 ms): ' +
      (median(draws) <= frameTime + 15 ? 'met' : 'missed'));
  } finally {
    await browser.close();
    await host.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
