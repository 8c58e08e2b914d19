// Dot calibration against the simulated camera (tests/sim/camera-sim.js): accuracy against the simulator's ground
// truth, the failure paths that must leave the project's mapping alone, and the lights and disturbances the run
// has to see through.
import test from 'node:test';
import assert from 'node:assert/strict';
import Sim from '../sim/camera-sim.js';
import * as C from '../../web/control/calibrate/calib.js';

const PROJ = [1920, 1080];

function seeded(seed) {
  let s = seed;
  return () => (s = (s * 16807) % 2147483647) / 2147483647;
}

// Runs a calibration against `sim`; `onPattern` may disturb the room as each pattern is drawn.
async function calibrate(sim, opts = {}, onPattern) {
  const lines = [];
  const pattern = async (p) => {
    if (onPattern) onPattern(p);
    sim.show(p);
  };
  const res = await C.run(sim.rig, pattern, PROJ, null, Object.assign({
    multi: true, sleep: async () => {}, log: (l) => lines.push(l), rand: seeded(7),
  }, opts));
  return { res, lines };
}

const ALL = C.GRID.concat(C.EDGE, C.CHECK);
const same = (a, b) => Math.abs(a[0] - b[0]) < 1e-9 && Math.abs(a[1] - b[1]) < 1e-9;

test('a clean room calibrates to under 1 projector pixel RMS against the ground truth at 1920 x 1080', async () => {
  const sim = Sim.create({ k1: 0.005 });
  const { res, lines } = await calibrate(sim);
  assert.equal(res.ok, true, res.reason);
  const truth = Sim.truthError(sim, res.H, ALL);
  assert.ok(truth.rms < 1, 'rms ' + truth.rms);
  assert.equal(res.pairs.length, 27);
  assert.ok(res.held && res.held.n === 7 && res.held.rms < 1);
  assert.ok(lines.some((l) => /^Calibration OK: 27\/27 inliers, rms \d+\.\d\d px, worst dot #\d+ /.test(l)));
  assert.ok(lines.includes('Calibration measures dots at 1280 px wide'));
  assert.equal(sim.rig.aw, 640, 'the analysis width is restored');
});

test('failed and stopped runs leave the project mapping exactly as it was', async (t) => {
  const before = { mode: 'manual', manual: [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9]], pairs: [{ c: [0.2, 0.2],
    p: [0.3, 0.3] }], local: true, sigma: 0.3, rms: 2.5, projRes: [1920, 1080], calRes: [1920, 1080] };
  const cases = [
    { name: '5 of 12 dots visible', sim: { camW: 960, camH: 540, hidden: C.GRID.slice(5) }, opts: { multi: false },
      reason: 'The camera only saw 5 of 12 calibration dots. Make the room darker, point the camera so it sees the ' +
        'lit area, and make sure the projector is on.' },
    { name: 'STOP pressed during the dots', sim: { camW: 960, camH: 540 }, opts: { multi: false }, stopAfter: 9,
      error: 'Stopped by you' },
    { name: 'the projector stops answering', sim: { camW: 960, camH: 540 }, opts: { multi: true }, stopAfter: 30,
      error: 'The projector window did not respond. Is it open?' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const sim = Sim.create(c.sim);
      const project = { map: JSON.parse(JSON.stringify(before)) };
      let n = 0;
      const pattern = async (p) => {
        if (c.stopAfter && ++n > c.stopAfter) throw new Error(c.error);
        sim.show(p);
      };
      const run = C.calibrate(project, sim.rig, pattern, PROJ, null,
        Object.assign({ sleep: async () => {}, log: () => {}, rand: seeded(3) }, c.opts));
      if (c.error) await assert.rejects(run, { message: c.error });
      else {
        const res = await run;
        assert.equal(res.ok, false);
        assert.equal(res.reason, c.reason);
      }
      assert.deepEqual(project.map, before);
    });
  }
});

test('a flickering porch light brighter than the dots is rejected from the mapping', async () => {
  const porch = { x: 0.08, y: 0.5, r: 0.02, amp: 250, flicker: 0.5 };
  // The dots on the far side are dim, so the porch light's flicker outshines them.
  const sim = Sim.create({ camW: 960, camH: 540, k1: 0.005, porch, dim: (x) => (x > 0.6 ? 0.35 : 1) });
  const { res, lines } = await calibrate(sim);
  assert.equal(res.ok, true, res.reason);
  // Where the light outshone a dot, the dot was retried or, once the fit knew better, re-measured.
  for (const q of res.pairs) {
    assert.ok(Math.hypot(q.c[0] - porch.x, q.c[1] - porch.y) > 0.05, 'dot #' + q.i + ' was put on the porch light');
  }
  assert.ok(lines.some((l) => /^Calibration dot \d+: (recovered on retry|not seen|re-measured)/.test(l)),
    lines.join('\n'));
  assert.ok(Sim.truthError(sim, res.H, ALL).rms < 2);
});

test('a dot disturbed while it was measured is re-measured at its expected place', async () => {
  const sim = Sim.create({ camW: 960, camH: 540, k1: 0.005 });
  let first = true;
  // Someone walks in front of dot 5 with a torch the first time it shows: the camera sees the torch instead.
  const disturb = (p) => {
    if (p && p.kind === 'dots' && same(p.pts[0], C.GRID[4]) && first) {
      first = false;
      sim.state.blocked = C.GRID[4];
      sim.state.extra = { x: 0.5, y: 0.95, r: 0.012, amp: 140 };
    } else if (p && p.kind === 'black') {
      sim.state.blocked = null;
      sim.state.extra = null;
    }
  };
  const { res, lines } = await calibrate(sim, {}, disturb);
  assert.equal(res.ok, true, res.reason);
  assert.ok(lines.some((l) => /^Calibration dot 5: re-measured \(0\.5\d\d,0\.9\d\d\) -> /.test(l)), lines.join('\n'));
  const five = res.pairs.find((q) => q.i === 5);
  assert.ok(five, 'dot 5 is back among the inliers');
  const truth = sim.camOf(C.GRID[4]);
  assert.ok(Math.hypot(five.c[0] - truth[0], five.c[1] - truth[1]) < 0.003);
  assert.ok(Sim.truthError(sim, res.H, ALL).rms < 1.5);
});

test('the orientation self-test reports a mirrored camera', async (t) => {
  for (const mirror of [false, true]) {
    await t.test(mirror ? 'mirrored' : 'straight', async () => {
      const sim = Sim.create({ camW: 960, camH: 540, mirror });
      const { res } = await calibrate(sim, { multi: false });
      assert.equal(res.ok, true, res.reason);
      const o = C.orientation(res.pairs);
      assert.equal(o.mirrored, mirror);
      assert.match(o.line, mirror
        ? /^Orientation self-test: camera sees the projector MIRRORED, rotated -?\d+ deg\. The app compensates/
        : /^Orientation self-test: camera sees the projector not mirrored, rotated -?\d+ deg\. Looks normal\.$/);
    });
  }
});

test('findBlob guards: faint, ambiguous, too small, and the search window', () => {
  const frame = (spots) => {
    const w = 640, h = 360, g = new Float32Array(w * h);
    for (const [x, y, r, v] of spots) {
      for (let yy = y - r; yy <= y + r; yy++) for (let xx = x - r; xx <= x + r; xx++) g[yy * w + xx] = v;
    }
    return { g, w, h };
  };
  const cases = [
    { name: 'a clear dot', spots: [[320, 180, 4, 100]], found: [320.5 / 640, 180.5 / 360] },
    { name: 'too faint', spots: [[320, 180, 4, 12]], why: 'too faint' },
    { name: 'a second light nearly as bright', spots: [[320, 180, 4, 100], [40, 40, 3, 90]], why: 'ambiguous' },
    { name: 'a single bright pixel pair', spots: [[320, 180, 0, 100], [321, 180, 0, 100]], why: 'too small' },
    { name: 'expected place keeps the other light out', spots: [[320, 180, 4, 80], [40, 40, 3, 100]],
      expect: [0.5, 0.5], radius: 0.05, found: [320.5 / 640, 180.5 / 360] },
  ];
  for (const c of cases) {
    const b = C.findBlob(frame(c.spots), c.expect || null, c.radius, null);
    if (c.why) assert.equal(b.why, c.why, c.name);
    else {
      assert.ok(Math.abs(b.x - c.found[0]) < 1e-6 && Math.abs(b.y - c.found[1]) < 1e-6, c.name);
      assert.equal(b.area, 81, c.name);
    }
  }
});

test('errors are measured in projector pixels per axis', () => {
  const I = [1, 0, 0, 0, 1, 0, 0, 0, 1];
  assert.equal(C.errPx(I, [0.5, 0.51], [0.5, 0.5], PROJ).toFixed(3), '10.800');
  assert.equal(C.errPx(I, [0.51, 0.5], [0.5, 0.5], PROJ).toFixed(3), '19.200');
});

test('grids', () => {
  assert.equal(C.GRID.length, 12);
  assert.deepEqual(C.GRID[5].map((v) => +v.toFixed(3)), [0.373, 0.5]);
  const fine = C.makeGrid(5, 4);
  assert.equal(fine.length, 20);
  assert.deepEqual(fine[0], [0.1, 0.14]);
  assert.deepEqual(fine[19].map((v) => +v.toFixed(3)), [0.9, 0.86]);
});

test('a dot landing on a bump in the wall is left out of the fit and listed as out', async () => {
  const bump = { x: C.GRID[5][0], y: C.GRID[5][1], r: 0.05, dx: 0.04, dy: 0.02 };
  const sim = Sim.create({ camW: 960, camH: 540, k1: 0.005, bump });
  const { res, lines } = await calibrate(sim);
  assert.equal(res.ok, true, res.reason);
  assert.ok(!res.pairs.some((q) => q.i === 6), 'dot 6 is not used');
  assert.equal(res.residuals.find((r) => r.i === 6).used, false);
  assert.match(lines.find((l) => l.startsWith('Calibration OK:')), / #6=\d+\.\d\(out\)/);
  const flat = ALL.filter((p) => Math.hypot(p[0] - bump.x, p[1] - bump.y) > 0.15);
  assert.ok(Sim.truthError(sim, res.H, flat).rms < 1);
});

test('the residual picture draws every found dot, coloured by error, with the held-out check dots marked', async () => {
  const sim = Sim.create({ camW: 960, camH: 540, k1: 0.005 });
  const { res } = await calibrate(sim);
  assert.equal(res.ok, true, res.reason);
  const calls = [];
  const ctx = new Proxy({}, {
    get: (o, k) => (k in o ? o[k] : (...a) => calls.push([k, ...a])),
    set: (o, k, v) => { calls.push(['set ' + String(k), v]); return true; },
  });
  C.drawResiduals(ctx, 480, 270, res, res.H);
  const labels = calls.filter((c) => c[0] === 'fillText').map((c) => c[1]);
  assert.equal(labels.filter((t) => /^#\d+/.test(t)).length, res.found.length);
  assert.deepEqual(labels.filter((t) => / check/.test(t)).map((t) => +t.slice(1).split(' ')[0]).sort((a, b) => a - b),
    [21, 22, 23, 24, 25, 26, 27]);
  assert.ok(calls.some((c) => c[0] === 'setLineDash' && c[1].length), 'check dots are ringed with a dashed line');
  assert.ok(calls.some((c) => c[0] === 'set strokeStyle' && c[1] === '#3c3'), 'small errors are green');
  assert.match(labels[labels.length - 1], /^Arrows: expected \u2192 seen, \d+\.\d\u00d7 longer\./);
});

test('a disturbed dot that stays hidden is dropped when re-checked', async () => {
  const sim = Sim.create({ camW: 960, camH: 540, k1: 0.005 });
  let first = true;
  // The torch shows once; whoever holds it keeps standing in front of dot 5.
  const disturb = (p) => {
    sim.state.blocked = C.GRID[4];
    if (p && p.kind === 'dots' && same(p.pts[0], C.GRID[4]) && first) {
      first = false;
      sim.state.extra = { x: 0.5, y: 0.95, r: 0.012, amp: 140 };
    } else if (p && p.kind === 'black') sim.state.extra = null;
  };
  const { res, lines } = await calibrate(sim, {}, disturb);
  assert.equal(res.ok, true, res.reason);
  assert.ok(lines.includes('Calibration dot 5: not found near its expected place, dropped'), lines.join('\n'));
  assert.ok(!res.found.some((q) => q.i === 5));
  assert.ok(Sim.truthError(sim, res.H, ALL).rms < 1.5);
});
