// Event hub figures (prints, never fails): publish-to-event latency at 1,000 messages a second with two
// subscribers, and the program's memory while one subscriber never reads.   Run: node bench/hub.js
// (GLIMMERKIN_EXE picks another build than build/glimmerkin.)
//
// 1. Latency: a publisher posts small live-state messages at 1,000 a second over kept-alive connections; two
//    event streams time each message from the start of its POST to its arrival. Goal: p99 well under a frame.
// 2. Memory: one stream connects and then never reads. 8,000 messages of 16 KB (128 MB in all) are published on
//    its channel; the program's resident memory is sampled throughout. Its queue holds at most 64 messages
//    (1 MB here), so memory must stay flat apart from that; the same load on a channel nobody reads is the
//    baseline.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const http = require('node:http');
const { spawn } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const ROOT = path.join(__dirname, '..');
const EXE = process.env.GLIMMERKIN_EXE || path.join(ROOT, 'build', 'glimmerkin');
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function startHost(dir) {
  fs.copyFileSync(EXE, path.join(dir, 'glimmerkin'));
  const child = spawn(path.join(dir, 'glimmerkin'), [], { cwd: dir, env: { ...process.env, GLIMMERKIN_NO_BROWSER: '1' }, stdio: 'ignore' });
  const logFile = path.join(dir, 'glimmerkin.log');
  for (let i = 0; i < 1000; i++) {
    const m = /Local server on http:\/\/127\.0\.0\.1:(\d+)/.exec(fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
    if (m) return { child, port: Number(m[1]) };
    await sleep(20);
  }
  child.kill('SIGKILL');
  throw new Error('the program did not start');
}

function rssMB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync('/proc/' + pid + '/status', 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
function post(port, urlPath, body) {
  return new Promise((ok, fail) => {
    const req = http.request({ host: '127.0.0.1', port, path: urlPath, method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      res.resume();
      res.on('end', () => ok(res.statusCode));
    });
    req.on('error', fail);
    req.end(body);
  });
}

// An event stream that calls onEvent(envelope, arrival time) for every message.
function subscribe(port, ch, onEvent) {
  return new Promise((ok, fail) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/sub?ch=' + ch, agent: false }, (res) => {
      res.setEncoding('utf8');
      let buf = '';
      res.on('data', (d) => {
        const t = performance.now();
        buf += d;
        for (let k; (k = buf.indexOf('\n\n')) >= 0;) {
          const ev = buf.slice(0, k);
          buf = buf.slice(k + 2);
          if (ev.startsWith('data: ')) onEvent(JSON.parse(ev.slice(6)), t);
        }
      });
      ok(req);
    });
    req.on('error', fail);
  });
}

function pct(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]; }

// Publishes `count` messages on `ch` at `rate` a second; makeBody(i) gives each body. Resolves when all are
// answered, with the achieved rate.
async function publishAt(port, ch, count, rate, makeBody, sent) {
  const pending = [];
  const t0 = performance.now();
  let i = 0;
  while (i < count) {
    const due = Math.min(count, Math.floor(((performance.now() - t0) * rate) / 1000) + 1);
    while (i < due) {
      const body = makeBody(i);
      if (sent) sent[i] = performance.now();
      pending.push(post(port, '/api/pub?ch=' + ch + '&type=live', body));
      i++;
    }
    await sleep(1);
  }
  await Promise.all(pending);
  return count / ((performance.now() - t0) / 1000);
}

async function latency(port) {
  const N = 5000, WARM = 500, RATE = 1000;
  const sent = [];
  const subs = [[], []];
  const streams = await Promise.all(subs.map((lat) => subscribe(port, 'bench', (env, t) => {
    const i = env.data.i;
    if (i >= WARM) lat.push(t - sent[i]);
  })));
  await sleep(200);
  const rate = await publishAt(port, 'bench', N + WARM, RATE, (i) => JSON.stringify({ i, scene: i % 7, t0: 1e12 + i }), sent);
  for (let w = 0; w < 50 && subs.some((s) => s.length < N); w++) await sleep(100);
  streams.forEach((s) => s.destroy());
  console.log('1. publish -> event latency, ' + N + ' messages at ' + RATE + '/s (achieved ' + rate.toFixed(0) + '/s), 2 subscribers' +
    ' (machine load ' + os.loadavg()[0].toFixed(1) + ' on ' + os.cpus().length + ' cores)');
  subs.forEach((lat, k) => {
    const s = lat.slice().sort((a, b) => a - b);
    console.log('   subscriber ' + (k + 1) + ': received ' + s.length + '/' + N + '  p50 ' + pct(s, 0.5).toFixed(2) +
      ' ms  p99 ' + pct(s, 0.99).toFixed(2) + ' ms  max ' + s[s.length - 1].toFixed(2) + ' ms   (goal: p99 < 16 ms)');
  });
}

async function stalledMemory(port, pid) {
  const COUNT = 8000, SIZE = 16 * 1024;
  const filler = 'x'.repeat(SIZE - 40);
  const body = (i) => JSON.stringify({ i, pad: filler });
  async function load(ch) {
    const before = rssMB(pid);
    let peak = before;
    const timer = setInterval(() => { peak = Math.max(peak, rssMB(pid)); }, 50);
    await publishAt(port, ch, COUNT, 2000, body);
    await sleep(300);
    clearInterval(timer);
    return { before, peak: Math.max(peak, rssMB(pid)), after: rssMB(pid) };
  }
  const base = await load('nobody');
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((ok) => sock.once('connect', ok));
  let ended = false;
  sock.on('end', () => { ended = true; });
  sock.write('GET /api/sub?ch=stall HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\n\r\n');
  sock.pause();  // never read: the kernel's buffers fill, then the program's queue
  await sleep(200);
  const stalled = await load('stall');
  await sleep(6000);  // past the server's write time-out
  const later = rssMB(pid);
  // Resume: what was buffered arrives, then the end of a stream the program gave up on.
  let events = 0, first = null, last = null, buf = '';
  sock.on('data', (d) => {
    buf += d;
    for (let k; (k = buf.indexOf('\n\n')) >= 0;) {
      const m = /"i":(\d+)/.exec(buf.slice(0, k));
      buf = buf.slice(k + 2);
      if (!m) continue;
      events++;
      if (first === null) first = Number(m[1]);
      last = Number(m[1]);
    }
  });
  sock.resume();
  await sleep(1500);
  const mb = (v) => v.toFixed(1) + ' MB';
  console.log('2. program memory (resident) while publishing ' + COUNT + ' x 16 KB = ' + (COUNT * SIZE / 1048576).toFixed(0) + ' MB');
  console.log('   channel nobody reads:       before ' + mb(base.before) + '  peak ' + mb(base.peak) + '  after ' + mb(base.after));
  console.log('   one subscriber never reads: before ' + mb(stalled.before) + '  peak ' + mb(stalled.peak) + '  after ' + mb(stalled.after) +
    '  6 s later ' + mb(later) + '   (goal: grows by at most its 64-message queue, ' + (64 * SIZE / 1048576).toFixed(0) + ' MB)');
  console.log('   on resuming it read ' + events + ' messages (' + first + '..' + last + ', what the socket buffers held)' +
    (ended ? ', then the end of the stream: the program closed it when its writes timed out' : '; the stream is still open'));
  sock.destroy();
}

async function main() {
  if (!fs.existsSync(EXE)) throw new Error(EXE + ' is missing: build the program first');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-hub-'));
  const host = await startHost(dir);
  try {
    await latency(host.port);
    await stalledMemory(host.port, host.child.pid);
  } finally {
    agent.destroy();
    host.child.kill('SIGKILL');
    await new Promise((ok) => host.child.once('exit', ok));
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
