// Per-look cost benchmark: draws each catalogue look on one surface covering a 1920 x 1080 output and prints its
// frame time as a ratio to a solid-colour surface drawn the same way in the same run, costliest first, with the
// three costliest marked; then a 50-surface show frame (the layout of bench/render.js) as a ratio to one
// full-screen solid surface.
// Chromium here renders WebGL2 in software (SwiftShader) and the machine is shared, so only the ratios mean
// anything. Each round measures every look in turn: warm-up frames, then several pairs of frames (solid colour, then
// the look at the same time), each finished by a one-pixel read-back; a look's figure is the median over all its
// pairs of look time / solid time, so a change in the machine's load between looks does not tilt the table.
//   node bench/looks.js [rounds, default 3] [frame pairs per look and round, default 5] [output size, default 1920x1080]
'use strict';
const { startServer, launch, openFixture } = require('../tests/browser/pages.js');

const ROUNDS = Math.max(1, Number(process.argv[2]) || 3);
const FRAMES = Math.max(1, Number(process.argv[3]) || 5);
const SIZE = /^(\d+)x(\d+)$/.exec(process.argv[4] || '') || [null, '1920', '1080'];
const [W, H] = [Number(SIZE[1]), Number(SIZE[2])];
const LIMIT = 4;   // a look above this many solid frames is worth making cheaper

const median = (a) => {
  const s = a.slice().sort((x, y) => x - y);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function main() {
  const server = await startServer();
  const browser = await launch();
  try {
    const page = await openFixture(browser, server.base, 'render.html');
    await page.evaluate(([W, H]) => {
      const G = self.Glimmerkin;
      R.resize(W, H);
      R.sceneAspect = 16 / 9;
      const full = rectSurface('full', 0, 0, 1, 1);
      // Fifty slightly tilted, feathered surfaces cycling through the catalogue, as in the renderer benchmark.
      const n = 50, cols = Math.ceil(Math.sqrt(n * 16 / 9)), rows = Math.ceil(n / cols);
      const many = [];
      for (let i = 0; i < n; i++) {
        const cx = (i % cols) / cols, cy = Math.floor(i / cols) / rows, w = 1 / cols, h = 1 / rows;
        const poly = [[cx + 0.1 * w, cy + 0.12 * h], [cx + 0.9 * w, cy + 0.08 * h], [cx + 0.92 * w, cy + 0.9 * h], [cx + 0.08 * w, cy + 0.88 * h]];
        many.push({ id: 'b' + i, name: 'b' + i, cls: 'wall', poly, quad: poly, rev: 1, feather: 2 });
      }
      const looks = G.fx.CATALOG.map((e) => e.id);
      // Some motion, so the reactive looks do their full work. Times stay clear of the shader clock's rebase.
      const extra = (t) => ({ time: t, motion: [0.4, 0.55, 0.7], output: { brightness: 1, gamma: 1, edge: [0, 0, 0, 0] } });
      window.benchFrame = (what, t) => (what === '50 surfaces'
        ? frameOf(many.map((s, i) => ({ surf: s, content: { type: 'fx', id: looks[i % looks.length] } })), extra(t))
        : frameOf([{ surf: full, content: { type: 'fx', id: what } }], extra(t)));
      const px = new Uint8Array(4);
      const once = (what, t) => {
        const t0 = performance.now();
        R.draw(benchFrame(what, t));
        R.gl.readPixels(0, 0, 1, 1, R.gl.RGBA, R.gl.UNSIGNED_BYTE, px);
        return performance.now() - t0;
      };
      // Warm-up frames (the first builds the look's program), then pairs of frames, solid colour and the look, each
      // finished by a read-back; answers the look's time and its ratio to the solid frame next to it, per pair.
      window.benchPairs = (what, frames) => {
        once('fx:solid', 100);
        once(what, 100);
        once(what, 100.5);
        const out = [];
        for (let k = 0; k < frames; k++) {
          const t = 101.3 + 0.37 * k;
          const solid = once('fx:solid', t);
          const ms = once(what, t);
          out.push({ ms, ratio: ms / solid, solid });
        }
        return out;
      };
    }, [W, H]);
    const ids = await page.evaluate(() => self.Glimmerkin.fx.CATALOG.map((e) => e.id));
    const ratios = new Map(ids.concat('50 surfaces').map((id) => [id, []]));
    const times = new Map(ids.concat('50 surfaces').map((id) => [id, []]));
    const solidMs = [];
    for (let r = 0; r < ROUNDS; r++) {
      // Each round starts at another look, so a slow spell of the shared machine does not always hit the same ones.
      const order = ids.slice(r * 7 % ids.length).concat(ids.slice(0, r * 7 % ids.length), '50 surfaces');
      const solid = [];
      for (const id of order) {
        for (const p of await page.evaluate(([id, f]) => benchPairs(id, f), [id, FRAMES])) {
          ratios.get(id).push(p.ratio);
          times.get(id).push(p.ms);
          solid.push(p.solid);
        }
      }
      solidMs.push(median(solid));
      process.stderr.write(`round ${r + 1}/${ROUNDS}: solid ${median(solid).toFixed(1)} ms\n`);
    }
    const manyRatios = ratios.get('50 surfaces');
    const rows = ids.map((id) => ({ id, ratio: median(ratios.get(id)), ms: median(times.get(id)) }))
      .sort((a, b) => b.ratio - a.ratio);
    console.log(`${W} x ${H}, one full-screen surface; solid colour ${median(solidMs).toFixed(1)} ms a frame here ` +
      `(${ROUNDS} rounds x ${FRAMES} frames, medians)`);
    console.log('    look                 x solid   ms here');
    rows.forEach((row, i) => {
      const mark = i < 3 ? '***' : '   ';
      const over = row.ratio > LIMIT ? `  above ${LIMIT}x` : '';
      console.log(`${mark} ${row.id.padEnd(20)} ${row.ratio.toFixed(2).padStart(7)} ${row.ms.toFixed(0).padStart(9)}${over}`);
    });
    console.log(`50-surface frame / one full-screen solid surface: ${median(manyRatios).toFixed(2)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => { console.error(e.message); process.exit(1); });
