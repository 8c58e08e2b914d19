// The page link with a fake host: fetch, EventSource, timers and the clock are stand-ins the test controls,
// so coalescing, retries, warnings and diagnostics run in fake time.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

const tick = () => new Promise((done) => setImmediate(done));

class FakeEventSource {
  constructor(url) {
    this.url = url;
    this.listeners = {};
    FakeEventSource.made.push(this);
  }
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  emit(type, ev) { for (const fn of this.listeners[type] || []) fn(ev); }
}
FakeEventSource.made = [];

// A fresh copy of net.js per test (its state is per page), with the page's hooks installed as an entry module
// installs them. `answer(url, init)` decides each fetch: return a response-like object, throw for a network
// failure, or return a promise to hold the request open.
async function page(answer = () => ({ ok: true })) {
  const h = { t: 0, timers: [], requests: [], lines: [], listeners: {} };
  const env = {
    console: { log: (l) => h.lines.push(l), error: (l) => h.lines.push('console.error ' + l) },
    performance: { now: () => h.t },
    setTimeout: (fn, ms) => { h.timers.push({ at: h.t + ms, fn }); },
    fetch: (url, init = {}) => {
      h.requests.push({ url, body: init.body, init });
      try { return Promise.resolve(answer(url, init)); } catch (e) { return Promise.reject(e); }
    },
    EventSource: FakeEventSource,
    navigator: {},
    addEventListener: (type, fn, capture) => { h.listeners[type] = { fn, capture }; },
  };
  [h.net] = await loadPage(env, 'link/net.js');
  h.net.watchPage();
  h.env = env;
  // Moves the fake clock, running due timers in order and letting promise chains settle in between.
  h.advance = async (ms) => {
    const end = h.t + ms;
    await tick();
    for (;;) {
      h.timers.sort((a, b) => a.at - b.at);
      const next = h.timers[0];
      if (!next || next.at > end) break;
      h.timers.shift();
      h.t = next.at;
      next.fn();
      await tick();
    }
    h.t = end;
    await tick();
  };
  h.pubs = () => h.requests.filter((r) => r.url.startsWith('/api/pub'));
  h.logged = () => h.lines.slice();
  return h;
}

function deferred() {
  let resolve;
  const promise = new Promise((ok) => { resolve = ok; });
  return { promise, resolve };
}

test('log: console, session log with the page role, then onlog; failures stay quiet', async () => {
  const h = await page((url) => { if (url === '/api/log') throw new TypeError('Failed to fetch'); return { ok: true }; });
  const seen = [];
  h.net.log('before a role');
  h.net.setWho('control');
  h.net.setOnlog((l) => { seen.push(l); if (l.startsWith('ERROR')) throw new Error('panel gone'); });
  // A line logged before the panel was attached reaches it when it is.
  assert.deepEqual(seen, ['before a role']);
  h.net.log('ERROR something broke');
  await tick();
  assert.deepEqual(h.requests.map((r) => [r.url, r.init.method, r.body]), [
    ['/api/log', 'POST', '[ui] before a role'],
    ['/api/log', 'POST', '[control] ERROR something broke'],
  ]);
  assert.deepEqual(seen, ['before a role', 'ERROR something broke']);
  assert.deepEqual(h.logged(), ['before a role', 'ERROR something broke', 'console.error onlog failed: Error: panel gone']);
});

test('pub: one request in flight per channel/type, only the newest waiting one follows', async () => {
  const held = [];
  const h = await page((url) => {
    if (!url.includes('type=live')) return { ok: true };
    const d = deferred();
    held.push(d);
    return d.promise;
  });
  let firstDone = false;
  const first = h.net.pub('out', 'live', { v: 0 }, true).then((ok) => { firstDone = true; return ok; });
  const parked = [1, 2, 3, 4, 5].map((v) => h.net.pub('out', 'live', { v }, v !== 5));
  // Parked calls settle at once; other types and channels are not held up by the flight.
  assert.deepEqual(await Promise.all(parked), [undefined, undefined, undefined, undefined, undefined]);
  h.net.pub('out', 'photo', null, true);
  h.net.pub('ctl', 'live', 'other channel');
  await tick();
  assert.deepEqual(h.pubs().map((r) => r.url), [
    '/api/pub?ch=out&type=live&retain=1', '/api/pub?ch=out&type=photo&retain=1', '/api/pub?ch=ctl&type=live',
  ]);

  held[0].resolve({ ok: true });
  await tick();
  const live = h.pubs().filter((r) => r.url.startsWith('/api/pub?ch=out&type=live'));
  // The last parked message, with its own retain flag (off).
  assert.deepEqual(live.map((r) => [r.url, r.body]), [
    ['/api/pub?ch=out&type=live&retain=1', '{"v":0}'],
    ['/api/pub?ch=out&type=live', '{"v":5}'],
  ]);
  assert.equal(firstDone, false, 'the flight ends only when nothing waits');
  held[2].resolve({ ok: true });  // held[1] is ctl/live
  assert.equal(await first, true);

  // With the flight over, the next call starts a new one at once.
  h.net.pub('out', 'live', { v: 6 }, true);
  await tick();
  assert.equal(h.pubs().filter((r) => r.url.startsWith('/api/pub?ch=out&type=live')).length, 3);
});

test('pub: ordered types go out one by one, never merged; undefined becomes null', async () => {
  const h = await page(() => new Promise(() => {}));  // nothing ever answers
  h.net.pub('out', 'pattern', { kind: 'dots', seq: 1 }, true);
  h.net.pub('out', 'pattern', { kind: 'dots', seq: 2 }, true);
  h.net.pub('out', 'pattern', null, true);
  h.net.pub('ctl', 'ack', { seq: 1 });
  h.net.pub('ctl', 'hello', undefined, true);
  h.net.pub('ctl', 'hello', { w: 1, h: 2 }, true);
  h.net.pub('out', 'sense', undefined);
  h.net.pub('out', 'sense', () => 1);  // nothing JSON can say either: waits as null
  await tick();
  assert.deepEqual(h.pubs().map((r) => [r.url, r.body]), [
    ['/api/pub?ch=out&type=pattern&retain=1', '{"kind":"dots","seq":1}'],
    ['/api/pub?ch=out&type=pattern&retain=1', '{"kind":"dots","seq":2}'],
    ['/api/pub?ch=out&type=pattern&retain=1', 'null'],
    ['/api/pub?ch=ctl&type=ack', '{"seq":1}'],
    ['/api/pub?ch=ctl&type=hello&retain=1', 'null'],
    ['/api/pub?ch=ctl&type=hello&retain=1', '{"w":1,"h":2}'],
    ['/api/pub?ch=out&type=sense', 'null'],
  ]);
});

test('pubOnce: three tries 300 and 900 ms apart; a refusal counts as a failed try', async () => {
  const answers = [() => { throw new TypeError('Failed to fetch'); }, () => ({ ok: false, status: 500 }), () => ({ ok: true })];
  const h = await page((url) => answers.shift()(url));
  const done = h.net.pubOnce('out', 'live', false, '{}');
  await h.advance(299);
  assert.equal(h.requests.length, 1);
  await h.advance(1);
  assert.equal(h.requests.length, 2);
  await h.advance(899);
  assert.equal(h.requests.length, 2);
  await h.advance(1);
  assert.equal(h.requests.length, 3);
  assert.equal(await done, true);
  assert.deepEqual(h.logged(), []);
  assert.equal(h.net.failures(), 0);
});

test('pubOnce: after three failures the ping probe picks the warning; both share their spacing', async () => {
  let hostUp = false;  // the ping's answer
  let pubOk = false;
  const h = await page((url) => {
    if (url === '/api/log') return { ok: true };
    if (url.startsWith('/api/ping')) { if (!hostUp) throw new TypeError('Failed to fetch'); return { ok: true }; }
    return { ok: pubOk };
  });
  const DOWN = 'ERROR The Glimmerkin background program stopped answering (this happens if it was closed or ' +
    'updated). Close this window and open Glimmerkin again. Your project was autosaved.';
  const STALE = (type) => 'WARN The projector window did not get the latest update (' + type + '); it will catch ' +
    'up on the next change. If the picture on the projector looks stale, press Open on projector again.';
  // Each failing sequence takes 300 + 900 + 2700 ms before its probe.
  async function attempt(type) {
    const before = h.lines.length;
    const p = h.net.pubOnce('out', type, true, '1');
    await h.advance(3900);
    const result = await p;
    return { result, lines: h.lines.slice(before) };
  }
  const steps = [
    // [seconds to wait first, host answers ping, publish works, expected new lines]
    [0, false, false, [DOWN]],         // t = 3.9 s
    [0, false, false, []],             // 7.8 s: within 15 s of the warning
    [8, false, false, [DOWN]],         // 19.7 s: 15.8 s later
    [13, true, false, []],             // 36.6 s: host answers; 16.9 s is enough for the ERROR, not for the WARN
    [0, true, false, [STALE('beat')]],  // 40.5 s: 20.8 s after the last warning
    [0, false, false, []],             // 44.4 s: the ERROR also waits for the shared spacing
    [0, true, true, ['Connection to the app restored.']],
    [0, true, true, []],
  ];
  for (const [wait, up, ok, want] of steps) {
    await h.advance(wait * 1000);
    hostUp = up;
    pubOk = ok;
    const got = await attempt('beat');
    assert.equal(got.result, ok);
    assert.deepEqual(got.lines, want, 'at ' + h.t + ' ms');
  }
  assert.equal(h.net.failures(), 0);
  const pings = h.requests.filter((r) => r.url === '/api/ping');
  assert.equal(pings.length, 6);
  assert.equal(pings[0].init.cache, 'no-store');
});

test('sub: handler gets type and data; broken messages and hiccups are logged', async () => {
  const h = await page();
  const got = [];
  const es = h.net.sub('out', (type, data) => got.push([type, data]));
  assert.ok(es instanceof FakeEventSource);
  assert.equal(es.url, '/api/sub?ch=out');
  es.emit('message', { data: '{"data":{"f":12},"type":"beat"}' });
  es.emit('message', { data: '{"data":null,"type":"photo"}' });
  es.emit('message', { data: '{"data":' });
  es.emit('message', { data: '7' });
  es.emit('error', {});
  assert.deepEqual(got, [['beat', { f: 12 }], ['photo', null]]);
  const lines = h.logged();
  assert.equal(lines.length, 3);
  assert.match(lines[0], /^ERROR bad message SyntaxError: /);
  assert.match(lines[1], /^ERROR bad message TypeError: not a message envelope: 7$/);
  assert.equal(lines[2], 'WARN event stream hiccup on channel out (auto-reconnecting)');

  // A failing handler is the page's own bug, not a bad message: it reaches the page's error hooks.
  const es2 = h.net.sub('ctl', () => { throw new Error('handler bug'); });
  assert.throws(() => es2.emit('message', { data: '{"data":1,"type":"x"}' }), /handler bug/);
  assert.equal(h.logged().length, 3);
});

// A response of the fake host: status and body text.
const reply = (status, text) => ({ ok: status >= 200 && status < 300, status, text: async () => text,
  json: async () => JSON.parse(text) });

test('diag: one line with models, heap, adapter, displays and the last 12 clicks', async () => {
  const two = [{ x: 0, y: 0, w: 1920, h: 1080 }, { x: 1920, y: -8, w: 1280, h: 720 }];
  let displays = () => ({ ok: true, status: 200, json: async () => two, text: async () => JSON.stringify(two) });
  const h = await page((url) => (url === '/api/displays' ? displays() : { ok: true }));
  h.env.performance.memory = { usedJSHeapSize: 157286400, jsHeapSizeLimit: 4294705152 };
  h.env.navigator.gpu = {
    requestAdapter: async () => ({
      info: { vendor: 'nvidia', architecture: 'ampere', description: 'RTX 3060' },
      limits: { maxBufferSize: 2147483648 },
    }),
  };
  const holders = { depth: () => true, seg: () => false, rife: {} };  // one that cannot say counts as not holding one
  h.net.setModelHolders(holders);

  assert.equal(h.listeners.click.capture, true);
  const click = (target) => h.listeners.click.fn({ target });
  click({ id: 'btnOpen', textContent: 'Open' });
  click({ id: '', textContent: '   Open on projector and keep it there for the whole show  ', tagName: 'BUTTON' });
  click({ id: '', textContent: ' \n ', tagName: 'CANVAS' });
  for (let i = 0; i < 10; i++) click({ id: 'b' + i });

  await h.net.diag('projector frame loop restarted');
  const line = h.logged().pop();
  const [head, actions] = line.split(' ;; last actions: ');
  assert.equal(head, 'DIAG projector frame loop restarted :: models in graphics memory: depth=true picture=false ' +
    'room=false smoothing=false ;; JS heap 150 MB of 4096 MB ;; WebGPU adapter nvidia ampere RTX 3060, ' +
    'maxBufferSize 2048 MB (free VRAM cannot be queried by browsers) ;; displays now: 1920x1080@0,0  1280x720@1920,-8');
  const entries = actions.split(' | ');
  assert.equal(entries.length, 12);
  assert.match(entries[0], /^\d\d:\d\d:\d\d click Open on projector and keep it $/);
  assert.match(entries[1], /^\d\d:\d\d:\d\d click CANVAS$/);
  assert.match(entries[11], /^\d\d:\d\d:\d\d click b9$/);
  assert.deepEqual(h.net.actions(), entries);

  const cases = [
    [() => reply(200, 'null'), 'displays now: null'],
    [() => reply(200, JSON.stringify({ error: 'x'.repeat(200) })), 'displays now: {"error":"' + 'x'.repeat(110)],
    [() => reply(500, '[]'), 'displays: unreadable'],
    [() => { throw new TypeError('Failed to fetch'); }, 'displays: unreadable'],
    [() => reply(200, '[{"x": 1,'), 'displays: unreadable'],
  ];
  h.env.navigator.gpu = { requestAdapter: async () => { throw new Error('device lost'); } };
  delete h.env.performance.memory;
  for (const [answer, want] of cases) {
    displays = answer;
    await h.net.diag('check');
    const parts = h.logged().pop().split(' :: ')[1].split(' ;; ');
    assert.equal(parts.length, 3, 'no heap and no adapter part');
    assert.equal(parts[1], want);
  }

  h.net.setModelHolders(Object.assign({}, holders, { sd: () => { throw new Error('sd state broken'); } }));
  await h.net.diag('why');
  assert.equal(h.logged().pop(), 'DIAG why (snapshot failed: sd state broken)');
});

test('error hooks: uncaught errors and rejected promises reach the log; graphics trouble takes a snapshot', async () => {
  const h = await page((url) => (url === '/api/displays' ? { ok: true, json: async () => [] } : { ok: true }));
  h.listeners.error.fn({ message: 'Uncaught TypeError: x is null', filename: 'http://127.0.0.1:8137/app.js?v=2', lineno: 41 });
  assert.equal(h.logged().pop(), 'ERROR Uncaught TypeError: x is null @app.js:41');

  const reject = async (reason) => {
    const before = h.lines.length;
    h.listeners.unhandledrejection.fn({ reason });
    await tick();
    await tick();
    return h.lines.slice(before);
  };
  const dropped = new Error('GPUBuffer.mapAsync: buffer destroyed');
  dropped.stack = 'Error: GPUBuffer.mapAsync: buffer destroyed\n    at sd.js:10';
  const cases = [
    ['not a graphics problem', ['ERROR promise: not a graphics problem'], false],
    [{ message: 'device was lost' }, ['ERROR promise: device was lost'], true],
    [dropped, ['WARN graphics card dropped the AI model (out of graphics memory or a driver reset); it will be ' +
      'reloaded on the next use. ERROR promise: ' + dropped.stack], true],
    ['Instance reference no longer exists', ['WARN graphics card dropped the AI model (out of graphics memory or a ' +
      'driver reset); it will be reloaded on the next use. ERROR promise: Instance reference no longer exists'], true],
    [null, ['ERROR promise: null'], false],
  ];
  for (const [reason, want, snapshot] of cases) {
    const lines = await reject(reason);
    assert.deepEqual(lines.filter((l) => !l.startsWith('DIAG')), want);
    assert.equal(lines.some((l) => l.startsWith('DIAG graphics error :: ')), snapshot, String(reason));
  }
});

test('a window names itself in its error lines; the hooks go in once, by the entry module', async () => {
  const h = await page((url) => (url === '/api/displays' ? { ok: true, json: async () => [] } : { ok: true }));
  h.net.setErrorLabel('projector window');
  h.listeners.error.fn({ message: 'Uncaught TypeError: x is null', filename: 'http://127.0.0.1:8137/projection/output.js', lineno: 7 });
  assert.equal(h.logged().pop(), 'ERROR projector window: Uncaught TypeError: x is null @output.js:7');
  h.listeners.unhandledrejection.fn({ reason: { message: 'no answer' } });
  await tick();
  assert.equal(h.logged().pop(), 'ERROR projector window (promise): no answer');
  let added = 0;
  h.env.addEventListener = () => { added++; };
  h.net.watchPage();
  assert.equal(added, 0, 'a second call installs nothing more');
});
