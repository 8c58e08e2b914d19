// Phone link throughput and delay, against the real program on loopback (GLIMMERKIN_PHONE_IP=127.0.0.1):
// - frames per second the link accepts from a stream of 1280x720 JPEG frames (one sender, as a phone sends, and
//   four at once), each sender waiting for the answer before the next frame, as the camera page does;
// - the delay from a phone frame being posted to the control window drawing it as its phone picture;
// - the delay from a phone remote command being posted to the control window running it.
// The two delays are measured for this build and, when GLIMMERKIN_BEFORE_EXE names one, for an older build (the
// one whose control window asked the host every 200 ms for frames and every 800 ms for commands) in the same run,
// with the ratio of the medians.
//
//   node bench/phone.js            (uses build/glimmerkin; GLIMMERKIN_EXE picks another build)
//   GLIMMERKIN_BEFORE_EXE=/path/to/older/glimmerkin node bench/phone.js
'use strict';
const https = require('node:https');
const rig = require('../tests/browser/rig.js');
const C = require('../tests/browser/control.js');

const SECONDS = 5;
const DELAY_ROUNDS = 30;

// 1280x720 JPEG frames at the camera page's quality (0.75), drawn with gradients and noise so they compress
// like a camera picture rather than a flat colour.
async function makeFrames(browser, n) {
  const page = await browser.newPage();
  const frames = await page.evaluate(async (n) => {
    const out = [];
    const c = document.createElement('canvas');
    c.width = 1280;
    c.height = 720;
    const g = c.getContext('2d');
    for (let k = 0; k < n; k++) {
      const grad = g.createLinearGradient(0, 0, 1280, 720);
      grad.addColorStop(0, 'hsl(' + (k * 37) % 360 + ',60%,30%)');
      grad.addColorStop(1, 'hsl(' + (k * 37 + 180) % 360 + ',60%,60%)');
      g.fillStyle = grad;
      g.fillRect(0, 0, 1280, 720);
      const img = g.getImageData(0, 0, 1280, 720);
      for (let i = 0; i < img.data.length; i += 4) {
        const d = (Math.random() - 0.5) * 40;
        img.data[i] += d; img.data[i + 1] += d; img.data[i + 2] += d;
      }
      g.putImageData(img, 0, 0);
      const blob = await new Promise((ok) => c.toBlob(ok, 'image/jpeg', 0.75));
      const buf = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < buf.length; i += 0x8000) s += String.fromCharCode.apply(null, buf.subarray(i, i + 0x8000));
      out.push(btoa(s));
    }
    return out;
  }, n);
  await page.close();
  return frames.map((b) => Buffer.from(b, 'base64'));
}

function postFrame(agent, url, body) {
  return postTo(agent, url + '/frame', body, 'image/jpeg');
}

function postTo(agent, to, body, type) {
  return new Promise((ok, fail) => {
    const headers = { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) };
    const req = https.request(to, { method: 'POST', agent, headers },
      (res) => { res.resume(); res.on('end', () => ok(res.statusCode)); });
    req.on('error', fail);
    req.end(body);
  });
}

async function throughput(url, frames, senders) {
  // The link's certificate is its own: this benchmark trusts it, as the user does on the phone.
  const agent = new https.Agent({ keepAlive: true, rejectUnauthorized: false, maxSockets: senders });
  const end = Date.now() + SECONDS * 1000;
  let ok = 0, bytes = 0;
  await Promise.all(Array.from({ length: senders }, async (_, s) => {
    for (let i = s; Date.now() < end; i++) {
      const f = frames[i % frames.length];
      if (await postFrame(agent, url, f) === 200) { ok++; bytes += f.length; }
    }
  }));
  agent.destroy();
  return { fps: ok / SECONDS, mbps: bytes / SECONDS / 1e6 };
}

const now = () => performance.timeOrigin + performance.now();

function quantiles(list) {
  const d = list.slice().sort((a, b) => a - b);
  const q = (p) => d[Math.min(d.length - 1, Math.floor(p * d.length))];
  return { median: q(0.5), p90: q(0.9), worst: q(1) };
}
const line = (q) => 'median ' + q.median.toFixed(0) + ' ms, 90th percentile ' + q.p90.toFixed(0) + ' ms, worst ' +
  q.worst.toFixed(0) + ' ms';

// Each round waits a random 50-850 ms first, so frames and commands arrive at any point of a polling rhythm.
async function frameDelays(host, control, url, frames) {
  await control.evaluate(() => {
    window.__shown = new Map();
    Glimmerkin.app.on('phone-frame', (f) => window.__shown.set(f.seq, performance.timeOrigin + performance.now()));
  });
  const agent = new https.Agent({ keepAlive: true, rejectUnauthorized: false });
  const delays = [];
  for (let i = 0; i < DELAY_ROUNDS; i++) {
    await rig.sleep(50 + Math.random() * 800);
    const before = (await (await fetch(host.base + '/api/phone/status')).json()).seq;
    const t0 = now();
    await postFrame(agent, url, frames[i % frames.length]);
    const seq = before + 1;
    await control.waitForFunction((s) => window.__shown.has(s), seq, { timeout: 10000 });
    delays.push((await control.evaluate((s) => window.__shown.get(s), seq)) - t0);
  }
  agent.destroy();
  return quantiles(delays);
}

async function commandDelays(control, url) {
  await control.evaluate(() => {
    window.__ran = [];
    Glimmerkin.remote.watchCommands(() => window.__ran.push(performance.timeOrigin + performance.now()));
  });
  const agent = new https.Agent({ keepAlive: true, rejectUnauthorized: false });
  const delays = [];
  for (let i = 0; i < DELAY_ROUNDS; i++) {
    await rig.sleep(50 + Math.random() * 800);
    const t0 = now();
    const status = await postTo(agent, url + '/cmd', 'blackout', 'text/plain');
    if (status !== 200) throw new Error('the link refused the command (' + status + ')');
    await control.waitForFunction((n) => window.__ran.length >= n, i + 1, { timeout: 10000 });
    delays.push((await control.evaluate((k) => window.__ran[k], i)) - t0);
  }
  agent.destroy();
  return quantiles(delays);
}

// One build: its phone link, its control window, both delays (and the link's throughput when asked).
async function run(browser, exe, frames, withThroughput) {
  const host = await rig.startHost({ exe, env: { GLIMMERKIN_PHONE_IP: '127.0.0.1' } });
  try {
    const control = await C.openControl(browser, host);
    await control.check('#pvPause');
    const st = await control.evaluate(() => Glimmerkin.phone.start());
    const url = st.urls[0];
    if (withThroughput) {
      for (const senders of [1, 4]) {
        const r = await throughput(url, frames, senders);
        console.log('accepted with ' + senders + ' sender' + (senders > 1 ? 's' : '') + ': ' + r.fps.toFixed(1) +
          ' frames/s (' + r.mbps.toFixed(1) + ' MB/s)');
      }
    }
    const frame = await frameDelays(host, control, url, frames);
    const command = await commandDelays(control, url);
    await control.close();
    return { frame, command };
  } finally {
    await host.stop();
  }
}

(async () => {
  const browser = await rig.launchBrowser();
  try {
    const frames = await makeFrames(browser, 8);
    const avg = frames.reduce((a, f) => a + f.length, 0) / frames.length;
    console.log('frames: 1280x720 JPEG at quality 0.75, ' + Math.round(avg / 1024) + ' KiB on average');
    const beforeExe = process.env.GLIMMERKIN_BEFORE_EXE;
    const before = beforeExe ? await run(browser, beforeExe, frames, false) : null;
    const after = await run(browser, undefined, frames, true);
    const show = (what, key) => {
      console.log(what + ' (' + DELAY_ROUNDS + ' rounds)');
      if (before) console.log('  before (polling): ' + line(before[key]));
      console.log('  this build (hub):  ' + line(after[key]));
      if (before) console.log('  median before / this build: ' + (before[key].median / after[key].median).toFixed(1) + 'x');
    };
    show('phone frame -> control window picture', 'frame');
    show('phone command -> control window runs it', 'command');
    if (!before) console.log('(set GLIMMERKIN_BEFORE_EXE to an older build to compare in the same run)');
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
