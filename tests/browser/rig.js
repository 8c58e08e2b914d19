// The browser test rig: starts a copy of the real program in a temporary data folder (no browser window of its
// own) and drives headless Chromium against it through playwright-core.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const EXE = process.env.GLIMMERKIN_EXE || path.join(ROOT, 'build', 'glimmerkin');
const RESULTS = path.join(ROOT, 'test-results');

const CHROMIUM_ARGS = ['--no-sandbox', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--enable-unsafe-swiftshader'];

function sleep(ms) { return new Promise((ok) => setTimeout(ok, ms)); }

function inodeOf(file) {
  try { return fs.statSync(file).ino; } catch { return 0; }
}

// startHost({ dir, env, exe }) -> { base, port, dir, log(), stop(), kill(), exited }
// `exe` runs another build of the program (build/tests/glimmerkin-test-site) instead of build/glimmerkin.
// `dir` reuses a data folder (a restart keeps its files); otherwise a fresh temporary one is made and removed
// at stop().
async function startHost(opts = {}) {
  const src = opts.exe || EXE;
  if (!fs.existsSync(src)) throw new Error(src + ' is missing: build the program first');
  const own = !opts.dir;
  const dir = opts.dir || fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-web-'));
  const exe = path.join(dir, 'glimmerkin');
  fs.copyFileSync(src, exe);
  fs.chmodSync(exe, 0o755);
  const logFile = path.join(dir, 'glimmerkin.log');
  const before = inodeOf(logFile);
  const child = spawn(exe, [], {
    cwd: dir,
    env: Object.assign({}, process.env, { GLIMMERKIN_NO_BROWSER: '1' }, opts.env || {}),
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const exited = new Promise((ok) => child.on('exit', (code) => ok(code)));
  let port = 0;
  const deadline = Date.now() + 20000;
  while (!port && Date.now() < deadline) {
    if (child.exitCode !== null) break;
    if (inodeOf(logFile) !== before) {
      const m = /Local server on http:\/\/127\.0\.0\.1:(\d+)/.exec(fs.readFileSync(logFile, 'utf8'));
      if (m) port = Number(m[1]);
    }
    if (!port) await sleep(25);
  }
  const log = () => { try { return fs.readFileSync(logFile, 'utf8'); } catch { return ''; } };
  if (!port) {
    child.kill('SIGKILL');
    throw new Error('the program did not start; its log:\n' + log());
  }
  const kill = async () => {
    if (child.exitCode === null && child.signalCode === null) { child.kill('SIGKILL'); await exited; }
  };
  return {
    port, dir, log, exited, kill,
    base: 'http://127.0.0.1:' + port,
    async stop() {
      await kill();
      if (own) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function launchBrowser(extraArgs = []) {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS.concat(extraArgs) });
}

// The control window opens on its side bar's "Start" tab, which hides most panels. Tests written against the whole
// side bar run it on "All" (a test that chose a tab itself keeps its choice across reloads).
function allPanels() {
  try { if (!localStorage.getItem('glimmerkin.tab2')) localStorage.setItem('glimmerkin.tab2', 'All'); } catch (e) { /* none */ }
}

// Opens a page and records what its scripts threw and logged (page.errors, page.consoleLines). With `harness`
// set, waits for a fixture page to report window.harnessReady (or window.harnessError) and fails loudly when its
// scripts threw while loading. `init` is a function run in the page before its own scripts (on every load).
async function openPage(browser, url, viewport = { width: 1280, height: 800 }, opts = {}) {
  const page = await browser.newPage({ viewport });
  await page.addInitScript(allPanels);
  if (opts.init) await page.addInitScript(opts.init);
  page.errors = [];
  page.consoleLines = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => page.consoleLines.push(m.text()));
  await page.goto(url);
  if (opts.harness) {
    await page.waitForFunction(() => window.harnessReady === true || window.harnessError, null, { timeout: 120000 });
    const failed = await page.evaluate(() => window.harnessError || null);
    if (failed || page.errors.length) throw new Error('page ' + url + ' failed: ' + (failed || page.errors.join('; ')));
  }
  return page;
}

// A short WebM clip recorded from a canvas in `page`: the colours take turns every `frameMs` for `ms` in all.
// Answers the file's bytes. Used wherever a test needs a real video the browser can decode.
async function webmClip(page, { colours = ['#ff0000'], ms = 1000, width = 64, height = 48, frameMs = 40 } = {}) {
  const b64 = await page.evaluate(async ({ colours, ms, width, height, frameMs }) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d');
    const rec = new MediaRecorder(c.captureStream(25), { mimeType: 'video/webm;codecs=vp8' });
    const parts = [];
    rec.ondataavailable = (e) => { if (e.data.size) parts.push(e.data); };
    const done = new Promise((ok) => { rec.onstop = ok; });
    let n = 0;
    const paint = () => { g.fillStyle = colours[n++ % colours.length]; g.fillRect(0, 0, width, height); };
    paint();
    const timer = setInterval(paint, frameMs);
    rec.start(100);
    // The recorder needs real frames over real time: this wait is the clip's length, not a wait for a result.
    await new Promise((ok) => setTimeout(ok, ms));
    rec.stop();
    await done;
    clearInterval(timer);
    const buf = new Uint8Array(await new Blob(parts, { type: 'video/webm' }).arrayBuffer());
    let s = '';
    for (let i = 0; i < buf.length; i += 0x8000) s += String.fromCharCode.apply(null, buf.subarray(i, i + 0x8000));
    return btoa(s);
  }, { colours, ms, width, height, frameMs });
  return Buffer.from(b64, 'base64');
}

async function screenshot(page, name) {
  fs.mkdirSync(RESULTS, { recursive: true });
  const file = path.join(RESULTS, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

module.exports = { startHost, launchBrowser, openPage, webmClip, screenshot, sleep, allPanels, ROOT, RESULTS, CHROMIUM_ARGS };
