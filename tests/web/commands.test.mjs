// The show commands of the phone remote against the control window's real page state, the exchange with the phone
// link (through a recording stand-in for the host and its event stream), and the remote's state text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

// The page's panels are absent (every element lookup finds nothing), except the show's pause button.
const pauseButton = { textContent: '', classList: { toggle() {} } };
globalThis.document = { getElementById: (id) => (id === 'bigPause' ? pauseButton : null), body: { classList: { toggle() {} } } };

// A fresh control window: its page link is a recorder, and the host answers through `hostAnswers(path)` (a value,
// or an Error with a status for a refusal).
async function makeWindow(hostAnswers) {
  const sent = [], lines = [], statuses = [], calls = [], streams = [];
  const fetch = async (url, init = {}) => {
    const path = String(url).split('?')[0];
    if (init.method === 'POST') {
      calls.push(path + ' ' + init.body);
      return new Response('{"ok":true}');
    }
    calls.push(path);
    const a = hostAnswers && hostAnswers(path);
    if (a instanceof Error) return new Response(a.message, { status: a.status || 500 });
    return new Response(a === undefined ? '' : JSON.stringify(a));
  };
  const EventSource = class { constructor(url) { this.url = url; this.on = {}; streams.push(this); }
    addEventListener(t, fn) { this.on[t] = fn; } };
  const [app, messages, director, show, scenes, projectorWindow, moments, remote] = await loadPage({ fetch, console, EventSource },
    'control/core/app.js', 'link/messages.js', 'projection/director.js', 'control/show/show.js', 'control/edit/scenes.js',
    'control/desktop/projector-window.js', 'control/show/moments.js', 'control/show/remote.js');
  // The real page link sends a table message on its own channel; the stand-in records it the same way.
  const pub = (ch, type, data) => {
    sent.push({ ch, type, data: JSON.parse(JSON.stringify(data === undefined ? null : data)) });
    return Promise.resolve();
  };
  app.setLink({ log: (m) => lines.push(m), send: (type, data) => pub(messages.get(type).ch, type, data), waiting: () => false });
  show.wire({ onReady() {} });
  app.on('status', (t) => statuses.push(t));
  const G = { app, director, show, scenes, projectorWindow, moments, remote };
  return { G, A: app, sent, lines, statuses, calls, streams };
}

// Waits (a turn of the event loop at a time, up to 5 s) until cond() holds.
async function until(what, cond) {
  const end = Date.now() + 5000;
  while (!cond()) {
    if (Date.now() > end) assert.fail('waited in vain for ' + what);
    await new Promise((ok) => setImmediate(ok));
  }
}

const scenes = (...specs) => specs.map(([name, scare], i) => ({ id: 'sc' + i, name, duration: 20, assign: {}, scare: !!scare }));

test('remote commands change the show', async () => {
  const { A, G, statuses } = await makeWindow();
  const p = A.proj();
  p.scenes = scenes(['S1'], ['Boo', true], ['S3']);
  const live = A.live();
  const cases = [
    ['blackout', () => live.blackout === true],
    ['blackout', () => live.blackout === false],
    ['next', () => live.pin === 2],
    ['prev', () => live.pin === 0],
    ['resume', () => live.pin === null],
    ['scare', () => live.scareIndex === 1 && live.scareUntil > Date.now()],
    ['moment', () => live.moment && G.director.BY_ID[live.moment.id] != null],
  ];
  for (const [cmd, ok] of cases) {
    assert.equal(G.remote.doCmd(cmd), true, cmd);
    assert.ok(ok(), cmd);
  }
  // A forced scare plays again at once, restarting from now.
  const first = live.scareUntil;
  G.remote.doCmd('scare');
  assert.ok(live.scareUntil >= first);

  p.scenes = scenes(['S1']);
  G.remote.doCmd('scare');
  assert.match(statuses.at(-1), /^No scare scene yet\./);
  p.director.off = G.director.MOMENTS.map((m) => m.id);
  G.remote.doCmd('moment');
  assert.equal(statuses.at(-1), 'No moments enabled for this theme.');
});

test('brightness steps of 0.1 stay within 0.1 and 1.5', async () => {
  const { A, G } = await makeWindow();
  const out = A.proj().output;
  const cases = [[1.45, 'bright_up', 1.5], [1.5, 'bright_up', 1.5], [0.15, 'bright_down', 0.1], [0.1, 'bright_down', 0.1],
    [1, 'bright_up', 1.1], [0.7, 'bright_down', 0.6], ['bad', 'bright_up', 1.1], [3, 'bright_down', 1.5]];
  for (const [from, cmd, want] of cases) {
    out.brightness = from;
    G.remote.doCmd(cmd);
    assert.equal(out.brightness, want, `${cmd} from ${from}`);
  }
});

test('words outside the command set do nothing', async () => {
  const { A, G, sent } = await makeWindow();
  const before = JSON.stringify([A.proj(), A.live()]);
  const n = sent.length;
  for (const w of ['Blackout', 'constructor', '__proto__', 'toString', 'hasOwnProperty', 'valueOf', '', 'next ', null, 42,
    { toString: () => 'next' }]) {
    assert.equal(G.remote.doCmd(w), false, String(w));
  }
  assert.equal(JSON.stringify([A.proj(), A.live()]), before);
  assert.equal(sent.length, n);
});

test('the phone exchange: commands from the hub run in order and the state goes back at once', async () => {
  const w = await makeWindow((path) => {
    if (path === '/api/remote/commands') return [{ word: 'next' }, { word: 'blackout' }, { word: 'dance' }];
    return null;
  });
  const ready = [];
  w.G.remote.wire({ onReady: (fn) => ready.push(fn) });
  w.A.proj().scenes = scenes(['Haunted'], ['Storm']);
  const states = () => w.calls.filter((c) => c.startsWith('/api/remote/state ')).map((c) => JSON.parse(c.slice(18)));
  w.A.emit('phone-link', true);
  try {
    await until('the first state', () => states().length === 1);
    assert.equal(w.streams.length, 1);
    const bring = (type, data) => w.streams[0].on.message({ data: JSON.stringify({ type, data }) });
    for (const cmd of ['next', 'bogus', 'blackout']) bring('phoneCommand', { cmd });
    assert.deepEqual(w.lines.filter((l) => l.startsWith('Phone remote: ')), ['Phone remote: next', 'Phone remote: bogus',
      'Phone remote: blackout']);
    assert.ok(w.lines.includes('WARN the phone remote sent "bogus", which this window cannot do'));
    assert.equal(w.A.live().pin, 1);
    assert.equal(w.A.live().blackout, true);
    await until('the state after the commands', () => states().some((st) => st.blackout === true));
    assert.deepEqual(states().at(-1), { scene: 'Storm (pinned)', blackout: true, health: 'Projector not open.' });

    // The host's list of words is read once the window is ready; a word without an action here is named.
    for (const fn of ready) await fn();
    assert.ok(w.lines.includes('WARN the phone remote offers commands this window cannot do: dance'));
    assert.ok(!w.calls.some((c) => /^\/api\/(remote\/poll|phone\/status)/.test(c)), 'nothing is polled');
  } finally {
    w.A.emit('phone-link', false);
  }
});

test('the state text names errors and the playing moment', async () => {
  const { A, G } = await makeWindow();
  A.state.errors = 2;
  G.moments.fireMoment('fog');
  assert.equal(G.remote.stateText().health, 'Projector not open. 2 errors logged. Moment: Fog creeps across the house');
  const h = G.remote.health();
  for (const k of ['projector', 'projectorOk', 'schedule', 'camera', 'mic', 'errors', 'lastErr', 'moment', 'blackout',
    'awake', 'bpm']) assert.ok(Object.hasOwn(h, k), k);
  assert.equal(h.schedule, 'always on');
});

test('a long pause keeps the projector held, and a projector that let go ends the pause here too', async () => {
  const w = await makeWindow();
  const G = w.G;
  const realNow = Date.now;
  let now = realNow();
  Date.now = () => now;
  try {
    G.scenes.setPaused(true);
    const heavies = () => w.sent.filter((m) => m.type === 'heavy' && m.data === true).length;
    // Twenty minutes paused: the hold is renewed at least once a minute, so the projector's 600 s release never
    // comes while this window is alive.
    let lastRenew = now;
    for (let t = 0; t < 20 * 60; t += 5) {
      now += 5000;
      const before = heavies();
      G.show.keepHeld();
      if (heavies() > before) {
        assert.ok(now - lastRenew <= 65000);
        lastRenew = now;
      }
      // Heartbeats say the projector still holds.
      G.projectorWindow.state.beat = { t: now, f: t, lost: false, held: true };
      G.show.checkRelease();
    }
    assert.ok(heavies() >= 19);
    assert.equal(G.scenes.paused, true, 'held heartbeats keep the pause');
    // The projector let go by itself (this window was frozen for ten minutes): its heartbeat says so.
    now += 601000;
    G.projectorWindow.state.beat = { t: now, f: 1, lost: false, held: false };
    G.show.checkRelease();
    assert.equal(G.scenes.paused, false, 'the pause ends here too');
    assert.ok(w.lines.some((l) => /let go of the paused picture by itself/.test(l)));
  } finally {
    Date.now = realNow;
  }
});
