// The Show Director: what each moment draws at chosen times on a small house, and when moments play.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

import * as DIR from '../../web/projection/director.js';
import * as P from '../../web/projection/project.js';
import * as SCH from '../../web/projection/schedule.js';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const box = (x, y, w, h) => [[x - w / 2, y - h / 2], [x + w / 2, y - h / 2], [x + w / 2, y + h / 2], [x - w / 2, y + h / 2]];
function surf(id, cls, x, y, extra) {
  return Object.assign({ id, name: id, cls, quad: box(x, y, 0.1, 0.1), poly: box(x, y, 0.1, 0.1) }, extra || {});
}

// Left to right: tree (0.1), window A (0.25), door (0.45), wall (0.5, centre of the house), window B (0.75),
// lawn (0.9), plus a hidden window that must count nowhere.
function house() {
  const p = P.newProject('t');
  p.surfaces = [
    surf('wall', 'wall', 0.5, 0.5), surf('winA', 'window', 0.25, 0.4), surf('winB', 'window', 0.75, 0.4),
    surf('door', 'door', 0.45, 0.7), surf('tree', 'tree', 0.1, 0.5), surf('lawn', 'lawn', 0.9, 0.9),
    surf('gone', 'window', 0.6, 0.4, { visible: false }),
  ];
  return p;
}
const ORDER = ['tree', 'winA', 'door', 'wall', 'winB', 'lawn'];   // by centre x
const T0 = 1_000_000;
const moment = (id, seed) => ({ id, t0: T0, seed: seed == null ? 7 : seed });
const at = (p, id, secs, seed) => DIR.overlay(p, moment(id, seed), T0 + secs * 1000);
const opOf = (ov, sid) => { const e = ov && ov.list.find((x) => x.surf.id === sid); return e ? e.op : 0; };
const rndOf = (seed, sid) => DIR.hash(seed, ORDER.indexOf(sid) + 1);

test('the eight moments, in order, with their durations for the visible surfaces', () => {
  assert.deepEqual(DIR.MOMENTS.map((m) => m.id),
    ['lightning', 'ghost', 'fog', 'heartbeat', 'eyes', 'sparkle', 'glow', 'snowgust']);
  const p = house();
  for (const [id, d] of [['lightning', 4.2], ['ghost', 6 + 1.2 * 6], ['fog', 14], ['heartbeat', 5.5], ['eyes', 10],
    ['sparkle', 8], ['glow', 7], ['snowgust', 10]]) {
    assert.ok(near(DIR.durationOf(id, 6), d), id);
    assert.equal(at(p, id, -0.01), null, id + ' draws nothing before it starts');
    assert.equal(at(p, id, d + 0.01), null, id + ' draws nothing after its duration');
    const mid = at(p, id, d / 2);
    assert.ok(mid, id + ' is drawn halfway');
    const m = DIR.BY_ID[id];
    for (const e of mid.list) {
      assert.deepEqual(e.content, { type: 'fx', id: m.fx, c1: m.c1, c2: m.c2, speed: 1, inten: 1 });
      assert.ok(e.op > 0.004 && e.op <= 1);
      assert.notEqual(e.surf.id, 'gone', 'hidden surfaces take no part');
    }
  }
});

test('lightning sweeps left to right, the ground flashes at 60 % and the show dims meanwhile', () => {
  const p = house();
  const seed = 3;
  // Each surface's first flash peaks 30 ms after its own delay 0.3 × rank + 0.05 × rnd.
  const peak = (sid) => 0.3 * (ORDER.indexOf(sid) / 5) + 0.05 * rndOf(seed, sid) + 0.03;
  const top = 0.95 * Math.exp(-0.27);
  const tree = at(p, 'lightning', peak('tree'), seed);
  assert.ok(near(opOf(tree, 'tree'), top, 1e-3), 'the leftmost surface flashes first');
  assert.equal(opOf(tree, 'winB'), 0, 'the right side is still dark then');
  const lawnPeak = at(p, 'lightning', peak('lawn'), seed);
  assert.ok(near(opOf(lawnPeak, 'lawn'), top * 0.6, 1e-3), 'lawn light is cut to 60 %');
  assert.ok(near(at(p, 'lightning', 1.5, seed).dim, 0.55), 'the show dims to 55 % at the height of the storm');
  assert.ok(near(at(p, 'lightning', 0.2, seed).dim, 1));
  assert.equal(at(p, 'fog', 5).dim, 1, 'other moments do not dim');
});

test('the ghost walks from window to window, and across every surface in a house without windows', () => {
  const p = house();
  const d = DIR.durationOf('ghost', 6);
  // Window-like surfaces left to right: window A, the door, window B (pool ranks 0, 1, 2);
  // p = t/d × (3 + 1.5) − 0.75 reaches each in turn.
  const onA = at(p, 'ghost', (0.75 / 4.5) * d), onB = at(p, 'ghost', (2.75 / 4.5) * d);
  assert.ok(near(opOf(onA, 'winA'), 0.95) && opOf(onA, 'winB') < 0.1);
  assert.ok(near(opOf(onB, 'winB'), 0.95) && opOf(onB, 'winA') < 0.1);
  const seen = new Set();
  for (let t = 0; t <= d; t += 0.25) for (const e of at(p, 'ghost', t).list) seen.add(e.surf.id);
  assert.deepEqual([...seen].sort(), ['door', 'winA', 'winB'], 'only window-like surfaces carry the ghost');

  const bare = house();
  bare.surfaces = bare.surfaces.filter((s) => s.cls !== 'window' && s.cls !== 'door');
  // tree, wall, lawn: pool ranks 0, 1, 2 by position, P = n = 3.
  const n = 3, db = DIR.durationOf('ghost', n);
  const all = new Set();
  for (let t = 0; t <= db; t += 0.25) for (const e of at(bare, 'ghost', t).list) all.add(e.surf.id);
  assert.deepEqual([...all].sort(), ['lawn', 'tree', 'wall']);
  assert.ok(near(opOf(at(bare, 'ghost', ((2 + 0.75) / 4.5) * db), 'lawn'), 0.95));
});

test('bands, swell, heartbeat and eyes at chosen times', () => {
  const p = house();
  // fog: p = −0.3 + 1.6 t / 14 equals the door's rank 0.4 at t = 6.125 s.
  assert.ok(near(opOf(at(p, 'fog', 6.125), 'door'), 0.85));
  // sparkle: p = −0.25 + 1.5 t / 8 equals rank 1 (lawn) at t = 20/3.
  assert.ok(near(opOf(at(p, 'sparkle', 20 / 3), 'lawn'), 0.9));
  assert.equal(opOf(at(p, 'sparkle', 20 / 3), 'tree'), 0, 'the band has passed the left end');
  // snowgust: p = −0.3 + 1.6 t / 10 equals rank 0 (tree) at t = 1.875.
  assert.ok(near(opOf(at(p, 'snowgust', 1.875), 'tree'), 0.9));
  // glow: the leftmost surface is fully swollen from 1.5 to 2.5 s, the rightmost 1.5 s later.
  assert.ok(near(opOf(at(p, 'glow', 2), 'tree'), 0.7));
  assert.equal(opOf(at(p, 'glow', 1), 'lawn'), 0);
  assert.ok(near(opOf(at(p, 'glow', 3.6), 'lawn'), 0.7));
  // heartbeat: the first thump reaches a surface at 0.3 s plus half its distance from the centre (0..1).
  const cs = p.surfaces.filter((s) => s.visible !== false).map((s) => [s.id, s.quad.reduce((a, q) => [a[0] + q[0] / 4, a[1] + q[1] / 4], [0, 0])]);
  const mid = cs.reduce((a, [, c]) => [a[0] + c[0] / cs.length, a[1] + c[1] / cs.length], [0, 0]);
  const dists = new Map(cs.map(([id, c]) => [id, Math.hypot(c[0] - mid[0], c[1] - mid[1])]));
  const far = Math.max(...dists.values());
  for (const sid of ['wall', 'lawn']) {
    assert.ok(near(opOf(at(p, 'heartbeat', 0.3 + 0.5 * dists.get(sid) / far), sid), 0.72, 1e-3), sid);
  }
  assert.ok(near(opOf(at(p, 'heartbeat', 2.6 + 0.5 * dists.get('wall') / far), 'wall'), 0.72, 1e-3), 'second double thump');
  // eyes: open 1 s after each surface's own random start, shut during the blinks, never on the lawn.
  const seed = 11;
  const open = 1.5 + 3.2 * rndOf(seed, 'winA');
  assert.ok(near(opOf(at(p, 'eyes', open, seed), 'winA'), 0.95));
  assert.equal(opOf(at(p, 'eyes', open + 0.57, seed), 'winA'), 0, 'first blink');
  assert.equal(opOf(at(p, 'eyes', open + 1.66, seed), 'winA'), 0, 'second blink');
  for (let t = 0; t < 10; t += 0.5) assert.equal(opOf(at(p, 'eyes', t, seed), 'lawn'), 0);
});

test('themes and the pick list', () => {
  const jan = new Date(2025, 0, 10), oct = new Date(2025, 9, 10);
  assert.equal(DIR.activeTheme({ theme: 'auto' }, jan), 'Christmas');
  assert.equal(DIR.activeTheme({ theme: 'auto' }, new Date(2025, 10, 1)), 'Christmas');
  assert.equal(DIR.activeTheme({ theme: 'auto' }, oct), 'Halloween');
  assert.deepEqual(DIR.pickList({ theme: 'auto', off: [] }, jan).map((m) => m.id), ['sparkle', 'glow', 'snowgust']);
  assert.equal(DIR.pickList({ theme: 'Both', off: [] }, jan).length, 8);
  assert.deepEqual(DIR.pickList({ theme: 'Halloween', off: ['fog', 'eyes'] }, jan).map((m) => m.id),
    ['lightning', 'ghost', 'heartbeat']);
  assert.deepEqual(DIR.defaults(), { enabled: false, theme: 'auto', minGap: 90, maxGap: 240, off: [] });
});

test('timing: gaps, no repeat, the end of a moment, and nothing while blocked', () => {
  const cases = [
    [{ minGap: 300, maxGap: 100 }, [0, 0.5, 0.99], [300, 300, 300]],
    [{ minGap: 'x', maxGap: null }, [0, 1], [90, 240]],
    [{ minGap: 2, maxGap: 4 }, [0, 1], [10, 10]],
    [{ minGap: 20, maxGap: 60 }, [0.5], [40]],
  ];
  for (const [s, rs, want] of cases) assert.deepEqual(rs.map((r) => DIR.gapOf(s, r)), want, JSON.stringify(s));

  const settings = { enabled: true, theme: 'Halloween', minGap: 30, maxGap: 30, off: [] };
  const st = { next: null, last: null };
  const rnd = () => 0;
  const run = (now, extra) => DIR.tick(st, Object.assign({ settings, now, moment: null, surfaceCount: 5, rand: rnd }, extra));
  assert.equal(run(0), null);
  assert.equal(st.next, 30000, 'the first moment is one gap away');
  assert.equal(run(29999), null);
  const fired = run(30000);
  assert.equal(fired.fire.id, 'lightning');
  st.last = 'lightning';
  assert.equal(st.next, 60000);
  assert.equal(run(60000).fire.id, 'ghost', 'the last played moment is not repeated');
  assert.equal(run(90000, { blocked: true }), null, 'nothing starts while blocked');
  assert.equal(st.next, 120000, 'a blocked turn waits for the next gap');

  const only = { enabled: true, theme: 'Halloween', minGap: 10, maxGap: 10, off: ['ghost', 'fog', 'heartbeat', 'eyes'] };
  const st2 = { next: 0, last: 'lightning' };
  assert.equal(DIR.tick(st2, { settings: only, now: 0, moment: null, surfaceCount: 1, rand: rnd }).fire.id, 'lightning',
    'with one moment left it may repeat');

  // A playing moment ends 0.5 s after its duration for all surfaces; until then nothing else happens.
  const playing = { id: 'ghost', t0: 1000 };
  const dAll = DIR.durationOf('ghost', 5) * 1000;
  assert.equal(run(1000 + dAll + 500, { moment: playing }), null);
  assert.deepEqual(run(1000 + dAll + 501, { moment: playing }), { end: true });
  const off = { next: 5, last: null };
  assert.equal(DIR.tick(off, { settings: { enabled: false }, now: 10, moment: null }), null);
  assert.equal(off.next, null, 'switching the director off forgets the next time');
});

test('the control window starts no moment during blackout, outside the schedule or during a scare', async (t) => {
  const fired = [];
  const p = house();
  p.director = { enabled: true, theme: 'Both', minGap: 10, maxGap: 10, off: [] };
  global.document = { getElementById: () => null };
  t.after(() => { delete global.document; });
  const [app, Mo] = await loadPage({ console: { log() {}, error() {} } }, 'control/core/app.js', 'control/show/moments.js');
  const S = app.state;
  S.project = p;
  S.live = { blackout: false, scareUntil: 0, scareIndex: null, moment: null };
  S.placed = true;
  // The window's page link, played by the test: every live state published is a moment started or ended.
  app.setLink({ log() {}, send: (type) => {
    if (type === 'live') fired.push(S.live.moment && S.live.moment.id);
    return Promise.resolve(true);
  } });
  const blockers = [
    ['blackout', () => { S.live.blackout = true; }],
    ['schedule', () => { Object.assign(p.schedule, { enabled: true, start: 'time', startTime: '00:00', end: '00:01',
      days: [false, false, false, false, false, false, false] }); }],
    ['scare', () => { S.live.scareIndex = 0; S.live.scareUntil = Date.now() + 60000; }],
  ];
  for (const [why, block] of blockers) {
    const saved = JSON.stringify(p.schedule);
    block();
    // In the schedule case the minute past midnight is the only open one; skip the test in that minute.
    if (why === 'schedule' && SCH.inSchedule(p, Date.now())) continue;
    Mo.timer.next = Date.now() - 1;
    fired.length = 0;
    Mo.tick();
    assert.deepEqual(fired, [], why);
    S.live.blackout = false;
    S.live.scareUntil = 0;
    S.live.scareIndex = null;
    p.schedule = JSON.parse(saved);
  }
  Mo.timer.next = Date.now() - 1;
  Mo.tick();
  assert.equal(fired.length, 1, 'with nothing in the way a moment plays');
  assert.ok(Object.hasOwn(DIR.BY_ID, S.live.moment.id));
  assert.equal(typeof Mo.fireMoment, 'function');
});
