// Verified split-part download figures (prints, never fails).   Run: node bench/downloads.js
// Needs build/tests/glimmerkin-test-site (the program with download tables from a file; GLIMMERKIN_EXE picks
// another build of it).
//
// A 48 MiB gzip fixture in three parts of 16 MiB is served by a local stand-in site. Measured:
// 1. the wall time of the program's whole verified path (fetch, part/joined/unpacked digests, join, gunzip,
//    rename), from the Download request until the status says ready;
// 2. the same work in a shell: `curl -s` of the three parts, `sha256sum` of each, of the joined file and of the
//    unpacked one, `cat` and `gunzip`; the ratio of 1 to 2;
// 3. the program's resident memory before and during the download (sampled every 20 ms, and the kernel's peak):
//    parts are streamed to disk, so it should grow by far less than one 16 MiB part.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const zlib = require('node:zlib');
const { spawn } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const ROOT = path.join(__dirname, '..');
const EXE = process.env.GLIMMERKIN_EXE || path.join(ROOT, 'build', 'tests', 'glimmerkin-test-site');
const PART = 16 * 1024 * 1024;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const mib = (n) => (n / 1048576).toFixed(1);

function memKiB(pid, key) {
  try {
    const m = new RegExp('^' + key + ':\\s+(\\d+) kB', 'm').exec(fs.readFileSync('/proc/' + pid + '/status', 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

async function startHost(dir, env) {
  fs.copyFileSync(EXE, path.join(dir, 'glimmerkin'));
  const child = spawn(path.join(dir, 'glimmerkin'), [], { cwd: dir, env: { ...process.env, GLIMMERKIN_NO_BROWSER: '1', ...env }, stdio: 'ignore' });
  const logFile = path.join(dir, 'glimmerkin.log');
  for (let i = 0; i < 2000; i++) {
    const m = /Local server on http:\/\/127\.0\.0\.1:(\d+)/.exec(fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
    if (m) return { child, port: Number(m[1]) };
    await sleep(10);
  }
  child.kill('SIGKILL');
  throw new Error('the program did not start');
}

async function call(port, method, p) {
  const r = await fetch('http://127.0.0.1:' + port + p, { method });
  return r.json();
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-dl-'));
  try {
    // Incompressible bytes: the gzip is as large as the model, three parts of (nearly) 16 MiB.
    const model = crypto.randomBytes(48 * 1048576 - 65536);
    const gz = zlib.gzipSync(model, { level: 1 });
    const parts = [];
    for (let off = 0, i = 1; off < gz.length; off += PART, i++) parts.push(['depth-small-q8-' + i + '.bin', gz.subarray(off, off + PART)]);
    const site = path.join(work, 'site');
    fs.mkdirSync(site);
    for (const [n, b] of parts) fs.writeFileSync(path.join(site, n), b);
    const tables = { depth: { parts: parts.map(([n, b]) => [n, sha(b)]), joined: sha(gz), model: sha(model) } };
    fs.writeFileSync(path.join(work, 'site.json'), JSON.stringify(tables));

    const server = http.createServer((req, res) => {
      const file = path.join(site, path.basename(req.url));
      if (!fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Length': fs.statSync(file).size });
      fs.createReadStream(file).pipe(res);
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    const base = 'http://127.0.0.1:' + server.address().port + '/models/';

    const dataDir = path.join(work, 'data');
    fs.mkdirSync(dataDir);
    const { child, port } = await startHost(dataDir, { GLIMMERKIN_DEPTH_BASE: base, GLIMMERKIN_TEST_SITE: path.join(work, 'site.json') });
    try {
      await call(port, 'GET', '/api/models');  // start-up work (the list, the surface model) before measuring
      const rssBefore = memKiB(child.pid, 'VmRSS');
      let rssMax = rssBefore;
      const t0 = performance.now();
      await call(port, 'POST', '/api/depth/download');
      let st;
      for (;;) {
        rssMax = Math.max(rssMax, memKiB(child.pid, 'VmRSS'));
        st = await call(port, 'GET', '/api/depth/status');
        if (!st.running) break;
        await sleep(20);
      }
      const hostMs = performance.now() - t0;
      const hwm = memKiB(child.pid, 'VmHWM');
      if (!st.ready) throw new Error('the download failed: ' + st.error);

      const sh = path.join(work, 'sh');
      fs.mkdirSync(sh);
      const script = parts.map(([n]) => 'curl -s -o ' + n + ' ' + base + n).join(' && ') +
        ' && sha256sum ' + parts.map(([n]) => n).join(' ') + ' >/dev/null' +
        ' && cat ' + parts.map(([n]) => n).join(' ') + ' > j.gz && sha256sum j.gz >/dev/null' +
        ' && gunzip -c j.gz > m && sha256sum m >/dev/null && mv m model';
      const runs = [];
      for (let i = 0; i < 3; i++) {
        const s0 = performance.now();
        // Not a synchronous child: the stand-in site runs in this process and must go on answering.
        await new Promise((ok, no) => spawn('bash', ['-c', script], { cwd: sh, stdio: 'inherit', env: { ...process.env, no_proxy: '127.0.0.1' } })
          .on('exit', (code) => (code === 0 ? ok() : no(new Error('the shell run failed with ' + code)))));
        runs.push(performance.now() - s0);
        fs.rmSync(path.join(sh, 'model'));
      }
      const shellMs = Math.min(...runs);
      console.log('fixture: ' + mib(gz.length) + ' MiB gzip in ' + parts.length + ' parts, ' + mib(model.length) + ' MiB unpacked');
      console.log('program, verified path: ' + (hostMs / 1000).toFixed(2) + ' s');
      console.log('shell (curl -s, sha256sum x5, cat, gunzip), best of 3: ' + (shellMs / 1000).toFixed(2) + ' s');
      console.log('ratio program / shell: ' + (hostMs / shellMs).toFixed(2));
      console.log('program memory: ' + mib(rssBefore * 1024) + ' MiB before, ' + mib(rssMax * 1024) +
        ' MiB highest sample during the download, peak (VmHWM) ' + mib(hwm * 1024) + ' MiB');
    } finally {
      child.kill('SIGKILL');
      server.close();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error('bench failed: ' + (e && e.stack ? e.stack : e)); process.exitCode = 1; });
