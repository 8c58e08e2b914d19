// Verified download figures (prints, never fails).   Run: node bench/downloads.js   (BENCH_ONLY=split or =hub runs one)
// Needs build/tests/glimmerkin-test-site (the program with download tables from a file; GLIMMERKIN_EXE picks
// another build of it).
//
// Split parts. A 48 MiB gzip fixture in three parts of 16 MiB is served by a local stand-in site. Measured:
// 1. the wall time of the program's whole verified path (fetch, part/joined/unpacked digests, join, gunzip,
//    rename), from the Download request until the status says ready;
// 2. the same work in a shell: `curl -s` of the three parts, `sha256sum` of each, of the joined file and of the
//    unpacked one, `cat` and `gunzip`; the ratio of 1 to 2;
// 3. the program's resident memory before and during the download (sampled every 20 ms, and the kernel's peak):
//    parts are streamed to disk, so it should grow by far less than one 16 MiB part.
//
// Pinned hub file. One 256 MiB file of a single-file model row pinned to the hub (the path every release model
// takes: resumable fetch into a part, SHA-256 while it arrives, flush, rename), served by a stand-in hub:
// 1. the program's wall time from the Download request until the status says ready (best of 3), its own span
//    between its log lines, and the CPU time it used;
// 2. in the same run, `curl -s -o` of the same file followed by `sha256sum` (best of 3), and the pieces alone
//    (curl to /dev/null, to a file, to a file flushed to disk with sync; sha256sum of a file in the page cache),
//    which say where the time goes: the transfer, the writes into the page cache, the flush to disk, the hash;
// 3. "Add from a file" of the same 256 MiB, sent as a browser sends a chosen file (streamed, here by `curl -T`):
//    wall time and the program's peak memory, against `cp` + `sha256sum`.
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

async function splitParts() {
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

const HUB_SIZE = 256 * 1048576;

function cpuSeconds(pid) {
  try {
    const f = fs.readFileSync('/proc/' + pid + '/stat', 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
  } catch { return 0; }
}

// Seconds since midnight of a log line's time stamp.
const stamp = (line) => {
  const m = /^(\d\d):(\d\d):(\d\d\.\d+)/.exec(line);
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : NaN;
};

function shell(script, cwd) {
  return new Promise((ok, no) => {
    const t0 = performance.now();
    spawn('bash', ['-c', script], { cwd, stdio: 'inherit', env: { ...process.env, no_proxy: '127.0.0.1' } })
      .on('exit', (code) => (code === 0 ? ok(performance.now() - t0) : no(new Error(script + ' failed with ' + code))));
  });
}

async function bestOf(n, script, cwd, after) {
  const runs = [];
  for (let i = 0; i < n; i++) {
    runs.push(await shell(script, cwd));
    if (after) after();
  }
  return Math.min(...runs);
}

async function pinnedHub() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-hub-'));
  try {
    const file = path.join(work, 'model_quantized.onnx');
    const h = crypto.createHash('sha256');
    const fd = fs.openSync(file, 'w');
    for (let off = 0; off < HUB_SIZE; off += 16 * 1048576) {
      const b = crypto.randomBytes(16 * 1048576);
      h.update(b);
      fs.writeSync(fd, b);
    }
    fs.closeSync(fd);
    const digest = h.digest('hex');
    fs.writeFileSync(path.join(work, 'site.json'), JSON.stringify({ depth: { hub: ['onnx/model_quantized.onnx', HUB_SIZE, digest] } }));

    const server = http.createServer((req, res) => {
      if (req.url !== '/hub/onnx/model_quantized.onnx') { res.writeHead(404); res.end(); return; }
      const m = /^bytes=(\d+)-$/.exec(req.headers.range || '');
      const from = m ? Number(m[1]) : 0;
      res.writeHead(m ? 206 : 200, Object.assign({ 'Content-Length': HUB_SIZE - from },
        m ? { 'Content-Range': 'bytes ' + from + '-' + (HUB_SIZE - 1) + '/' + HUB_SIZE } : {}));
      fs.createReadStream(file, { start: from }).pipe(res);
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    const base = 'http://127.0.0.1:' + server.address().port + '/hub/';
    const url = base + 'onnx/model_quantized.onnx';

    const dataDir = path.join(work, 'data');
    fs.mkdirSync(dataDir);
    const { child, port } = await startHost(dataDir, { GLIMMERKIN_DEPTH_BASE: base, GLIMMERKIN_TEST_SITE: path.join(work, 'site.json') });
    const logFile = path.join(dataDir, 'glimmerkin.log');
    try {
      await call(port, 'GET', '/api/models');
      // Best of 3, as the shell's figures: the machine is shared, and the quickest run is the least disturbed.
      let hostMs = Infinity, cpu = 0, span = 0;
      for (let run = 0; run < 3; run++) {
        await call(port, 'POST', '/api/models/remove?id=depth');
        const linesBefore = fs.readFileSync(logFile, 'utf8').split('\n').length - 1;
        const cpu0 = cpuSeconds(child.pid);
        const t0 = performance.now();
        await call(port, 'POST', '/api/depth/download');
        let st;
        for (;;) {
          st = await call(port, 'GET', '/api/depth/status');
          if (!st.running) break;
          await sleep(20);
        }
        const ms = performance.now() - t0;
        if (!st.ready) throw new Error('the download failed: ' + st.error);
        if (ms >= hostMs) continue;
        hostMs = ms;
        cpu = cpuSeconds(child.pid) - cpu0;
        const lines = fs.readFileSync(logFile, 'utf8').split('\n').slice(linesBefore);
        span = stamp(lines.find((l) => /Depth model: installed and verified/.test(l)) || '') -
          stamp(lines.find((l) => /Depth model: downloading/.test(l)) || '');
      }

      const sh = path.join(work, 'sh');
      fs.mkdirSync(sh);
      const both = await bestOf(3, 'curl -s -o f ' + url + ' && sha256sum f >/dev/null && mv f model', sh, () => fs.rmSync(path.join(sh, 'model')));
      const curlOnly = await bestOf(3, 'curl -s -o /dev/null ' + url, sh);
      const curlFile = await bestOf(3, 'curl -s -o f ' + url, sh, () => fs.rmSync(path.join(sh, 'f')));
      const curlSync = await bestOf(3, 'curl -s -o f ' + url + ' && sync f', sh, () => fs.rmSync(path.join(sh, 'f')));
      const hashOnly = await bestOf(3, 'sha256sum ' + file + ' >/dev/null', sh);
      const sizeMiB = HUB_SIZE / 1048576;
      console.log('pinned hub file of ' + sizeMiB + ' MiB (single-file model row, resumable path):');
      console.log('  program: ' + (hostMs / 1000).toFixed(2) + ' s from Download to ready, best of 3 (' + (sizeMiB / (hostMs / 1000)).toFixed(0) +
        ' MiB/s), ' + span.toFixed(2) + ' s between its own log lines, ' + cpu.toFixed(2) + ' s of CPU');
      console.log('  shell: curl -s -o + sha256sum ' + (both / 1000).toFixed(2) + ' s; curl to /dev/null ' + (curlOnly / 1000).toFixed(2) +
        ' s, to a file ' + (curlFile / 1000).toFixed(2) + ' s, to a file flushed to disk (sync) ' + (curlSync / 1000).toFixed(2) +
        ' s, sha256sum alone ' + (hashOnly / 1000).toFixed(2) + ' s (best of 3 each)');
      console.log('  ratio program / curl to a flushed file: ' + (hostMs / curlSync).toFixed(2) + ', / curl to a file: ' + (hostMs / curlFile).toFixed(2));
      console.log('  ratio program / (curl + sha256sum): ' + (hostMs / both).toFixed(2) + ' (throughput ' + (both / hostMs).toFixed(2) + 'x)');

      // Add from a file: the body streamed from disk, as a page's fetch of a chosen File sends it (curl -T streams
      // it; node's own fetch is itself the slow side for a body this large).
      await call(port, 'POST', '/api/models/remove?id=depth');
      const rss0 = memKiB(child.pid, 'VmRSS');
      let rssMax = rss0;
      const sampler = setInterval(() => { rssMax = Math.max(rssMax, memKiB(child.pid, 'VmRSS')); }, 20);
      let answer = '';
      const addMs = await new Promise((ok, no) => {
        const a0 = performance.now();
        const c = spawn('curl', ['-s', '-T', file, '-X', 'POST', '-H', 'Content-Type: application/octet-stream', '-H', 'Expect:',
          'http://127.0.0.1:' + port + '/api/models/add?id=depth'], { env: { ...process.env, no_proxy: '127.0.0.1' } });
        c.stdout.on('data', (b) => { answer += b; });
        c.on('exit', (code) => (code === 0 ? ok(performance.now() - a0) : no(new Error('the upload failed with ' + code))));
      });
      clearInterval(sampler);
      if (!JSON.parse(answer).ok) throw new Error('the added file was refused: ' + answer);
      const cpHash = await bestOf(3, 'cp ' + file + ' c && sha256sum c >/dev/null && mv c model', sh, () => fs.rmSync(path.join(sh, 'model')));
      console.log('  Add from a file: ' + (addMs / 1000).toFixed(2) + ' s (cp + sha256sum ' + (cpHash / 1000).toFixed(2) + ' s, ratio ' +
        (addMs / cpHash).toFixed(2) + '); program memory ' + mib(rss0 * 1024) + ' MiB before, highest sample ' + mib(rssMax * 1024) + ' MiB');
    } finally {
      child.kill('SIGKILL');
      server.close();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

async function main() {
  const only = process.env.BENCH_ONLY || '';
  if (only !== 'hub') await splitParts();
  if (only !== 'split') await pinnedHub();
}

main().catch((e) => { console.error('bench failed: ' + (e && e.stack ? e.stack : e)); process.exitCode = 1; });
