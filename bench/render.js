// Renderer benchmark: draws 10, 30 and 50 surfaces at 1920 x 1080 in headless Chromium and prints draw calls per
// frame, mask and edge redraws once the frame is steady (should be 0), the frame time and the effect program's
// compile time. Chromium here renders WebGL2 in software (SwiftShader), so the times are relative figures for
// comparing versions on this machine, not what a graphics card does.
//   node bench/render.js [frames per size, default 6]
'use strict';
const { startServer, launch, openFixture } = require('../tests/browser/pages.js');

const FRAMES = Math.max(1, Number(process.argv[2]) || 6);

async function main() {
  const server = await startServer();
  const browser = await launch();
  try {
    const page = await openFixture(browser, server.base, 'render.html');
    const compile = await page.evaluate(() => {
      // A fresh renderer: building the program, then the first draw, where drivers may finish compiling.
      const c = document.createElement('canvas');
      c.width = 64; c.height = 64;
      const t0 = performance.now();
      const r = new self.Glimmerkin.Renderer(c, () => {});
      const built = performance.now() - t0;
      const s = rectSurface('s', 0, 0, 1, 1);
      r.draw(frameOf([{ surf: s, content: { type: 'fx', id: 'fx:fire' } }]));
      r.gl.readPixels(0, 0, 1, 1, r.gl.RGBA, r.gl.UNSIGNED_BYTE, new Uint8Array(4));
      return { built, firstUse: performance.now() - t0 };
    });
    console.log(`effect program: build ${compile.built.toFixed(0)} ms, build + first draw ${compile.firstUse.toFixed(0)} ms`);
    console.log('surfaces  draws/frame  mask+edge redraws (steady)  frame ms (mean, min)  first frame ms');
    for (const n of [10, 30, 50]) {
      const r = await page.evaluate(({ n, frames }) => {
        const G = self.Glimmerkin;
        R.resize(1920, 1080);
        R.sceneAspect = 16 / 9;
        const looks = G.fx.CATALOG.map((e) => e.id);
        const cols = Math.ceil(Math.sqrt(n * 16 / 9)), rows = Math.ceil(n / cols);
        const surfaces = [];
        for (let i = 0; i < n; i++) {
          const cx = (i % cols) / cols, cy = Math.floor(i / cols) / rows, w = 1 / cols, h = 1 / rows;
          // Slightly tilted outlines and feathered edges, as detected surfaces have.
          const poly = [[cx + 0.1 * w, cy + 0.12 * h], [cx + 0.9 * w, cy + 0.08 * h], [cx + 0.92 * w, cy + 0.9 * h], [cx + 0.08 * w, cy + 0.88 * h]];
          surfaces.push({ id: 'b' + i, name: 'b' + i, cls: 'wall', poly, quad: poly, rev: 1, feather: 2 });
        }
        const frameAt = (t) => frameOf(surfaces.map((s, i) => ({ surf: s, content: { type: 'fx', id: looks[i % looks.length] } })),
          { time: t, output: { brightness: 1, gamma: 1.1, edge: [0.05, 0.05, 0, 0] } });
        const sync = () => R.gl.readPixels(0, 0, 1, 1, R.gl.RGBA, R.gl.UNSIGNED_BYTE, new Uint8Array(4));
        let t0 = performance.now();
        R.draw(frameAt(100));
        sync();
        const first = performance.now() - t0;
        R.draw(frameAt(100.02));
        sync();
        const before = R.stats.maskRedraws + R.stats.edgeRedraws;
        const times = [];
        let draws = 0;
        for (let k = 0; k < frames; k++) {
          t0 = performance.now();
          R.draw(frameAt(101 + k / 60));
          sync();
          times.push(performance.now() - t0);
          draws = R.stats.draws;
        }
        return { draws, redraws: R.stats.maskRedraws + R.stats.edgeRedraws - before, times, first };
      }, { n, frames: FRAMES });
      const mean = r.times.reduce((a, b) => a + b, 0) / r.times.length;
      console.log(`${String(n).padStart(8)}  ${String(r.draws).padStart(11)}  ${String(r.redraws).padStart(26)}  ` +
        `${mean.toFixed(0).padStart(12)}, ${Math.min(...r.times).toFixed(0).padStart(5)}  ${r.first.toFixed(0).padStart(14)}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => { console.error(e.message); process.exit(1); });
