// Resumable download figures (prints, never fails).   Run: node bench/resume.js
// Needs build/tests/glimmerkin-test-site (the program with download tables from a file; GLIMMERKIN_EXE picks
// another build of it).
//
// One 256 MiB file of the outline model family, served by a local stand-in site that honours ranges:
// 1. a fresh download: the program's throughput against plain `curl -s` of the same file from the same site;
// 2. a transfer cut at 50 % and at 90 %, cancelled while the program waits to resume by itself, then continued:
//    the bytes fetched on Continue as a share of a fresh download, and the time spent re-hashing the kept part
//    (from the Continue request to the program's "resume from" log line).
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const ROOT = path.join(__dirname, '..');
const EXE = process.env.GLIMMERKIN_EXE || path.join(ROOT, 'build', 'tests', 'glimmerkin-test-site');
const SIZE = 256 * 1048576;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function startHost(dir, env) {
  fs.copyFileSync(EXE, path.join(dir, 'glimmerkin'));
  const child = spawn(path.join(dir, 'glimmerkin'), [], { cwd: dir, env: { ...process.env, GLIMMERKIN_NO_BROWSER: '1', ...env }, stdio: 'ignore' });
  const logFile = path.join(dir, 'glimmerkin.log');
  for (let i = 0; i < 2000; i++) {
    const m = /Local server on http:\/\/127\.0\.0\.1:(\d+)/.exec(fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
    if (m) return { child, port: Number(m[1]), log: () => fs.readFileSync(logFile, 'utf8') };
    await sleep(10);
  }
  child.kill('SIGKILL');
  throw new Error('the program did not start');
}

const call = async (port, method, p) => (await fetch('http://127.0.0.1:' + port + p, { method })).json();
const row = async (port) => (await call(port, 'GET', '/api/models')).models.find((r) => r.id === 'sam2-tiny');

async function until(what, test) {
  for (let i = 0; i < 3000; i++) {
    const v = await test();
    if (v) return v;
    await sleep(20);
  }
  throw new Error('timed out waiting for ' + what);
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-resume-'));
  try {
    const file = path.join(work, 'decoder.onnx');
    const h = crypto.createHash('sha256');
    const fd = fs.openSync(file, 'w');
    for (let off = 0; off < SIZE; off += 16 * 1048576) {
      const b = crypto.randomBytes(16 * 1048576);
      h.update(b);
      fs.writeSync(fd, b);
    }
    fs.closeSync(fd);
    fs.writeFileSync(path.join(work, 'site.json'), JSON.stringify({ sam: [['decoder.onnx', SIZE, h.digest('hex')]] }));

    // cutAt: the next plain (not ranged) answer stops after that many bytes.
    const site = { served: 0, cutAt: 0 };
    const server = http.createServer((req, res) => {
      const m = /^bytes=(\d+)-$/.exec(req.headers.range || '');
      const from = m ? Number(m[1]) : 0;
      const cut = !m && site.cutAt ? site.cutAt : 0;
      site.cutAt = 0;
      res.writeHead(m ? 206 : 200, Object.assign({ 'Content-Length': SIZE - from },
        m ? { 'Content-Range': 'bytes ' + from + '-' + (SIZE - 1) + '/' + SIZE } : {}));
      const stream = fs.createReadStream(file, { start: from, end: cut ? cut - 1 : SIZE - 1 });
      stream.on('data', (c) => { site.served += c.length; });
      stream.on('end', () => { if (cut) res.destroy(); else res.end(); });
      stream.pipe(res, { end: false });
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    const base = 'http://127.0.0.1:' + server.address().port + '/';

    const dataDir = path.join(work, 'data');
    fs.mkdirSync(dataDir);
    const host = await startHost(dataDir, { GLIMMERKIN_SAM_BASE: base, GLIMMERKIN_TEST_SITE: path.join(work, 'site.json') });
    const { port } = host;
    try {
      // 1. Fresh download against curl.
      site.served = 0;
      let t0 = performance.now();
      await call(port, 'POST', '/api/sam/download');
      await until('the fresh download', async () => (await row(port)).state === 'verified');
      const freshMs = performance.now() - t0;
      const freshBytes = site.served;
      const curlRuns = [];
      for (let i = 0; i < 2; i++) {
        const c0 = performance.now();
        await new Promise((ok, no) => spawn('curl', ['-s', '-o', path.join(work, 'curl.out'), base + 'decoder.onnx'],
          { stdio: 'inherit', env: { ...process.env, no_proxy: '127.0.0.1' } })
          .on('exit', (code) => (code === 0 ? ok() : no(new Error('curl failed with ' + code)))));
        curlRuns.push(performance.now() - c0);
      }
      fs.rmSync(path.join(work, 'curl.out'));
      const curlMs = Math.min(...curlRuns);
      console.log('fresh 256 MiB download: program ' + (freshMs / 1000).toFixed(2) + ' s (' +
        (SIZE / 1048576 / (freshMs / 1000)).toFixed(0) + ' MiB/s), curl -s ' + (curlMs / 1000).toFixed(2) +
        ' s; throughput ratio program / curl: ' + (curlMs / freshMs).toFixed(2));

      // 2. Cut, cancel, continue.
      for (const share of [0.5, 0.9]) {
        await call(port, 'POST', '/api/sam/remove');
        site.cutAt = Math.floor(SIZE * share);
        await call(port, 'POST', '/api/sam/download');
        await until('the cut', () => /trying again in/.test(host.log().split('Outline model: downloading decoder.onnx').pop()));
        await call(port, 'POST', '/api/sam/cancel');
        await until('the cancel', async () => (await row(port)).state === 'partial');
        const linesBefore = host.log().split('\n').length - 1;  // the last element is the empty text after the final line feed
        site.served = 0;
        t0 = performance.now();
        await call(port, 'POST', '/api/sam/download');
        await until('the resume line', () => host.log().split('\n').slice(linesBefore).some((l) => /resume from [1-9]/.test(l)));
        const rehashMs = performance.now() - t0;
        await until('the continued download', async () => (await row(port)).state === 'verified');
        console.log('cut at ' + share * 100 + ' %: Continue fetched ' + (site.served / 1048576).toFixed(1) + ' MiB = ' +
          (100 * site.served / freshBytes).toFixed(1) + ' % of a fresh download; re-hashing the ' +
          (SIZE * share / 1048576).toFixed(0) + ' MiB part took about ' + (rehashMs / 1000).toFixed(2) + ' s');
      }
    } finally {
      if (process.exitCode || process.env.BENCH_DEBUG) console.log(host.log().split('\n').slice(-8).join('\n'));
      host.child.kill('SIGKILL');
      server.close();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error('bench failed: ' + (e && e.stack ? e.stack : e)); process.exitCode = 1; });
