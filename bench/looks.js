// Per-look cost benchmark: draws each catalogue look on one surface covering a 1920 x 1080 output and prints its
// frame time as a ratio to a solid-colour surface drawn the same way in the same run, costliest first, with the
// three costliest marked; then a 50-surface show frame (the layout of bench/render.js) as a ratio to one
// full-screen solid surface.
// Chromium here renders WebGL2 in software (SwiftShader) and the machine is shared, so only the ratios mean
// anything. Each round measures every look (and solid colour) in turn: a warm-up frame, then several frames, each
// finished by a one-pixel read-back; a look's figure per round is the median of its frames divided by the median
// of the solid frames of that round, and the printed figure is the median over rounds.
//   node bench/looks.js [rounds, default 3] [frames per look and round, default 5]
'use strict';
const { startServer, launch, openFixture } = require('../tests/browser/pages.js');

const ROUNDS = Math.max(1, Number(process.argv[2]) || 3);
const FRAMES = Math.max(1, Number(process.argv[3]) || 5);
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
    await page.evaluate(() => {
      const G = self.Glimmerkin;
      R.resize(1920, 1080);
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
      window.benchTime = (what, frames) => {
        const gl = R.gl;
        R.draw(benchFrame(what, 100));
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
        const times = [];
        for (let k = 0; k < frames; k++) {
          const t0 = performance.now();
          R.draw(benchFrame(what, 101.3 + 0.37 * k));
          gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
          times.push(performance.now() - t0);
        }
        return times;
      };
    });
    const ids = await page.evaluate(() => self.Glimmerkin.fx.CATALOG.map((e) => e.id));
    const ratios = new Map(ids.map((id) => [id, []]));
    const manyRatios = [];
    const solidMs = [];
    for (let r = 0; r < ROUNDS; r++) {
      // Solid colour is measured between every few looks, so a change in the machine's load hits both sides.
      const solid = [];
      const got = new Map();
      const order = ids.slice(r * 7 % ids.length).concat(ids.slice(0, r * 7 % ids.length));
      for (let i = 0; i < order.length; i++) {
        if (i % 6 === 0) solid.push(...await page.evaluate(([f]) => benchTime('fx:solid', f), [FRAMES]));
        got.set(order[i], median(await page.evaluate(([id, f]) => benchTime(id, f), [order[i], FRAMES])));
      }
      const many = median(await page.evaluate(([f]) => benchTime('50 surfaces', f), [FRAMES]));
      solid.push(...await page.evaluate(([f]) => benchTime('fx:solid', f), [FRAMES]));
      const base = median(solid);
      solidMs.push(base);
      for (const [id, ms] of got) ratios.get(id).push(ms / base);
      manyRatios.push(many / base);
      process.stderr.write(`round ${r + 1}/${ROUNDS}: solid ${base.toFixed(1)} ms\n`);
    }
    const rows = ids.map((id) => ({ id, ratio: median(ratios.get(id)) })).sort((a, b) => b.ratio - a.ratio);
    console.log(`1920 x 1080, one full-screen surface; solid colour ${median(solidMs).toFixed(1)} ms a frame here ` +
      `(${ROUNDS} rounds x ${FRAMES} frames, medians)`);
    console.log('    look                 x solid');
    rows.forEach((row, i) => {
      const mark = i < 3 ? '***' : '   ';
      const over = row.ratio > LIMIT ? `  above ${LIMIT}x` : '';
      console.log(`${mark} ${row.id.padEnd(20)} ${row.ratio.toFixed(2).padStart(7)}${over}`);
    });
    console.log(`50-surface frame / one full-screen solid surface: ${median(manyRatios).toFixed(2)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => { console.error(e.message); process.exit(1); });
