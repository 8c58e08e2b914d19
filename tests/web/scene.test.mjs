import test from 'node:test';
import assert from 'node:assert/strict';

import * as P from '../../web/projection/project.js';
import * as F from '../../web/projection/frame.js';

const scene = (name, duration, extra) => Object.assign({ id: 'sc' + name, name, duration, assign: {} }, extra);
function project(scenes, playlist) {
  const p = P.newProject('t');
  p.scenes = scenes;
  Object.assign(p.playlist, playlist);
  return p;
}
// A compact view of sceneAt: [a, b, fade] with names.
function at(p, live, sec) {
  const r = F.sceneAt(p, Object.assign({ playStart: 1e6 }, live), 1e6 + sec * 1000);
  return [r.a && r.a.name, r.b && r.b.name, Math.round(r.fade * 1e9) / 1e9];
}

// The shuffle computed independently, in exact integer arithmetic.
function bigShuffle(list, cycle) {
  const M32 = 2n ** 32n;
  let st = (((BigInt(cycle) * 2654435761n + 12345n) % M32) + M32) % M32;
  const out = list.slice();
  for (let i = out.length - 1; i >= 1; i--) {
    st = (st * 1664525n + 1013904223n) % M32;
    const j = Number(st % BigInt(i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

test('playlist crossfades, short scenes and zero durations', () => {
  const two = project([scene('A', 20), scene('B', 20)], { crossfade: 1.5 });
  const cases = [
    [two, 0, ['A', 'B', 0]],
    [two, 0.75, ['A', 'B', 0.5]],
    [two, 1.5, ['A', null, 1]],
    [two, 10, ['A', null, 1]],
    [two, 20.75, ['B', 'A', 0.5]],
    [two, 40.75, ['A', 'B', 0.5]],
    [two, -5, ['A', 'B', 0]], // before playStart counts as its start
    // A 2 s scene with a 5 s crossfade uses a 1 s crossfade.
    [project([scene('A', 2), scene('B', 2)], { crossfade: 5 }), 2.5, ['B', 'A', 0.5]],
    [project([scene('A', 2), scene('B', 2)], { crossfade: 5 }), 3, ['B', null, 1]],
    // Duration 0 (and anything below 1) lasts 1 s.
    [project([scene('A', 0), scene('B', 10)], { crossfade: 0 }), 0.9, ['A', null, 1]],
    [project([scene('A', 0), scene('B', 10)], { crossfade: 0 }), 1.1, ['B', null, 1]],
    [project([scene('A', 0.2), scene('B', 10)], { crossfade: 0 }), 11.5, ['A', null, 1]],
  ];
  for (const [p, sec, want] of cases) assert.deepEqual(at(p, {}, sec), want, `t=${sec}`);
  const r = F.sceneAt(two, { playStart: 0 }, 20750);
  assert.equal(r.index, 1);
  assert.equal(r.scare, false);
});

test('scare, hold and single-scene rules', () => {
  const p = project([scene('A', 10), scene('S', 5, { scare: true }), scene('B', 10)], { crossfade: 0 });
  const now = 1e6 + 3000;
  const cases = [
    [{ scareIndex: 1, scareUntil: now + 1 }, 'S', true, 1],
    [{ scareIndex: 1, scareUntil: now }, 'A', false, 0], // ended
    [{ scareIndex: 7, scareUntil: now + 1 }, 'A', false, 0], // names no scene
    [{ hold: 2, pin: 2 }, 'B', false, 2],
    [{ hold: 99 }, 'B', false, 2], // clamped to the last scene
    [{ hold: 0, scareIndex: 1, scareUntil: now + 1 }, 'S', true, 1], // a scare beats a hold
  ];
  for (const [live, name, scare, index] of cases) {
    const r = F.sceneAt(p, Object.assign({ playStart: 1e6 }, live), now);
    assert.deepEqual([r.a.name, r.b, r.scare, r.index], [name, null, scare, index], JSON.stringify(live));
  }
  // Scare scenes are left out of the playlist: A (10 s) then B.
  assert.deepEqual(at(p, {}, 12), ['B', null, 1]);
  // Auto off: the playable scene at the index, clamped.
  p.playlist.auto = false;
  p.playlist.index = 1;
  assert.deepEqual(at(p, {}, 3), ['B', null, 1]);
  p.playlist.index = 9;
  assert.deepEqual(at(p, {}, 3), ['B', null, 1]);
  const empty = F.sceneAt(project([], {}), {}, 0);
  assert.deepEqual([empty.a, empty.b, empty.index], [null, null, -1]);
});

test('a playlist of only scare scenes plays them in turn', () => {
  const p = project([scene('X', 10, { scare: true }), scene('Y', 10, { scare: true })], { crossfade: 2 });
  assert.deepEqual(at(p, {}, 5), ['X', null, 1]);
  assert.deepEqual(at(p, {}, 11), ['Y', 'X', 0.5]);
  assert.equal(F.sceneAt(p, { playStart: 0 }, 15000).scare, false);
});

test('shuffle order matches exact 32-bit arithmetic for many cycles, also far from the start', () => {
  const names = ['A', 'B', 'C', 'D', 'E'];
  const p = project(names.map((n) => scene(n, 10)), { crossfade: 0, shuffle: true });
  const L = 50;
  // Cycle numbers above 2^22 make cycle x 2654435761 exceed 2^53, where plain double arithmetic goes wrong.
  for (const cycle of [0, 1, 2, 3, 4, 5, 17, 5_000_000, 42_000_000]) {
    const played = names.map((_, k) => at(p, {}, cycle * L + k * 10 + 5)[0]);
    assert.deepEqual(played, bigShuffle(names, cycle), `cycle ${cycle}`);
  }
  const orders = new Set([0, 1, 2, 3, 4, 5].map((c) => bigShuffle(names, c).join('')));
  assert.ok(orders.size > 3, 'orders differ between cycles');
  // With two playable scenes the listed order stays.
  const two = project([scene('A', 10), scene('B', 10), scene('S', 5, { scare: true })], { crossfade: 0, shuffle: true });
  for (let c = 0; c < 6; c++) assert.deepEqual([at(two, {}, c * 20 + 5)[0], at(two, {}, c * 20 + 15)[0]], ['A', 'B']);
});

test('with shuffle, each crossfade comes from the scene that really played before', () => {
  const names = ['A', 'B', 'C', 'D'];
  const p = project(names.map((n) => scene(n, 10)), { crossfade: 2, shuffle: true });
  for (let cycle = 1; cycle < 12; cycle++) {
    const order = bigShuffle(names, cycle), prev = bigShuffle(names, cycle - 1);
    assert.deepEqual(at(p, {}, cycle * 40 + 1), [order[0], prev[3], 0.5], `start of cycle ${cycle}`);
    assert.deepEqual(at(p, {}, cycle * 40 + 21), [order[2], order[1], 0.5], `inside cycle ${cycle}`);
    // What fades out at the start of the cycle is what played at the end of the previous one.
    assert.equal(at(p, {}, cycle * 40 - 1)[0], prev[3]);
  }
  // Both windows compute the same thing from the same inputs.
  const a = F.sceneAt(p, { playStart: 5 }, 123456789), b = F.sceneAt(JSON.parse(JSON.stringify(p)), { playStart: 5 }, 123456789);
  assert.deepEqual([a.a.id, a.b && a.b.id, a.fade], [b.a.id, b.b && b.b.id, b.fade]);
});
