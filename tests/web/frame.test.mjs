process.env.TZ = 'UTC'; // the fixed clock below then falls in the early afternoon
import test from 'node:test';
import assert from 'node:assert/strict';
import { rect, houseSurfaces, applyH, near } from './fixtures.js';

import * as M from '../../web/projection/math.js';
import * as P from '../../web/projection/project.js';
import * as F from '../../web/projection/frame.js';
import * as SCH from '../../web/projection/schedule.js';
import * as DIR from '../../web/projection/director.js';
const H0 = [1.1, 0.08, 0.05, -0.04, 0.9, 0.12, 0.15, -0.1, 1];
const fx = (id, extra) => Object.assign({ type: 'fx', id: 'fx:' + id }, extra);

// The demo house with two 20 s scenes: every surface lit in scene A, only the windows in scene B.
function house() {
  const p = P.newProject('House');
  p.surfaces = houseSurfaces(M);
  const a = {}, b = {};
  for (const s of p.surfaces) {
    a[s.id] = fx('fog');
    if (s.cls === 'window') b[s.id] = fx('fire');
  }
  p.scenes = [{ id: 'scA', name: 'A', duration: 20, assign: a }, { id: 'scB', name: 'B', duration: 20, assign: b }];
  return p;
}
const byId = (p, id) => p.surfaces.find((s) => s.id === id);
const T = 1e9; // playStart and t0
const live = (extra) => Object.assign({ playStart: T, t0: T }, extra);

test('scene view: picture coordinates, no correction, mapping, schedule or moments', () => {
  const p = house();
  p.map.mode = 'manual';
  p.map.manual = [[0.1, 0.1], [0.9, 0.12], [0.92, 0.9], [0.08, 0.88]];
  p.schedule.enabled = true; // a window that is never open right now
  p.schedule.start = 'time'; p.schedule.startTime = '00:00'; p.schedule.end = '00:00';
  p.schedule.days = [false, false, false, false, false, false, false];
  // A lightning moment one second in: on the projector it adds items and dims the frame.
  const moment = { id: 'lightning', t0: T + 4000, seed: 1 };
  const ov = DIR.overlay(p, moment, T + 5000);
  assert.ok(ov.list.length > 0 && ov.dim < 1, 'the moment shows at this time');
  const f = F.buildFrame(p, live({ C: H0, moment }), T + 5000, 'scene');
  assert.equal(f.items.length, 11);
  for (const it of f.items) assert.deepEqual(Array.from(it.H), M.I());
  assert.ok(f.items.every((it) => it.content.id === 'fx:fog'), 'no moment items in the scene view');
  assert.equal(f.output.brightness, 1);
  assert.equal(f.time, 5);
  assert.deepEqual(f.motion, [0.5, 0.5, 0]);
  assert.equal(f.sceneIndex, 0);
  assert.equal(f.backdrop, null);
});

test('projector view: C times the mapping, crossfade weights, skipped surfaces', () => {
  const p = house();
  p.map.mode = 'manual';
  const win = byId(p, 'sf3');
  win.opacity = 0.5;
  byId(p, 'sf4').visible = false;
  p.scenes[0].assign.sf6 = { type: 'none' };
  const C = [1, 0, 0.01, 0, 1, -0.02, 0, 0, 1];
  const f = F.buildFrame(p, live({ C }), T + 750, 'projector', { backdrop: { H: M.I(), opacity: 0.6 } });
  // Scene A at 0.5 (all visible surfaces with a look), scene B at 0.5 (visible windows).
  const a = f.items.filter((it) => it.content.id === 'fx:fog'), b = f.items.filter((it) => it.content.id === 'fx:fire');
  assert.deepEqual(a.map((it) => it.surf.id), ['sf0', 'sf1', 'sf2', 'sf3', 'sf5', 'sf7', 'sf8', 'sf9', 'sf10']);
  assert.deepEqual(b.map((it) => it.surf.id), ['sf3', 'sf5']);
  assert.deepEqual(f.items.map((it) => it.opacity), [0.5, 0.5, 0.5, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.5]);
  const want = M.mul(C, F.sceneH(p, win));
  near(Array.from(f.items[3].H), want, 1e-12);
  const corner = applyH(f.items[3].H, 0, 0);
  near(corner, applyH(C, 0.05, 0.05), 1e-9, 'the picture corner lands on the first manual corner');
  assert.deepEqual(f.backdrop, { H: M.I(), opacity: 0.6 });
  // Only one surface, or nothing for an unknown id.
  assert.deepEqual(F.buildFrame(p, live(), T + 5000, 'scene', { onlyId: 'sf2' }).items.map((it) => it.surf.id), ['sf2']);
  assert.equal(F.buildFrame(p, live(), T + 5000, 'scene', { onlyId: 'nope' }).items.length, 0);
});

test('identify, blackout and the schedule gate', () => {
  const p = house();
  const now = T + 5000;
  let f = F.buildFrame(p, live({ blackout: true, identify: { id: 'sf4', until: now + 1 } }), now, 'projector');
  assert.equal(f.items.length, 1, 'identify shows even during a blackout');
  assert.deepEqual(f.items[0].content, { type: 'fx', id: 'fx:pulse', c1: '#ffffff', c2: '#000000', speed: 3, inten: 1 });
  assert.deepEqual([f.items[0].surf.id, f.items[0].opacity, f.items[0].cutPolys], ['sf4', 1, []]);
  f = F.buildFrame(p, live({ identify: { id: 'sf4', until: now } }), now, 'projector');
  assert.equal(f.items.length, 11, 'an expired identify draws the show');
  f = F.buildFrame(p, live({ identify: { id: 'gone', until: now + 1 } }), now, 'projector');
  assert.equal(f.items.length, 11, 'identify of a missing surface draws the show');
  assert.equal(F.buildFrame(p, live({ identify: { id: 'sf4', until: now + 1 } }), now, 'scene').items.length, 11);

  p.output.brightness = 0.8; p.output.gamma = 1.4; p.output.edge = [0.1, 0, 0, 0.2];
  f = F.buildFrame(p, live({ blackout: true }), now, 'projector');
  assert.deepEqual([f.items.length, f.output], [0, { brightness: 0.8, gamma: 1.4, edge: [0.1, 0, 0, 0.2] }]);

  // A schedule that is closed right now (a one-minute window tomorrow at this time is never open today).
  p.schedule = Object.assign(p.schedule, { enabled: true, start: 'time', days: [false, false, false, false, false, false, false] });
  const d = new Date(now + 12 * 3600e3);
  p.schedule.startTime = `${String(d.getHours()).padStart(2, '0')}:00`;
  p.schedule.end = `${String(d.getHours()).padStart(2, '0')}:01`;
  assert.equal(F.buildFrame(p, live(), now, 'projector').items.length, 0);
  assert.equal(F.buildFrame(p, live({ noSched: true }), now, 'projector').items.length, 11);
  assert.equal(F.buildFrame(p, live(), now, 'scene').items.length, 11);
});

test('moments come from the Show Director only while the show is on', () => {
  const p = house();
  const now = T + 5000;
  // One second into a lightning strike: the Show Director's overlay lights surfaces and dims the house.
  const m = live({ moment: { id: 'lightning', t0: now - 1000, seed: 3 } });
  const ov = DIR.overlay(p, m.moment, now);
  assert.ok(ov.list.length > 0 && ov.dim < 1, 'the moment shows at this time');
  const f = F.buildFrame(p, m, now, 'projector');
  // The show's 11 items, then the moment's, each with its surface's cut-outs and the moment's opacity.
  assert.equal(f.items.length, 11 + ov.list.length);
  const added = f.items.slice(11);
  assert.deepEqual(added.map((it) => [it.surf.id, it.opacity, it.content.id]),
    ov.list.map((e) => [e.surf.id, e.op, e.content.id]));
  assert.deepEqual(added.find((it) => it.surf.id === 'sf0').cutPolys.map((s) => s.id), ['sf3', 'sf4', 'sf6'],
    'the wall keeps its windows and door cut out');
  for (const it of added) assert.deepEqual(it.cutPolys, F.cutPolysFor(p, it.surf), it.surf.id);
  assert.ok(Math.abs(f.output.brightness - ov.dim) < 1e-12, 'the moment dims the frame');
  assert.equal(F.buildFrame(p, Object.assign({}, m, { blackout: true }), now, 'projector').items.length, 0,
    'nothing during a blackout');
  const ended = live({ moment: { id: 'lightning', t0: now - 60000, seed: 3 } });
  assert.equal(F.buildFrame(p, ended, now, 'projector').items.length, 11, 'a moment that is over adds nothing');
});

test('sound: spectrum across the house, beat punch, level and the schedule fade', () => {
  const p = house();
  const now = T + 5000;
  p.audio.spectrum = true; p.audio.gain = 0.8;
  const base = F.buildFrame(p, live(), now, 'projector').items.map((it) => it.opacity);
  let f = F.buildFrame(p, live({ bands: [0, 0, 0] }), now, 'projector');
  near(f.items.map((it) => it.opacity), base.map((o) => o * 0.35), 1e-12, 'silence shows 35 %');
  // Bass only: the leftmost item (the lawn spans 0..1, the tree sits at x = 0.1) gets the full boost.
  f = F.buildFrame(p, live({ bands: [1, 0, 0] }), now, 'projector');
  const tree = f.items.find((it) => it.surf.id === 'sf7');
  assert.ok(Math.abs(tree.opacity - (0.35 + 0.9 * Math.min(1.5, 0.6 + 0.8))) < 1e-12);
  const garage = f.items.find((it) => it.surf.id === 'sf1'); // right of centre: no bass
  assert.ok(Math.abs(garage.opacity - 0.35) < 1e-12);
  assert.deepEqual(F.buildFrame(p, live({ bands: [0, 0, 0] }), now, 'scene').items.map((it) => it.opacity), base);

  p.audio.spectrum = false;
  p.audio.beat = true;
  f = F.buildFrame(p, live({ beatT: now - 170 }), now, 'projector');
  assert.ok(Math.abs(f.output.brightness - (1 + 0.9 * 0.8 * Math.exp(-1))) < 1e-12);
  p.audio.gain = 0.1;
  f = F.buildFrame(p, live({ beatT: now }), now, 'scene');
  assert.ok(Math.abs(f.output.brightness - (1 + 0.9 * 0.3)) < 1e-12, 'gain floor of 0.3 for the punch');
  assert.equal(F.buildFrame(p, live({ beatT: 0 }), now, 'scene').output.brightness, 1, 'no beat known');

  p.audio.beat = false;
  p.audio.reactive = true; p.audio.gain = 0.5;
  assert.equal(F.buildFrame(p, live({ audio: 0.6 }), now, 'scene').output.brightness, 1.3);
  // Inside the first minutes of a schedule window the sound factor is faded.
  const d = new Date(now - 5 * 60000);
  Object.assign(p.schedule, { enabled: true, start: 'time', fadeMin: 10, end: '23:59',
    startTime: `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}` });
  const fade = SCH.scheduleFade(p, now);
  assert.ok(fade > 0 && fade < 1);
  assert.ok(Math.abs(F.buildFrame(p, live({ audio: 0.6 }), now, 'projector').output.brightness - 1.3 * fade) < 1e-12);
  assert.equal(F.buildFrame(p, live({ audio: 0.6, noSched: true }), now, 'projector').output.brightness, 1.3);
});

test('cut-outs: overlapping window-like surfaces, strict overlap, hidden screens', () => {
  const p = P.newProject('cuts');
  const S = (id, cls, poly, extra) => Object.assign({ id, cls, poly, quad: M.quadOf(poly) }, extra);
  p.surfaces = [
    S('wall', 'wall', rect(0, 0, 0.5, 0.5), { cutouts: true }),
    S('win', 'window', rect(0.1, 0.1, 0.2, 0.2)),
    S('touch', 'door', rect(0.5, 0.1, 0.6, 0.2)), // shares the wall's right edge only
    S('tree', 'tree', rect(0.2, 0.2, 0.3, 0.3)), // not a cut-out class
    S('tv', 'screen', rect(0.3, 0.3, 0.4, 0.4), { visible: false }),
    S('hiddenWin', 'window', rect(0.3, 0.1, 0.4, 0.2), { visible: false }),
    S('plain', 'wall', rect(0, 0, 1, 1)),
  ];
  assert.deepEqual(F.cutPolysFor(p, p.surfaces[0]).map((s) => s.id), ['win', 'tv']);
  assert.deepEqual(F.cutPolysFor(p, p.surfaces[6]), [], 'no cut-outs without the flag');
  const f = F.buildFrame(p, live(), T, 'scene');
  assert.equal(f.items.length, 0, 'no looks assigned');
});

test('sceneH: camera fits, local fits, per-surface calibration, cache invalidation', () => {
  const p = house();
  const wall = byId(p, 'sf0'), win = byId(p, 'sf3');
  assert.deepEqual(Array.from(F.sceneH(p, wall)), M.I(), 'identity mode');
  p.map.mode = 'camera';
  const grid = [];
  for (let i = 0; i <= 6; i++) for (let j = 0; j <= 6; j++) grid.push([i / 6, j / 6]);
  p.map.pairs = grid.map((c) => ({ c, p: applyH(H0, c[0], c[1]) }));
  p.map.local = false;
  F.bumpMap();
  const g = F.sceneH(p, wall);
  near(Array.from(g), H0, 1e-7);
  assert.equal(F.sceneH(p, win), g, 'one global fit serves every surface');
  assert.throws(() => { g[0] = 5; }, 'cached matrices are frozen');

  // Local fits: a bent wall, left half on one plane, right half on another.
  const H2 = [0.8, 0.05, 0.12, 0.02, 1.05, -0.03, -0.1, 0.05, 1];
  p.map.pairs = grid.map((c) => ({ c, p: applyH(c[0] < 0.5 ? H0 : H2, c[0], c[1]) }));
  p.map.local = true; p.map.sigma = 0.1;
  F.bumpMap();
  const left = F.sceneH(p, win), right = F.sceneH(p, byId(p, 'sf4'));
  const errAt = (H, Ht, x, y) => Math.hypot(...[0, 1].map((k) => applyH(H, x, y)[k] - applyH(Ht, x, y)[k]));
  assert.ok(errAt(left, H0, 0.32, 0.58) < errAt(right, H0, 0.32, 0.58));
  assert.ok(errAt(right, H2, 0.66, 0.58) < errAt(left, H2, 0.66, 0.58));
  assert.equal(F.sceneH(p, win), left, 'cached while nothing changes');
  P.touch(win);
  assert.notEqual(F.sceneH(p, win), left, 'a new surface revision gives a fresh mapping');
  const before = F.sceneH(p, win);
  p.map.sigma = 0.3;
  assert.notEqual(F.sceneH(p, win), before, 'a new sigma gives a fresh mapping');

  // The surface's own calibration wins when it has at least 5 pairs.
  const Hs = [1, 0, 0.2, 0, 1, 0.1, 0, 0, 1];
  win.cal = { pairs: [0, 6, 42, 48, 24].map((i) => grid[i]).map((c) => ({ c, p: applyH(Hs, c[0], c[1]) })), t: 1 };
  near(Array.from(F.sceneH(p, win)), Hs, 1e-7);
  win.cal.pairs.pop();
  assert.notDeepEqual(Array.from(F.sceneH(p, win)), Hs, 'four own pairs are not enough');

  // Pairs that cannot be fitted give the identity, also from the cache.
  p.map.local = false;
  p.map.pairs = [0, 1, 2, 3, 4].map(() => ({ c: [0.5, NaN], p: [0.5, 0.5] }));
  F.bumpMap();
  assert.deepEqual(Array.from(F.sceneH(p, wall)), M.I());
  assert.deepEqual(Array.from(F.sceneH(p, wall)), M.I());
  const r = F.mapRev;
  F.bumpMap();
  assert.equal(F.mapRev, r + 1);
});

test('contentFor is keyed safely and refuses looks that are not media', () => {
  const p = house();
  const s = byId(p, 'sf0');
  const sc = { assign: { sf0: { type: 'media', src: { kind: 'image', url: '/api/quit' } } } };
  // Without a page the page link writes its lines to Node's console.
  const say = console.log;
  const lines = [];
  console.log = (l) => lines.push(l);
  try {
    assert.equal(F.contentFor(p, sc, s), null);
    assert.equal(F.contentFor(p, sc, s), null);
  } finally { console.log = say; }
  assert.equal(lines.length, 1, 'reported once');
  assert.match(lines[0], /^WARN /);
  const ok = { type: 'media', src: { kind: 'video', url: '/media/clip%201.mp4' } };
  assert.equal(F.contentFor(p, { assign: { sf0: ok } }, s), ok);
  for (const id of ['constructor', 'toString', '__proto__', 'hasOwnProperty']) {
    assert.equal(F.contentFor(p, { assign: {} }, Object.assign({}, s, { id })), null, id);
  }
});
