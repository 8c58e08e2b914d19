// web/link/net.js: the page link: publishing to and subscribing from the host's event hub, lines for the session
// log, and the crash diagnostics every page shares.
//
// Which messages exist, which are retained and which go out one by one comes from messages.js. The diagnostics
// snapshot asks the network modules whether they hold their network in graphics memory through the functions a
// page hands over with `setModelHolders`: this layer imports nothing above it.
//
// Publishing, pinging and logging call fetch directly rather than host.js: the retries, the back-off and the
// host-down probe below need the bare outcome of each try (a refusal is just a failed try here), and a log line
// must never wait for or report on itself. Everything the browser offers is reached through `self`, so a Node test
// gives this module a stand-in page; a module imported in Node without one logs to Node's own console.
import * as MSG from './messages.js';
import * as HOST from './host.js';
const TRIES = 3;
const BACKOFF_MS = 300;  // after try a: 300 × 3^a ms
const DOWN_WARN_GAP_MS = 15000;
const STALE_WARN_GAP_MS = 20000;
const RING_SIZE = 12;
const GRAPHICS_TROUBLE = /mapAsync|Instance reference|GPU|device|lost/i;
const MODEL_DROPPED = /mapAsync|Instance reference/i;

const HOST_DOWN = 'ERROR The Glimmerkin background program stopped answering (this happens if it was closed or ' +
  'updated). Close this window and open Glimmerkin again. Your project was autosaved.';
const MODEL_DROPPED_NOTE = 'WARN graphics card dropped the AI model (out of graphics memory or a driver reset); ' +
  'it will be reloaded on the next use. ';

const page = () => (typeof self === 'object' && self ? self : globalThis);
const sleep = (ms) => new Promise((done) => page().setTimeout(done, ms));
const now = () => page().performance.now();
const mib = (bytes) => Math.round(bytes / 1048576);

function textOf(v) {
  try { return String(v); } catch (e) { return Object.prototype.toString.call(v); }
}

let failureCount = 0;
let hostDown = false;
let lastWarn = -Infinity;  // shared by both publish warnings
const flights = new Map();  // channel/type key -> { waiting: null | { body, retain } }
const ring = [];

// Lines logged before a page attaches its log panel (scripts start work while they load) are kept and handed
// over when `onlog` is set, so the panel never misses a warning written during start-up.
const EARLY_KEEP = 200;
let early = [];
let onlogFn = null;

let who = 'ui';
// Page errors and rejected promises are logged by this module, once; a window may name itself in those lines
// ("projector window" gives "ERROR projector window: …").
let errorLabel = '';
let holders = {};

// The page's role name in its log lines ("control", "output").
export function setWho(name) {
  who = String(name);
}

// The page's log panel: every line from now on, and the lines logged before it was attached.
export function setOnlog(fn) {
  onlogFn = typeof fn === 'function' ? fn : null;
  if (!onlogFn || !early) return;
  const lines = early;
  early = null;
  for (const line of lines) tell(line);
}

export function setErrorLabel(label) {
  errorLabel = String(label || '');
}

// {depth, sd, seg, rife}: functions answering whether that module holds its network now (the snapshot's first
// part); a module the page lacks answers false.
export function setModelHolders(map) {
  holders = Object.assign({}, map);
}

// The recorded clicks, oldest first (a copy).
export const actions = () => ring.slice();
// Publishes that failed all their tries since the last one that went through.
export const failures = () => failureCount;

export function log(msg) {
  const line = textOf(msg);
  page().console.log(line);
  try {
    page().fetch('/api/log', { method: 'POST', body: '[' + who + '] ' + line }).catch(() => {});
  } catch (e) { /* the console has the line */ }
  if (onlogFn) tell(line);
  else if (early && early.length < EARLY_KEEP) early.push(line);
}

function tell(line) {
  // A failing panel must not make logging throw: the error hooks below log through here.
  try { onlogFn(line); } catch (e) { page().console.error('onlog failed: ' + textOf(e)); }
}

// One message, up to three tries, then a probe of the host to tell the user what went wrong. Resolves true
// when the hub took the message; never rejects.
export async function pubOnce(ch, type, retain, body) {
  const url = '/api/pub?ch=' + encodeURIComponent(ch) + '&type=' + encodeURIComponent(type) +
    (retain ? '&retain=1' : '');
  for (let a = 0; a < TRIES; a++) {
    try {
      const r = await page().fetch(url, { method: 'POST', body });
      if (r.ok) {
        failureCount = 0;
        if (hostDown) {
          hostDown = false;
          log('Connection to the app restored.');
        }
        return true;
      }
    } catch (e) { /* a network failure counts as a failed try */ }
    await sleep(BACKOFF_MS * 3 ** a);
  }
  failureCount++;
  let answers = false;
  try {
    const r = await page().fetch('/api/ping', { cache: 'no-store' });
    answers = r.ok;
  } catch (e) { /* no answer */ }
  const t = now();
  if (!answers) {
    hostDown = true;
    if (t - lastWarn > DOWN_WARN_GAP_MS) {
      lastWarn = t;
      log(HOST_DOWN);
    }
  } else if (t - lastWarn > STALE_WARN_GAP_MS) {
    lastWarn = t;
    log('WARN The projector window did not get the latest update (' + type + '); it will catch up on the next ' +
      'change. If the picture on the projector looks stale, press Open on projector again.');
  }
  return false;
}

// Ordered types: sent at once, resolves like pubOnce. Others: one request in flight per channel/type; a call
// made meanwhile only replaces the one waiting message and resolves at once (with no value); the call that
// started the flight resolves, with the result of the last send, when nothing waits any more.
export function pub(ch, type, data, retain) {
  const text = JSON.stringify(data);
  const msg = { body: text === undefined ? 'null' : text, retain: !!retain };
  if (MSG.ordered(ch, type)) return pubOnce(ch, type, msg.retain, msg.body);
  const key = JSON.stringify([ch, type]);
  const flight = flights.get(key);
  if (flight) {
    flight.waiting = msg;
    return Promise.resolve();
  }
  const entry = { waiting: null };
  flights.set(key, entry);
  return (async () => {
    let next = msg;
    let ok = false;
    try {
      while (next) {
        ok = await pubOnce(ch, type, next.retain, next.body);
        next = entry.waiting;
        entry.waiting = null;
      }
    } finally {
      flights.delete(key);
    }
    return ok;
  })();
}

// Whether a newer message of this channel and type waits for the one in flight to be answered.
export function waiting(ch, type) {
  const flight = flights.get(JSON.stringify([ch, type]));
  return !!(flight && flight.waiting);
}

// Publishes a message of the table on its own channel, retained or not as the table says.
export function send(type, data) {
  const m = MSG.get(type);
  return pub(m.ch, m.type, data, m.retain);
}

// One event stream per channel for the whole page, shared by every listener of that channel: the browser keeps
// only a few connections open to one host and each stream holds one for as long as the page lives. The newest
// retained message of each type the stream has brought is kept, so a listener that joins later starts from it,
// as a stream of its own would have.
const streams = new Map();  // channel -> { es, listeners: Set of fn(type, data), retained: Map type -> data }

function shared(ch) {
  let s = streams.get(ch);
  if (s) return s;
  s = { es: null, listeners: new Set(), retained: new Map() };
  streams.set(ch, s);
  const stream = s;
  s.es = sub(ch, (t, data) => {
    if (MSG.has(t) && MSG.get(t).retain) stream.retained.set(t, data);
    for (const fn of stream.listeners) fn(t, data);
  });
  return s;
}

// Subscribes with one handler per type ({project(data) {...}, ...}); every name must be a message of that
// channel. A handler that throws is logged and the stream goes on. Other types are ignored. Answers the
// channel's event stream.
export function listen(ch, handlers) {
  const table = new Map();
  for (const [t, fn] of Object.entries(handlers)) {
    if (MSG.get(t).ch !== ch) throw new Error('The hub message "' + t + '" does not travel on channel ' + ch + '.');
    table.set(t, fn);
  }
  const deliver = (t, data) => {
    const fn = table.get(t);
    if (!fn) return;
    try { fn(data); } catch (e) {
      log('ERROR ' + who + ' could not apply the ' + textOf(t).slice(0, 40) + ' message: ' + (e && e.message));
    }
  };
  const s = shared(ch);
  for (const [t, data] of s.retained) deliver(t, data);
  s.listeners.add(deliver);
  return s.es;
}

// Calls handler(type, data) for every message on the channel, the retained ones first. The browser
// reconnects a dropped stream by itself and the hub replays the retained messages then.
export function sub(ch, handler) {
  const es = new (page().EventSource)('/api/sub?ch=' + encodeURIComponent(ch));
  es.addEventListener('message', (ev) => {
    let env;
    try {
      env = JSON.parse(ev.data);
      if (!env || typeof env !== 'object') throw new TypeError('not a message envelope: ' + ev.data.slice(0, 60));
    } catch (e) {
      log('ERROR bad message ' + textOf(e));
      return;
    }
    handler(env.type, env.data);
  });
  es.addEventListener('error', () => log('WARN event stream hiccup on channel ' + ch + ' (auto-reconnecting)'));
  return es;
}

function holdsModel(name) {
  const loaded = Object.hasOwn(holders, name) ? holders[name] : null;
  return typeof loaded === 'function' && loaded() === true;
}

async function displaysNow() {
  try {
    const list = await HOST.json('/api/displays');
    if (!Array.isArray(list)) return 'displays now: ' + textOf(JSON.stringify(list)).slice(0, 120);
    return 'displays now: ' + list.map((d) => d.w + 'x' + d.h + '@' + d.x + ',' + d.y).join('  ');
  } catch (e) {
    return 'displays: unreadable';
  }
}

async function adapterNow() {
  const nav = page().navigator;
  const gpu = nav && nav.gpu;
  if (!gpu) return null;
  // A lost device is exactly when a snapshot is taken; the adapter part is then left out, not the snapshot.
  try {
    const ad = await gpu.requestAdapter();
    if (!ad) return null;
    const info = ad.info || (typeof ad.requestAdapterInfo === 'function' ? await ad.requestAdapterInfo() : {});
    return 'WebGPU adapter ' + info.vendor + ' ' + info.architecture + ' ' + info.description + ', maxBufferSize ' +
      mib(ad.limits.maxBufferSize) + ' MB (free VRAM cannot be queried by browsers)';
  } catch (e) {
    return null;
  }
}

// Logs what the page holds and sees now, for the reader of a log after a crash or a freeze.
export async function diag(why) {
  try {
    const parts = ['models in graphics memory: depth=' + holdsModel('depth') + ' picture=' + holdsModel('sd') +
      ' room=' + holdsModel('seg') + ' smoothing=' + holdsModel('rife')];
    const mem = page().performance && page().performance.memory;
    if (mem && mem.jsHeapSizeLimit) {
      parts.push('JS heap ' + mib(mem.usedJSHeapSize) + ' MB of ' + mib(mem.jsHeapSizeLimit) + ' MB');
    }
    const adapter = await adapterNow();
    if (adapter) parts.push(adapter);
    parts.push(await displaysNow());
    parts.push('last actions: ' + (ring.length ? ring.join(' | ') : 'none'));
    log('DIAG ' + why + ' :: ' + parts.join(' ;; '));
  } catch (e) {
    log('DIAG ' + why + ' (snapshot failed: ' + (e && e.message !== undefined ? e.message : textOf(e)) + ')');
  }
}

function timeOfDay() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

function noteClick(ev) {
  const el = ev.target;
  let what = el && el.id ? el.id : '';
  if (!what && el && typeof el.textContent === 'string') what = el.textContent.trim().slice(0, 30);
  if (!what) what = el && el.tagName ? el.tagName : '?';
  ring.push(timeOfDay() + ' click ' + what);
  if (ring.length > RING_SIZE) ring.shift();
}

function onError(ev) {
  const file = textOf(ev.filename || '').split(/[?#]/)[0].split('/').pop();
  log('ERROR ' + (errorLabel ? errorLabel + ': ' : '') + ev.message + ' @' + file + ':' + ev.lineno);
}

function onRejection(ev) {
  const r = ev.reason;
  const text = r && r.message !== undefined ? textOf(r.message) : textOf(r);
  if (GRAPHICS_TROUBLE.test(text)) diag('graphics error');
  const line = 'ERROR ' + (errorLabel ? errorLabel + ' (promise): ' : 'promise: ') + (r && r.stack ? r.stack : r && r.message ? r.message : textOf(r));
  log(MODEL_DROPPED.test(text) ? MODEL_DROPPED_NOTE + line : line);
}

// Installs the page-wide hooks, once per page (each entry module calls it): the click ring and the logging of
// page errors and rejected promises.
let watching = false;
export function watchPage() {
  if (watching) return;
  watching = true;
  // Capture phase: the click is noted before the page's own handlers run (and even when they stop it).
  page().addEventListener('click', noteClick, true);
  page().addEventListener('error', onError);
  page().addEventListener('unhandledrejection', onRejection);
}
