// The demo house and demo room surfaces: counts, classes and the quads their looks are stretched onto.
import test from 'node:test';
import assert from 'node:assert';
import * as demo from '../../web/control/library/demo.js';

const G = { demo };
const near = (a, b, what) => {
  assert.strictEqual(a.length, b.length, what + ': point count');
  a.forEach((p, i) => {
    assert.ok(Math.abs(p[0] - b[i][0]) < 1e-9 && Math.abs(p[1] - b[i][1]) < 1e-9,
      `${what}: point ${i} is ${p}, expected ${b[i]}`);
  });
};
const byName = (list) => new Map(list.map((s) => [s.name, s]));

test('demo house: eleven surfaces with the tabled classes and settings', () => {
  const list = G.demo.surfaces();
  assert.deepStrictEqual(list.map((s) => s.cls), ['wall', 'wall', 'garage', 'window', 'window', 'window', 'door', 'tree',
    'tree', 'lawn', 'roofline']);
  assert.strictEqual(new Set(list.map((s) => s.id)).size, 11, 'ids are unique');
  for (const s of list) {
    assert.ok(s.id.startsWith('sf'));
    assert.strictEqual(s.visible, true);
    assert.strictEqual(s.rev, 1);
    assert.strictEqual(s.cutouts, s.cls === 'wall', s.name + ' cut-outs');
    assert.strictEqual(s.feather, s.cls === 'roofline' ? 1 : 2, s.name + ' feather');
  }
});

test('demo house quads: the wall drops its middle top point, trees and lawn use their bounding box', () => {
  const s = byName(G.demo.surfaces());
  near(s.get('House wall').quad, [[0.2, 0.4], [0.78, 0.4], [0.78, 0.9], [0.2, 0.9]], 'house wall');
  near(s.get('Tree left').quad, [[0.02, 0.38], [0.18, 0.38], [0.18, 0.86], [0.02, 0.86]], 'tree');
  near(s.get('Lawn').quad, [[0, 0.9], [1, 0.9], [1, 1], [0, 1]], 'lawn');
  assert.strictEqual(s.get('Tree left').poly.length, 16);
  near([s.get('Bush').poly[0]], [[0.4, 0.86]], 'ellipse starts at angle 0');
});

test('demo roofline: a thin band around the roof path, which is also its edge path', () => {
  const r = byName(G.demo.surfaces()).get('Roofline');
  near(r.edgePath, [[0.18, 0.4], [0.5, 0.14], [0.82, 0.4]], 'edge path');
  near(r.poly, [[0.18, 0.392], [0.5, 0.132], [0.82, 0.392], [0.82, 0.408], [0.5, 0.148], [0.18, 0.408]], 'band');
  near(r.quad, [[0.18, 0.132], [0.82, 0.132], [0.82, 0.408], [0.18, 0.408]], 'quad');
  assert.strictEqual(r.cutouts, false);
});

test('demo room: eight objects, the tilted frame keeps its tilt in its quad', () => {
  const list = G.demo.roomSurfaces();
  assert.deepStrictEqual(list.map((s) => s.name), ['Wall', 'Floor', 'Fireplace / mantel 1', 'Mirror 1',
    'Picture frame 1', 'Picture frame 2', 'Window 1', 'Door 1']);
  const f = byName(list).get('Picture frame 2');
  near(f.quad, f.poly, 'tilted frame quad');
  // Turned by -8 degrees about its centre, with x widened to the picture's 16:9 proportions while turning.
  const a = (-8 * Math.PI) / 180;
  const dx = (0.7 - 0.77) * 1.78, dy = 0.22 - 0.3;
  near([f.poly[0]], [[0.77 + (dx * Math.cos(a) - dy * Math.sin(a)) / 1.78, 0.3 + dx * Math.sin(a) + dy * Math.cos(a)]],
    'turned corner');
  assert.ok(f.poly[0][1] > f.poly[1][1], 'the right end of the top edge is higher');
  near(byName(list).get('Wall').quad, [[0, 0], [1, 0], [1, 0.85], [0, 0.85]], 'wall');
  assert.strictEqual(byName(list).get('Wall').cutouts, true);
});
