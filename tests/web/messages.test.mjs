// The table of hub messages and the page link's use of it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

async function linkWith(fetch = () => ({ ok: true })) {
  const requests = [];
  const env = {
    console: { log() {}, error() {} },
    performance: { now: () => 0 },
    setTimeout: () => {},
    fetch: (url, init = {}) => { requests.push({ url, init }); return Promise.resolve(fetch(url, init)); },
    EventSource: class { constructor(url) { this.url = url; this.on = {}; } addEventListener(t, fn) { this.on[t] = fn; } },
    navigator: {},
  };
  const [messages, host, net] = await loadPage(env, 'link/messages.js', 'link/host.js', 'link/net.js');
  return { G: { messages, host, net }, requests };
}

test('the table: every message of both channels with its retained and ordered flags', async () => {
  const { G } = await linkWith();
  const rows = G.messages.list.map((m) => [m.ch + '/' + m.type, m.retain, m.ordered]);
  assert.deepEqual(rows, [
    ['out/project', true, false], ['out/photo', true, false], ['out/live', true, false], ['out/pattern', true, true],
    ['out/sense', true, false], ['out/safe', true, false], ['out/heavy', true, false],
    ['ctl/hello', true, true], ['ctl/beat', true, false], ['ctl/fps', true, false], ['ctl/ack', false, true],
    ['ctl/phoneFrame', true, false], ['ctl/phoneCommand', false, true],
  ]);
  assert.ok(G.messages.list.every((m) => typeof m.payload === 'string' && m.payload));
  assert.equal(G.messages.type.pattern, 'pattern');
  assert.throws(() => G.messages.type.patern, /There is no hub message "patern"/);
  assert.throws(() => G.messages.get('nope'), /There is no hub message "nope"/);
  assert.equal(G.messages.ordered('out', 'pattern'), true);
  assert.equal(G.messages.ordered('out', 'live'), false);
});

test('send: the channel and the retain flag come from the table', async () => {
  const { G, requests } = await linkWith();
  await G.net.send('ack', { seq: 3 });
  await G.net.send('heavy', true);
  await G.net.send('hello', null);
  assert.deepEqual(requests.map((r) => [r.url, r.init.body]), [
    ['/api/pub?ch=ctl&type=ack', '{"seq":3}'],
    ['/api/pub?ch=out&type=heavy&retain=1', 'true'],
    ['/api/pub?ch=ctl&type=hello&retain=1', 'null'],
  ]);
  assert.throws(() => G.net.send('helo', {}), /There is no hub message "helo"/);
});

test('listen: one handler per type of that channel; a throwing handler is logged and the stream goes on', async () => {
  const { G } = await linkWith();
  const lines = [];
  G.net.setOnlog((l) => lines.push(l));
  assert.throws(() => G.net.listen('ctl', { project() {} }), /"project" does not travel on channel ctl/);
  const got = [];
  const es = G.net.listen('out', { live: (d) => got.push(d), pattern: () => { throw new Error('bad pattern'); } });
  es.on.message({ data: '{"type":"pattern","data":{"kind":"dots"}}' });
  es.on.message({ data: '{"type":"live","data":{"scene":2}}' });
  es.on.message({ data: '{"type":"sense","data":{}}' });
  assert.deepEqual(got, [{ scene: 2 }]);
  assert.deepEqual(lines, ['ERROR ui could not apply the pattern message: bad pattern']);
});

test('listeners of one channel share one stream; one joining later gets the newest retained messages only', async () => {
  const { G } = await linkWith();
  const streams = [];
  const Real = globalThis.self.EventSource;
  globalThis.self.EventSource = class extends Real { constructor(url) { super(url); streams.push(this); } };
  const first = [];
  const es = G.net.listen('ctl', { hello: (d) => first.push(['hello', d]), phoneCommand: (d) => first.push(['cmd', d]) });
  const bring = (type, data) => es.on.message({ data: JSON.stringify({ type, data }) });
  bring('hello', { w: 1 });
  bring('phoneFrame', { seq: 1, photo: false });
  bring('phoneCommand', { cmd: 'next' });
  bring('phoneFrame', { seq: 2, photo: true });
  bring('hello', null);
  const late = [];
  const again = G.net.listen('ctl', {
    hello: (d) => late.push(['hello', d]), phoneFrame: (d) => late.push(['frame', d]),
    phoneCommand: (d) => late.push(['cmd', d]),
  });
  assert.equal(again, es);
  assert.deepEqual(streams.map((s) => s.url), ['/api/sub?ch=ctl']);
  // The newest of each retained type, a null one included; the command is not handed again.
  assert.deepEqual(late, [['hello', null], ['frame', { seq: 2, photo: true }]]);
  bring('phoneCommand', { cmd: 'blackout' });
  assert.deepEqual(first.at(-1), ['cmd', { cmd: 'blackout' }]);
  assert.deepEqual(late.at(-1), ['cmd', { cmd: 'blackout' }]);
  // Another channel has a stream of its own.
  G.net.listen('out', { live() {} });
  assert.deepEqual(streams.map((s) => s.url), ['/api/sub?ch=ctl', '/api/sub?ch=out']);
});

test('page errors are logged once, named after the window when it has a label', async () => {
  const listeners = {};
  const env = { console: { log() {}, error() {} }, performance: { now: () => 0 }, setTimeout: () => {},
    fetch: () => Promise.resolve({ ok: true }), navigator: {},
    addEventListener: (type, fn) => { (listeners[type] = listeners[type] || []).push(fn); } };
  const [net] = await loadPage(env, 'link/net.js');
  const G = { net };
  net.watchPage();
  const lines = [];
  G.net.setOnlog((l) => lines.push(l));
  G.net.setErrorLabel('projector window');
  for (const fn of listeners.error) fn({ message: 'boom', filename: 'http://127.0.0.1/projection/output.js', lineno: 9 });
  for (const fn of listeners.unhandledrejection) fn({ reason: { message: 'late' } });
  assert.equal(listeners.error.length, 1);
  assert.deepEqual(lines, ['ERROR projector window: boom @output.js:9', 'ERROR projector window (promise): late']);
});
