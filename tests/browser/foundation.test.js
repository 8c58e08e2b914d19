// The page bundle as a browser sees it from the real program: cross-origin isolation, WebGL2 and
// ONNX Runtime Web from /vendor/ running a model made by the test.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const rig = require('./rig.js');
const { affineReluModel } = require('./onnx-model.js');

test('the real program serves isolated pages with WebGL2 and ONNX Runtime Web', async (t) => {
  const host = await rig.startHost();
  const browser = await rig.launchBrowser();
  t.after(async () => { await browser.close(); await host.stop(); });
  const page = await rig.openPage(browser, host.base + '/');
  assert.strictEqual(await page.title(), 'Glimmerkin');

  await t.test('cross-origin isolated', async () => {
    assert.strictEqual(await page.evaluate(() => self.crossOriginIsolated), true);
  });

  await t.test('WebGL2 draws a known pixel', async () => {
    const px = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = c.height = 4;
      const gl = c.getContext('webgl2');
      if (!gl) return null;
      gl.clearColor(1, 0.5, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const out = new Uint8Array(4);
      gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return Array.from(out);
    });
    assert.ok(px, 'no WebGL2 context');
    assert.deepStrictEqual(px.map((v) => Math.round(v / 8)), [32, 16, 0, 32]);
  });

  await t.test('ONNX Runtime Web runs a generated model on wasm with 1 and 2 threads', async () => {
    const m = affineReluModel();
    const x = [1, 2, 3, 4];
    await page.addScriptTag({ url: '/vendor/ort.all.min.js' });
    for (const threads of [1, 2]) {
      const got = await page.evaluate(async ({ bytes, x, threads }) => {
        ort.env.wasm.wasmPaths = '/vendor/';
        ort.env.wasm.numThreads = threads;
        const session = await ort.InferenceSession.create(new Uint8Array(bytes), { executionProviders: ['wasm'] });
        const out = await session.run({ x: new ort.Tensor('float32', Float32Array.from(x), [1, 4]) });
        const y = Array.from(out.y.data);
        await session.release();
        return { y, inputs: session.inputNames, outputs: session.outputNames };
      }, { bytes: Array.from(m.bytes), x, threads });
      assert.deepStrictEqual(got.inputs, ['x']);
      assert.deepStrictEqual(got.outputs, ['y']);
      const want = m.expect(x);
      got.y.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 1e-5, `threads ${threads}: ${got.y} vs ${want}`));
    }
    assert.deepStrictEqual(page.errors, []);
  });
});
