'use strict';
// Calibration accuracy and speed against the simulated camera: a room at 1920 x 1080 with mild lens distortion
// (and, as a second row, a porch light and a passer-by's torch), the full run (robust fit, re-measuring, check
// dots) next to a plain least-squares fit over every dot the first passes saw, on the same frames.
// The wall time is this machine's, simulator rendering included, with the settle waits skipped; the last column
// is what the same run would take on a real camera at 30 frames per second.
// Run: node bench/calib.js
const Sim = require('../tests/sim/camera-sim.js');

let C = null;     // control/calibrate/calib.js, an ES module (imported below)
let ALL = null;
const PROJ = [1920, 1080];

function seeded(seed) {
  let s = seed;
  return () => (s = (s * 16807) % 2147483647) / 2147483647;
}

async function room(name, simOpts, disturb, pts) {
  const sim = Sim.create(simOpts);
  const pattern = async (p) => { if (disturb) disturb(sim, p); sim.show(p); };
  const t0 = process.hrtime.bigint();
  let waited = 0;
  const res = await C.run(sim.rig, pattern, PROJ, null, { multi: true, sleep: async (ms) => { waited += ms; }, log: () => {},
    rand: seeded(11) });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (!res.ok) { console.log(name + ': calibration failed: ' + res.reason); return; }
  const full = Sim.truthError(sim, res.H, pts || ALL);
  // The plain fit takes every dot as first found (before re-measuring), the way a fit without checks would.
  const plain = C.plainResult(res.firstFound, PROJ);
  const pl = plain ? Sim.truthError(sim, plain.H, pts || ALL) : { rms: NaN, worst: NaN };
  const f = (v) => v.toFixed(2).padStart(8);
  // On a real 30 fps camera the run takes its settle waits plus one frame time per frame it waits for or averages.
  const real = (waited + sim.state.frame * 1000 / 30) / 1000;
  console.log(name.padEnd(36) + f(full.rms) + f(full.worst) + f(pl.rms) + f(pl.worst) + (ms / 1000).toFixed(1).padStart(9) +
    ' s' + real.toFixed(0).padStart(9) + ' s');
}

(async () => {
  C = await import('../web/control/calibrate/calib.js');
  ALL = C.GRID.concat(C.EDGE, C.CHECK);
  console.log('Error against ground truth over all 27 dots (*: the flat wall only), projector pixels at 1920 x 1080');
  console.log(''.padEnd(36) + ' RANSAC+re-measure  plain least squares  wall time  on a camera');
  console.log('room'.padEnd(36) + '     rms   worst     rms   worst  (simulated)  (settle + frames)');
  await room('clean, mild distortion (k1 0.02)', { k1: 0.02 });
  await room('clean, slight distortion (k1 0.005)', { k1: 0.005 });
  // With a bump, the error is taken over the flat wall (dots farther than 0.15 from it): what the bump does to the
  // mapping everywhere else.
  const bump = { x: C.GRID[5][0], y: C.GRID[5][1], r: 0.05, dx: 0.04, dy: 0.02 };
  await room('bump in the wall under dot 6 (*)', { k1: 0.02, bump }, null,
    ALL.filter((p) => Math.hypot(p[0] - bump.x, p[1] - bump.y) > 0.15));
  let first = true;
  await room('porch light + torch on dot 5', { k1: 0.02, porch: { x: 0.08, y: 0.5, r: 0.02, amp: 250, flicker: 0.5 },
    dim: (x) => (x > 0.6 ? 0.35 : 1) }, (sim, p) => {
    if (p && p.kind === 'dots' && Math.abs(p.pts[0][0] - C.GRID[4][0]) < 1e-9 && Math.abs(p.pts[0][1] - C.GRID[4][1]) < 1e-9 && first) {
      first = false;
      sim.state.blocked = C.GRID[4];
      sim.state.extra = { x: 0.5, y: 0.95, r: 0.012, amp: 140 };
    } else if (p && p.kind === 'black') { sim.state.blocked = null; sim.state.extra = null; }
  });
})();
