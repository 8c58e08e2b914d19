// Small shared fixtures for the page-script tests: demo-like outlines, a seeded random source and matrix checks.
'use strict';
const assert = require('node:assert/strict');

const rect = (x0, y0, x1, y1) => [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];

function ellipse(cx, cy, rx, ry) {
  const out = [];
  for (let i = 0; i < 16; i++) {
    const a = (i / 16) * 2 * Math.PI;
    out.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return out;
}

// The roof band: the path moved up by 0.008, then the path reversed and moved down by 0.008.
function band(path, half) {
  return path.map(([x, y]) => [x, y - half]).concat(path.slice().reverse().map(([x, y]) => [x, y + half]));
}

// Demo-house-like surfaces (outlines only; quads filled by the caller when needed).
const HOUSE = [
  ['wall', 'House wall', [[0.2, 0.4], [0.2, 0.9], [0.78, 0.9], [0.78, 0.4], [0.5, 0.4]]],
  ['wall', 'Garage wall', rect(0.78, 0.52, 0.98, 0.9)],
  ['garage', 'Garage door', rect(0.8, 0.6, 0.96, 0.9)],
  ['window', 'Window left', rect(0.26, 0.5, 0.38, 0.66)],
  ['window', 'Window right', rect(0.6, 0.5, 0.72, 0.66)],
  ['window', 'Window attic', rect(0.46, 0.26, 0.54, 0.36)],
  ['door', 'Front door', rect(0.44, 0.62, 0.54, 0.9)],
  ['tree', 'Tree left', ellipse(0.1, 0.62, 0.08, 0.24)],
  ['tree', 'Bush', ellipse(0.33, 0.86, 0.07, 0.05)],
  ['lawn', 'Lawn', rect(0, 0.9, 1, 1)],
  ['roofline', 'Roofline', band([[0.18, 0.4], [0.5, 0.14], [0.82, 0.4]], 0.008)],
];

function houseSurfaces(math) {
  return HOUSE.map(([cls, name, poly], i) => ({
    id: 'sf' + i, name, cls, poly, quad: math.quadOf(poly), visible: true, cutouts: cls === 'wall',
    feather: 2, brightness: 1, opacity: 1, rev: 1,
  }));
}

// Mulberry32: a tiny seeded generator so noisy fixtures are the same on every run.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function gauss(r) {
  return Math.sqrt(-2 * Math.log(1 - r())) * Math.cos(2 * Math.PI * r());
}

const applyH = (H, x, y) => {
  const w = H[6] * x + H[7] * y + H[8];
  return [(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w];
};

function near(actual, expected, tol, msg) {
  assert.equal(actual.length, expected.length, msg);
  for (let i = 0; i < actual.length; i++) {
    if (Array.isArray(expected[i])) near(actual[i], expected[i], tol, msg);
    else assert.ok(Math.abs(actual[i] - expected[i]) <= tol, `${msg || ''} [${i}] ${actual[i]} vs ${expected[i]}`);
  }
}

function deepFreeze(o) {
  if (o && typeof o === 'object') { Object.values(o).forEach(deepFreeze); Object.freeze(o); }
  return o;
}

module.exports = { rect, ellipse, band, HOUSE, houseSurfaces, rng, gauss, applyH, near, deepFreeze };
