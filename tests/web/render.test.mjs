// The renderer's pure helpers: colours, countdown banner text and the rebased shader clock.
import test from 'node:test';
import assert from 'node:assert/strict';

import { Renderer } from '../../web/projection/render.js';

test('hex turns "#rrggbb" into fractions; anything else is white', () => {
  assert.deepEqual(Renderer.hex('#ff8000'), [1, 128 / 255, 0]);
  assert.deepEqual(Renderer.hex('#FFFFFF'), [1, 1, 1]);
  for (const bad of [undefined, null, '', 'red', '#12345', 42]) assert.deepEqual(Renderer.hex(bad), [1, 1, 1], String(bad));
});

test('countdown text counts whole local days to the next 31 October or 25 December', () => {
  const cases = [
    [new Date(2025, 9, 30, 23, 30), 'halloween', '1 DAY TO HALLOWEEN'],
    [new Date(2025, 9, 31, 0, 5), 'halloween', 'IT IS HALLOWEEN!'],
    [new Date(2025, 9, 31, 23, 59), 'halloween', 'IT IS HALLOWEEN!'],
    [new Date(2025, 10, 1, 12, 0), 'halloween', '364 DAYS TO HALLOWEEN'],
    [new Date(2027, 10, 1, 12, 0), 'halloween', '365 DAYS TO HALLOWEEN'],   // 29 February 2028 lies between
    [new Date(2025, 11, 24, 8, 0), 'christmas', '1 DAY TO CHRISTMAS'],
    [new Date(2025, 11, 25, 8, 0), 'christmas', 'IT IS CHRISTMAS!'],
    [new Date(2025, 11, 26, 8, 0), 'christmas', '364 DAYS TO CHRISTMAS'],
    [new Date(2025, 2, 30, 12, 0), 'christmas', '270 DAYS TO CHRISTMAS'],   // across a daylight-saving change
    [new Date(2025, 9, 1, 12, 0), 'anything', '30 DAYS TO HALLOWEEN'],
  ];
  for (const [date, target, text] of cases) assert.equal(Renderer.countdownText(target, date), text, date.toString());
});

test('the shader clock stays small and moves continuously through each rebase', () => {
  const P = Renderer.TIME_WRAP;
  // The value the shaders see is the weighted blend's continuation: just before and just after a rebase the
  // outgoing phase carries on from where the previous window stopped.
  for (const edge of [P, 5 * P, 21 * P]) {
    const before = Renderer.timePhases(edge - 1e-3);
    const after = Renderer.timePhases(edge + 1e-3);
    assert.equal(before.length, 1);
    assert.ok(Math.abs(after[0].t - before[0].t - 2e-3) < 1e-6 && after[0].w > 0.999, 'the old window continues');
    const done = Renderer.timePhases(edge + 2.5);
    assert.deepEqual(done, [{ t: 2.5, w: 1 }]);
    for (let t = edge - 1; t < edge + 3; t += 0.05) {
      const ph = Renderer.timePhases(t);
      assert.ok(Math.abs(ph.reduce((s, p) => s + p.w, 0) - 1) < 1e-9, 'weights add up to one');
      assert.ok(ph.every((p) => p.t >= 0 && p.t < P + 2.5));
    }
  }
  assert.deepEqual(Renderer.timePhases(0.5), [{ t: 0.5, w: 1 }], 'a fresh show clock draws once');
  assert.deepEqual(Renderer.timePhases(undefined), [{ t: 0, w: 1 }]);
});
