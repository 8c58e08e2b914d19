// Start-up of the two pages, ES modules against the classic scripts they replaced (prints, never fails).
//   Run: node bench/startup-pages.js [runs per page and version, default 7] [commit of the classic pages, default 261505d]
//
// Two copies of build/glimmerkin run side by side: "before" serves the pages of the given commit from its data
// folder's override web folder (extracted with git archive), "after" serves its embedded bundle. Both have the same
// small project retained on the hub, so the projector draws a show at once. Each run opens a page in a fresh browser
// context (nothing cached) and reads, inside the page, the time from the start of the navigation to:
// - control window: its start-up finished (app state `ready`, the point where the `ready` event fires);
// - projector window: its first drawn frame (the animation frame time stamp of that frame).
// The versions take turns run by run, so a machine that gets busier slows both alike. Printed: the medians, their
// ratio, and the median of the ratios of the runs taken back to back (the steadier figure on a busy machine), with
// the machine's load average, since other work on it moves every figure.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const rig = require('../tests/browser/rig.js');

const RUNS = Number(process.argv[2]) || 7;
const BEFORE = process.argv[3] || '261505d';
const TARGET = 1.1;

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Runs in the page before its own scripts: notes the first moment the page reports what is being timed, polling a
// few milliseconds apart (the projector's frame carries its own time stamp, so that one is exact).
function watch(kind) {
  const mark = () => {
    const G = window.Glimmerkin;
    if (window.__at) return;
    if (kind === 'control' && G && G.app && G.app.state && G.app.state.ready) window.__at = performance.now();
    const st = kind === 'output' && G && G.output && G.output.state;
    if (st && Number.isFinite(st.lastDrawn)) window.__at = st.lastDrawn;
  };
  const timer = setInterval(() => { mark(); if (window.__at) clearInterval(timer); }, 2);
}

const DOC = {
  version: 1, name: 'Start-up bench', scene: { w: 1280, h: 720, source: 'photo' }, map: { mode: 'identity' },
  surfaces: [{ id: 'sfWall', name: 'Wall', cls: 'wall', poly: [[0.2, 0.2], [0.8, 0.2], [0.8, 0.8], [0.2, 0.8]],
    quad: [[0.2, 0.2], [0.8, 0.2], [0.8, 0.8], [0.2, 0.8]], rev: 1, feather: 2 }],
  scenes: [{ id: 's1', name: 'Fog', duration: 20, assign: { sfWall: { type: 'fx', id: 'fx:fog' } } }],
  playlist: { auto: true, crossfade: 1.5, index: 0 }, output: { brightness: 1, gamma: 1, edge: [0, 0, 0, 0] },
};

async function publish(host, type, data) {
  const r = await fetch(host.base + '/api/pub?ch=out&type=' + type + '&retain=1', { method: 'POST', body: JSON.stringify(data) });
  if (!r.ok) throw new Error('publishing ' + type + ' answered ' + r.status);
}

async function timeOnce(browser, host, kind) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(rig.allPanels);
    await page.addInitScript(watch, kind);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(host.base + (kind === 'control' ? '/' : '/output.html'));
    await page.waitForFunction(() => window.__at, null, { timeout: 120000 });
    if (errors.length) throw new Error(kind + ' page errors: ' + errors.join('; '));
    return await page.evaluate(() => window.__at);
  } finally {
    await context.close();
  }
}

(async () => {
  const root = rig.ROOT;
  const dirs = { before: fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-before-')),
    after: fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-after-')) };
  // The classic pages of that commit, as a data folder's override web folder.
  const tar = execFileSync('git', ['archive', BEFORE, 'web'], { cwd: root, maxBuffer: 1 << 28 });
  execFileSync('tar', ['-x', '-C', dirs.before], { input: tar });
  const hosts = {};
  let browser;
  try {
    for (const v of ['before', 'after']) {
      hosts[v] = await rig.startHost({ dir: dirs[v], env: { GLIMMERKIN_NO_EXIT: '1' } });
      await publish(hosts[v], 'project', DOC);
      await publish(hosts[v], 'live', { playStart: 0, t0: 0, C: null, blackout: false, hold: null, pin: null, align: null });
    }
    if (!/Using override web folder/.test(hosts.before.log())) throw new Error('the "before" copy did not take its web folder');
    browser = await rig.launchBrowser();
    const times = { before: { control: [], output: [] }, after: { control: [], output: [] } };
    // One round of each first, not counted: the browser and the programs warm up.
    for (const kind of ['control', 'output']) for (const v of ['before', 'after']) await timeOnce(browser, hosts[v], kind);
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 ? ['after', 'before'] : ['before', 'after'];
      for (const kind of ['control', 'output']) {
        for (const v of order) times[v][kind].push(await timeOnce(browser, hosts[v], kind));
      }
    }
    console.log('Page start-up, ' + RUNS + ' runs each (classic scripts at ' + BEFORE + ' vs ES modules now), medians; ' +
      'load average ' + os.loadavg().map((l) => l.toFixed(1)).join(' ') + ' on ' + os.cpus().length + ' cores:');
    for (const [kind, what] of [['control', 'control window to "ready"'], ['output', 'projector to its first frame']]) {
      const b = median(times.before[kind]), a = median(times.after[kind]);
      const ratio = a / b;
      const paired = median(times.after[kind].map((t, i) => t / times.before[kind][i]));
      console.log('  ' + what.padEnd(30) + ' before ' + b.toFixed(0).padStart(5) + ' ms, after ' +
        a.toFixed(0).padStart(5) + ' ms, after/before ' + ratio.toFixed(2) + ', paired runs ' + paired.toFixed(2) +
        ' (target: at most ' + TARGET + ')' + (Math.max(ratio, paired) <= TARGET ? '' : '  SLOWER THAN THE TARGET'));
      console.log('    runs before: ' + times.before[kind].map((t) => t.toFixed(0)).join(' ') + '; after: ' +
        times.after[kind].map((t) => t.toFixed(0)).join(' '));
    }
  } catch (e) {
    console.log('bench failed: ' + (e && e.stack ? e.stack : e));
  } finally {
    if (browser) await browser.close();
    for (const v of Object.keys(hosts)) await hosts[v].stop();
    for (const d of Object.values(dirs)) fs.rmSync(d, { recursive: true, force: true });
  }
})();
