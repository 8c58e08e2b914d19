// The effect catalogue as data, and its agreement with the GLSL that draws it.
import test from 'node:test';
import assert from 'node:assert/strict';

import * as fx from '../../web/projection/fx.js';

test('catalogue entries are well formed and reachable by id', () => {
  assert.equal(fx.CATALOG.length, 38);
  const ids = new Set();
  for (const e of fx.CATALOG) {
    assert.match(e.id, /^fx:[a-z]+(-[a-z]+)?$/, e.id);
    assert.ok(!ids.has(e.id), 'duplicate id ' + e.id);
    ids.add(e.id);
    assert.equal(fx.BY_ID[e.id], e);
    assert.ok(['Halloween', 'Christmas', 'Room', 'Reactive', 'Basic'].includes(e.theme), e.id);
    assert.ok(e.name.length > 0);
    assert.match(e.c1, /^#[0-9a-f]{6}$/);
    assert.match(e.c2, /^#[0-9a-f]{6}$/);
    assert.equal(e.scale, 1);
    assert.equal(e.speed, 1);
    assert.ok(e.inten > 0 && e.inten <= 1.2, e.id);
    assert.ok(e.fx >= 1 && e.fx <= 45 && e.fx !== 14 && !(e.fx >= 32 && e.fx <= 39), e.id + ' uses a reserved number');
  }
  // Ids come from documents: names of Object.prototype must not resolve to anything.
  for (const k of ['constructor', '__proto__', 'toString', 'hasOwnProperty']) assert.equal(fx.BY_ID[k], undefined, k);
});

test('the fragment program draws every catalogue number and defines each shared function once', () => {
  const src = fx.FRAG;
  for (const e of fx.CATALOG) {
    if (e.fx === 1 || fx.OUTLINES.has(e.fx)) continue;   // solid is the fallback; outlines have their own path
    assert.match(src, new RegExp('if \\(n == ' + e.fx + '\\) return'), e.id + ' is dispatched');
  }
  // The outline looks take their own path, by name; the names stand for the numbers the catalogue gives them.
  assert.match(src, /uFx == FX_BULBS \|\| uFx == FX_LINE/);
  assert.deepEqual([...fx.OUTLINES], [[30, 'bulbs'], [31, 'line']]);
  assert.match(src, /const int FX_BULBS = 30;/);
  assert.match(src, /const int FX_LINE = 31;/);
  assert.deepEqual(fx.CATALOG.filter((e) => fx.OUTLINES.has(e.fx)).map((e) => e.id),
    ['fx:outline-orange', 'fx:bulbs', 'fx:outline-xmas']);
  for (const fn of ['float h11(', 'float h21(', 'vec2 h22(', 'float vn(', 'float fbm(', 'float sdTri(', 'vec3 palette(', 'float mirrorstep(']) {
    assert.equal(src.split(fn).length - 1, 1, fn + ' is defined once');
  }
  // A falling ramp written with GLSL's smoothstep is undefined behaviour; those go through mirrorstep.
  for (const m of src.matchAll(/smoothstep\(\s*([0-9.]+)\s*,\s*([0-9.]+)\s*,/g)) {
    assert.ok(Number(m[1]) < Number(m[2]), 'smoothstep(' + m[1] + ', ' + m[2] + ', ...) has its edges the wrong way');
  }
});

test('a program fixed to one look differs from the full one only in that its look number is a constant', () => {
  const full = fx.FRAG.split('\n');
  for (const n of [0, 1, 3, 30, 45]) {
    const one = fx.fragFor(n).split('\n');
    assert.equal(one.length, full.length, 'compile errors name the same lines');
    const changed = one.map((l, i) => [l, full[i]]).filter(([a, b]) => a !== b);
    assert.deepEqual(changed.map(([a]) => a.trim()), ['const int uFx = ' + n + ';            // shader number; 0 = picture, video or banner']);
  }
});
