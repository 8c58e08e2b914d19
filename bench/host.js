// Host figures (prints, never fails): cold start to the first answered ping, the first and second request of
// the compressed WebAssembly asset against `bzip2 -dc` of the same file, and requests per second for a 100 KB
// static file at concurrency 8.   Run: node bench/host.js
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn, execFileSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');
const EXE = path.join(ROOT, 'build', 'glimmerkin');

function get(port, urlPath, agent) {
  return new Promise((ok, fail) => {
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, agent }, (res) => {
      let n = 0;
      res.on('data', (d) => { n += d.length; });
      res.on('end', () => ok({ status: res.statusCode, bytes: n }));
    });
    req.on('error', fail);
  });
}

async function startHost(dir) {
  fs.copyFileSync(EXE, path.join(dir, 'glimmerkin'));
  const t0 = process.hrtime.bigint();
  const child = spawn(path.join(dir, 'glimmerkin'), [], { cwd: dir, env: { ...process.env, GLIMMERKIN_NO_BROWSER: '1' }, stdio: 'ignore' });
  let port = 0;
  for (;;) {
    if (!port) {
      const m = /Local server on http:\/\/127\.0\.0\.1:(\d+)/.exec(fs.existsSync(path.join(dir, 'glimmerkin.log')) ? fs.readFileSync(path.join(dir, 'glimmerkin.log'), 'utf8') : '');
      if (m) port = Number(m[1]);
    }
    if (port) {
      try { if ((await get(port, '/api/ping')).status === 200) break; } catch { /* not listening yet */ }
    }
    await new Promise((ok) => setTimeout(ok, 2));
  }
  return { child, port, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-'));
  fs.mkdirSync(path.join(dir, 'web'));
  const host = await startHost(dir);
  console.log(`cold start to first answered ping: ${host.ms.toFixed(1)} ms`);
  await new Promise((ok) => { host.child.on('exit', ok); host.child.kill('SIGKILL'); });

  // The same folder, now with an override web folder holding a 100 KB file (the asset routes stay embedded).
  fs.writeFileSync(path.join(dir, 'web', 'file100k.bin'), Buffer.alloc(100 * 1024, 7));
  const h = await startHost(dir);
  for (const label of ['first', 'second']) {
    const t = process.hrtime.bigint();
    const r = await get(h.port, '/vendor/ort-wasm-simd-threaded.jsep.wasm');
    console.log(`wasm asset, ${label} request: ${(Number(process.hrtime.bigint() - t) / 1e6).toFixed(1)} ms (${r.bytes} bytes)`);
  }
  const bz = path.join(ROOT, 'build', 'embedgz', 'ort-wasm-simd-threaded.jsep.wasm.bz2');
  const t = process.hrtime.bigint();
  execFileSync('sh', ['-c', `bzip2 -dc '${bz}' > /dev/null`]);
  console.log(`bzip2 -dc of the same file: ${(Number(process.hrtime.bigint() - t) / 1e6).toFixed(1)} ms`);

  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const seconds = 5;
  const end = Date.now() + seconds * 1000;
  let done = 0;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (Date.now() < end) { await get(h.port, '/file100k.bin', agent); done++; }
  }));
  console.log(`100 KB static file, concurrency 8: ${(done / seconds).toFixed(0)} requests/s`);
  h.child.kill('SIGKILL');
  agent.destroy();
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => { console.error(e); process.exit(1); });
