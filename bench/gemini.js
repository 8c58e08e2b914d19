// Gemini bridge figures (prints, never fails): the latency the bridge adds to a generate call over the stand-in's
// own answer time (p50 and p99 of 200 calls each way), and the cost of listing (4 pages of a 900-model listing,
// 800 models) and ranking the models for an automatic model choice.   Run: node bench/gemini.js
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rig = require('../tests/browser/rig.js');
const { startStandIn } = require('../tests/browser/gemini-standin.js');

const KEY = 'AIzaSyBENCH-0123456789';
const N = 200;

function pct(xs, p) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

async function timed(fn) {
  const t = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

async function postJSON(url, body, headers = {}) {
  const r = await fetch(url, { method: 'POST', headers: Object.assign({ 'Content-Type': 'application/json' }, headers),
    body: JSON.stringify(body) });
  const j = await r.json();
  if (!r.ok || (j && j.ok === false)) throw new Error(url + ': ' + JSON.stringify(j));
  return j;
}

async function series(n, fn) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(await timed(fn));
  return out;
}

const ms = (x) => x.toFixed(2) + ' ms';

async function main() {
  const gemini = await startStandIn({ count: 900 });
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'glimmerkin-bench-config-'));
  const host = await rig.startHost({ env: { GLIMMERKIN_GEMINI_BASE: gemini.base, XDG_CONFIG_HOME: config, DBUS_SESSION_BUS_ADDRESS: '' } });
  try {
    await postJSON(host.base + '/api/settings', { key: KEY });
    const ask = { system: 'Answer in JSON.', user: 'Plan a haunted house show.', model: 'gemini-2.5-flash' };
    const gBody = { systemInstruction: { parts: [{ text: ask.system }] }, contents: [{ role: 'user', parts: [{ text: ask.user }] }],
      generationConfig: { responseMimeType: 'application/json', temperature: 1 } };
    const directUrl = gemini.base + '/v1beta/models/gemini-2.5-flash:generateContent';
    const direct1 = () => postJSON(directUrl, gBody, { 'x-goog-api-key': KEY });
    const bridged1 = () => postJSON(host.base + '/api/gemini/generate', ask);
    await direct1();
    await bridged1();
    // Interleaved, so that load on the machine falls on both sides alike; each pair gives one added latency.
    const direct = [], bridged = [], added = [];
    for (let i = 0; i < N; i++) {
      const d = await timed(direct1);
      const b = await timed(bridged1);
      direct.push(d);
      bridged.push(b);
      added.push(b - d);
    }
    console.log(`generate straight to the stand-in, ${N} calls: p50 ${ms(pct(direct, 50))}, p99 ${ms(pct(direct, 99))}`);
    console.log(`generate through the bridge, ${N} calls:      p50 ${ms(pct(bridged, 50))}, p99 ${ms(pct(bridged, 99))}`);
    console.log(`latency the bridge adds (per pair):           p50 ${ms(pct(added, 50))}, p99 ${ms(pct(added, 99))}`);

    // The same call without a model: the bridge lists 4 pages (800 of the 900 models) and ranks them first.
    const auto = () => postJSON(host.base + '/api/gemini/generate', { system: ask.system, user: ask.user });
    const listed = await series(20, auto);
    const fixed = await series(20, bridged1);
    const pages = await series(20, async () => {
      let tok = '';
      for (let page = 0; page < 4; page++) {
        const r = await fetch(gemini.base + '/v1beta/models?pageSize=200' + (tok ? '&pageToken=' + tok : ''),
          { headers: { 'x-goog-api-key': KEY } });
        tok = (await r.json()).nextPageToken || '';
      }
    });
    console.log(`listing and ranking 900 models (4 pages, 800 ranked), 20 calls: p50 ${ms(pct(listed, 50) - pct(fixed, 50))} ` +
      `added to a generate call (${ms(pct(listed, 50))} vs ${ms(pct(fixed, 50))}); the stand-in alone serves the 4 pages ` +
      `in p50 ${ms(pct(pages, 50))}`);
  } finally {
    await host.stop();
    await gemini.close();
    fs.rmSync(config, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
