// Motion sensing on pairs of 64 × 48 camera frames, and what counts as the show's own light.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as MO from '../../web/control/show/motion-sense.js';
import * as P from '../../web/projection/project.js';

const W = 64, H = 48;

// A textured house front (values 40..180, so a brightness shift of ±40 never clips) with an optional square blob
// of `size` pixels at (bx, by), `contrast` grey levels brighter than what it covers; `shift` brightens everything.
function frame({ bx, by, size = 8, contrast = 60, shift = 0, half = 0 } = {}) {
  const px = new Uint8ClampedArray(W * H * 4);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      let v = 40 + ((x * 7 + y * 13) % 17) * 5 + (x > 20 && x < 44 && y > 10 && y < 30 ? 40 : 0);
      if (bx != null && x >= bx && x < bx + size && y >= by && y < by + size) v += contrast;
      if (half && x < W / 2) v += half;
      v += shift;
      const i = 4 * (y * W + x);
      px[i] = px[i + 1] = px[i + 2] = v;
      px[i + 3] = 255;
    }
  }
  return MO.greyOf(px);
}

function run(frames, sens) {
  const d = MO.detector();
  return frames.map((f) => d.step(f, sens));
}

test('the frame mean is removed', () => {
  const g = frame();
  const mean = g.reduce((a, b) => a + b, 0) / g.length;
  assert.ok(Math.abs(mean) < 1e-3);
});

test('motion needs three hits in a row; brightness changes of the whole picture are not motion', () => {
  const walk = [10, 16, 22, 28, 34].map((x) => frame({ bx: x, by: 20 }));
  const r = run(walk, 0.5);
  assert.deepEqual(r.map((x) => x.hit), [false, true, true, true, true]);
  assert.deepEqual(r.map((x) => x.fire), [false, false, false, true, true], 'fires on the third hit and every one after');
  assert.ok(Math.abs(r[3].x - 27 / 64) < 0.08 && Math.abs(r[3].y - 24 / 48) < 0.05, 'centre of the changed pixels');
  assert.ok(r[3].level > 0 && r[3].level <= 1);

  const cases = [
    ['brighter all over', [frame(), frame({ shift: 40 }), frame({ shift: -30 }), frame({ shift: 35 }), frame()]],
    ['a small blob', [3, 6, 9, 12, 15].map((x) => frame({ bx: x, by: 5, size: 3 }))],
    ['a faint blob', [10, 16, 22, 28].map((x) => frame({ bx: x, by: 20, contrast: 15 }))],
    ['half the picture lit up (a light, not a person)', [frame(), frame({ half: 60 }), frame(), frame({ half: 60 }), frame()]],
  ];
  for (const [what, frames] of cases) assert.ok(run(frames, 0.5).every((x) => !x.fire && !x.hit), what);

  // Full sensitivity sees what the default misses: threshold 8 levels, 0.4 % of the picture.
  assert.equal(run([10, 16, 22, 28].map((x) => frame({ bx: x, by: 20, contrast: 15 })), 1).at(-1).fire, true);
  assert.equal(run([3, 6, 9, 12].map((x) => frame({ bx: x, by: 5, size: 3, contrast: 60 })), 1).at(-1).fire, true);
});

test('a quiet frame between hits starts the count again', () => {
  const f = (x) => frame({ bx: x, by: 20 });
  const r = run([f(10), f(16), f(22), f(22), f(28), f(34), f(40)], 0.5);
  assert.deepEqual(r.map((x) => x.fire), [false, false, false, false, false, false, true]);
});

test('the show\'s own light: cuts, crossfades, moments, flashes and beat punches', () => {
  const p = P.newProject('t');
  p.scenes = [{ id: 'a', name: 'A', duration: 20, assign: {} }, { id: 'b', name: 'B', duration: 20, assign: {} }];
  p.playlist.crossfade = 1.5;
  const live = { playStart: 0, t0: 0, blackout: false, hold: null, moment: null };
  const at = (now, l, beatT) => MO.lightState(p, Object.assign({}, live, l), now, beatT || 0);
  assert.equal(at(5000).busy, false, 'a scene playing alone');
  assert.equal(at(20500).busy, true, 'a crossfade');
  assert.notEqual(at(5000).sig, at(25000).sig, 'a new scene');
  assert.notEqual(at(5000).sig, at(5000, { blackout: true }).sig, 'blackout');
  assert.equal(at(5000, { moment: { id: 'lightning', t0: 4000, seed: 1 } }).busy, true, 'a moment');
  assert.equal(at(5000, { identify: { id: 'x', until: 6000 } }).busy, true, 'a surface flash');
  p.audio.beat = true;
  assert.equal(at(5000, {}, 4800).busy, true, 'a beat punch');
  assert.equal(at(5000, {}, 4000).busy, false, 'long after the beat');
});

test('settings fall back to their defaults on bad input', () => {
  const cases = [['', 2, 60, 8, 8], ['abc', 2, 60, 8, 8], ['1', 2, 60, 8, 2], ['99', 2, 60, 8, 60], ['12.5', 2, 60, 8, 12.5],
    ['x', 3, 600, 20, 20], ['5000', 3, 600, 20, 600]];
  for (const [v, lo, hi, d, want] of cases) assert.equal(MO.numIn(v, lo, hi, d), want, JSON.stringify(v));
});
