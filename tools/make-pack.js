#!/usr/bin/env node
// Draws the built-in picture pack: 95 Halloween pictures as SVG on pure black, written gzip-compressed to
// web/pack/NAME.svg.gz with web/pack/index.json. Every run writes the same bytes: shapes come from a seeded
// generator, numbers are printed with one decimal, and gzip carries no time stamp or file name.
//
// The pictures are projected onto brick at night, so they are bold, bright and simple, lit by glows instead of
// thin lines, and keep a black margin so "contain" leaves the surface's edge dark.
//   node tools/make-pack.js [output folder]     (default: web/pack)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const OUT = path.resolve(process.argv[2] || path.join(__dirname, '..', 'web', 'pack'));

// ---- Helpers ---------------------------------------------------------------------------------------------------------

const n = (v) => String(Math.round(v * 10) / 10);
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const seedOf = (text) => [...text].reduce((h, c) => Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0, 2166136261);

const SIZES = { square: [1024, 1024], tall: [720, 1200], wide: [1600, 900], wall: [1280, 720], portrait: [900, 1100] };

// One picture: a canvas of the given shape with its own defs (glow filters, gradients) and body.
class Pic {
  constructor(shape) {
    [this.w, this.h] = SIZES[shape];
    this.defs = [];
    this.body = [];
    this.ids = 0;
    this.m = Math.min(this.w, this.h);
  }
  id(p) { return p + (this.ids++); }
  glow(sd) {
    const id = this.id('g');
    this.defs.push(`<filter id="${id}" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="${n(sd)}" result="b"/>` +
      `<feMerge><feMergeNode in="b"/><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>`);
    return `filter="url(#${id})"`;
  }
  blur(sd) {
    const id = this.id('b');
    this.defs.push(`<filter id="${id}" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="${n(sd)}"/></filter>`);
    return `filter="url(#${id})"`;
  }
  radial(stops, cx = 0.5, cy = 0.5, r = 0.5) {
    const id = this.id('r');
    this.defs.push(`<radialGradient id="${id}" cx="${cx}" cy="${cy}" r="${r}">` +
      stops.map(([o, c, a]) => `<stop offset="${o}" stop-color="${c}"${a == null ? '' : ` stop-opacity="${a}"`}/>`).join('') +
      '</radialGradient>');
    return `url(#${id})`;
  }
  linear(stops, x2 = 0, y2 = 1) {
    const id = this.id('l');
    this.defs.push(`<linearGradient id="${id}" x1="0" y1="0" x2="${x2}" y2="${y2}">` +
      stops.map(([o, c, a]) => `<stop offset="${o}" stop-color="${c}"${a == null ? '' : ` stop-opacity="${a}"`}/>`).join('') +
      '</linearGradient>');
    return `url(#${id})`;
  }
  add(s) { this.body.push(s); return this; }
  svg() {
    return `<svg xmlns="http://www.w3.org/2000/svg" width="${this.w}" height="${this.h}" viewBox="0 0 ${this.w} ${this.h}">` +
      `<defs>${this.defs.join('')}</defs><rect width="${this.w}" height="${this.h}" fill="#000"/>${this.body.join('')}</svg>\n`;
  }
}

const pts = (list) => list.map(([x, y]) => n(x) + ',' + n(y)).join(' ');
const poly = (list, attrs) => `<polygon points="${pts(list)}" ${attrs}/>`;
const circle = (x, y, r, attrs) => `<circle cx="${n(x)}" cy="${n(y)}" r="${n(r)}" ${attrs}/>`;
const ellipse = (x, y, rx, ry, attrs) => `<ellipse cx="${n(x)}" cy="${n(y)}" rx="${n(rx)}" ry="${n(ry)}" ${attrs}/>`;
const pathEl = (d, attrs) => `<path d="${d}" ${attrs}/>`;
const rectEl = (x, y, w, h, attrs) => `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" ${attrs}/>`;
const group = (attrs, inner) => `<g ${attrs}>${inner}</g>`;

const PAL = {
  orange: ['#ffb347', '#ff7a00', '#b83800'], green: ['#b8ff7a', '#3dff2a', '#1a7a00'],
  purple: ['#e0a8ff', '#a030ff', '#4a0a8a'], white: ['#ffffff', '#d8f6ff', '#7aa8c8'],
  red: ['#ff8a7a', '#ff1a1a', '#7a0000'], yellow: ['#fff7b0', '#ffe000', '#b08000'],
  blue: ['#b8e8ff', '#2a8cff', '#0a3a8a'], cyan: ['#d0ffff', '#40f0ff', '#0a6a8a'],
};

// ---- Subjects -----------------------------------------------------------------------------------------------------------

function pumpkinAt(p, cx, cy, r, colour, face, squash = 1) {
  const [hi, mid, lo] = PAL[colour];
  const skin = p.radial([[0, hi], [0.55, mid], [1, lo]], 0.45, 0.4, 0.6);
  const ribs = [[-0.55, 0.45], [-0.28, 0.52], [0.28, 0.52], [0.55, 0.45], [0, 0.5]];
  let s = rectEl(cx - r * 0.07, cy - r * (0.2 + 0.82 * squash), r * 0.14, r * 0.3, 'rx="' + n(r * 0.04) + '" fill="#5aa02a"');
  s += ribs.map(([dx, rx]) => ellipse(cx + dx * r, cy, rx * r, r * 0.82 * squash, `fill="${skin}" stroke="${lo}" stroke-width="${n(r * 0.03)}"`)).join('');
  const lit = 'fill="#fff2a0"';
  const e = r * 0.2;
  let f = '';
  if (face === 'tri') {
    f += poly([[cx - r * 0.45, cy - r * 0.05], [cx - r * 0.15, cy - r * 0.05], [cx - r * 0.3, cy - r * 0.35]], lit);
    f += poly([[cx + r * 0.15, cy - r * 0.05], [cx + r * 0.45, cy - r * 0.05], [cx + r * 0.3, cy - r * 0.35]], lit);
    f += poly([[cx, cy], [cx - r * 0.09, cy + r * 0.15], [cx + r * 0.09, cy + r * 0.15]], lit);
    const m = [];
    for (let i = 0; i <= 8; i++) m.push([cx - r * 0.5 + i * r * 0.125, cy + r * (i % 2 ? 0.3 : 0.24)]);
    for (let i = 8; i >= 0; i--) m.push([cx - r * 0.5 + i * r * 0.125, cy + r * (i % 2 ? 0.5 : 0.58) - (Math.abs(i - 4) * r * 0.02)]);
    f += poly(m, lit);
  } else if (face === 'round') {
    f += circle(cx - r * 0.3, cy - r * 0.2, e * 0.8, lit) + circle(cx + r * 0.3, cy - r * 0.2, e * 0.8, lit);
    f += pathEl(`M${n(cx - r * 0.5)},${n(cy + r * 0.15)} Q${n(cx)},${n(cy + r * 0.75)} ${n(cx + r * 0.5)},${n(cy + r * 0.15)} Q${n(cx)},${n(cy + r * 0.4)} ${n(cx - r * 0.5)},${n(cy + r * 0.15)}Z`, lit);
  } else if (face === 'angry') {
    f += poly([[cx - r * 0.5, cy - r * 0.35], [cx - r * 0.1, cy - r * 0.12], [cx - r * 0.45, cy - r * 0.02]], lit);
    f += poly([[cx + r * 0.5, cy - r * 0.35], [cx + r * 0.1, cy - r * 0.12], [cx + r * 0.45, cy - r * 0.02]], lit);
    const m = [[cx - r * 0.55, cy + r * 0.15]];
    for (let i = 1; i < 8; i++) m.push([cx - r * 0.55 + i * r * 0.1375, cy + r * (i % 2 ? 0.32 : 0.18)]);
    m.push([cx + r * 0.55, cy + r * 0.15], [cx + r * 0.3, cy + r * 0.55], [cx - r * 0.3, cy + r * 0.55]);
    f += poly(m, lit);
  } else if (face === 'cute') {
    f += ellipse(cx - r * 0.28, cy - r * 0.15, r * 0.11, r * 0.17, lit) + ellipse(cx + r * 0.28, cy - r * 0.15, r * 0.11, r * 0.17, lit);
    f += pathEl(`M${n(cx - r * 0.3)},${n(cy + r * 0.22)} Q${n(cx)},${n(cy + r * 0.55)} ${n(cx + r * 0.3)},${n(cy + r * 0.22)}`,
      `fill="none" stroke="#fff2a0" stroke-width="${n(r * 0.09)}" stroke-linecap="round"`);
  } else {
    f += ellipse(cx - r * 0.28, cy - r * 0.22, r * 0.12, r * 0.22, lit) + ellipse(cx + r * 0.28, cy - r * 0.22, r * 0.12, r * 0.22, lit);
    f += ellipse(cx, cy + r * 0.33, r * 0.22, r * 0.3, lit);
  }
  return s + group(p.glow(r * 0.06), f);
}

function ghostAt(p, cx, cy, s, colour, mood) {
  const [hi, mid] = PAL[colour];
  const w = s * 0.8;
  let d = `M${n(cx - w)},${n(cy)} A${n(w)},${n(w)} 0 0 1 ${n(cx + w)},${n(cy)} L${n(cx + w * 1.05)},${n(cy + s * 1.25)}`;
  for (let i = 0; i < 4; i++) {
    const x0 = cx + w * 1.05 - (i + 1) * (w * 2.1 / 4);
    d += ` Q${n(x0 + w * 0.26)},${n(cy + s * (i % 2 ? 1.05 : 1.5))} ${n(x0)},${n(cy + s * 1.25)}`;
  }
  d += 'Z';
  const fill = p.radial([[0, '#ffffff'], [0.6, hi], [1, mid]], 0.5, 0.35, 0.7);
  let out = pathEl(d, `fill="${fill}" ${p.glow(s * 0.12)}`);
  const eyeY = cy - s * 0.05;
  if (mood === 'angry') {
    out += poly([[cx - w * 0.6, eyeY - s * 0.2], [cx - w * 0.1, eyeY], [cx - w * 0.55, eyeY + s * 0.12]], 'fill="#000"');
    out += poly([[cx + w * 0.6, eyeY - s * 0.2], [cx + w * 0.1, eyeY], [cx + w * 0.55, eyeY + s * 0.12]], 'fill="#000"');
    out += ellipse(cx, cy + s * 0.42, w * 0.3, s * 0.12, 'fill="#000"');
  } else {
    out += ellipse(cx - w * 0.38, eyeY, w * 0.16, s * 0.22, 'fill="#000"') + ellipse(cx + w * 0.38, eyeY, w * 0.16, s * 0.22, 'fill="#000"');
    out += mood === 'happy'
      ? pathEl(`M${n(cx - w * 0.3)},${n(cy + s * 0.3)} Q${n(cx)},${n(cy + s * 0.6)} ${n(cx + w * 0.3)},${n(cy + s * 0.3)}Z`, 'fill="#000"')
      : ellipse(cx, cy + s * 0.38, w * 0.16, s * 0.24, 'fill="#000"');
  }
  return out;
}

function almondEye(p, x, y, a, colour, round) {
  const [hi, mid, lo] = PAL[colour];
  const b = round ? a * 0.8 : a * 0.5;
  const fill = p.radial([[0, hi], [0.5, mid], [1, lo]]);
  let s = pathEl(`M${n(x - a)},${n(y)} Q${n(x)},${n(y - b * 2)} ${n(x + a)},${n(y)} Q${n(x)},${n(y + b * 2)} ${n(x - a)},${n(y)}Z`,
    `fill="${fill}" ${p.glow(a * 0.25)}`);
  s += ellipse(x, y, a * 0.13, b * 0.85, 'fill="#000"');
  s += circle(x - a * 0.3, y - b * 0.35, a * 0.08, 'fill="#fff"');
  return s;
}

// Right half of a bat (x from 0 to 1, y around 0); mirrored for the left half.
const BAT = [[0, -0.22], [0.06, -0.36], [0.1, -0.2], [0.3, -0.42], [0.62, -0.36], [1, -0.1], [0.84, -0.06], [0.76, 0.1],
  [0.62, 0], [0.52, 0.14], [0.4, 0.02], [0.24, 0.16], [0.1, 0.12], [0.05, 0.3], [0, 0.32]];
function batAt(p, x, y, s, colour, filter) {
  const right = BAT.map(([bx, by]) => [x + bx * s, y + by * s]);
  const left = BAT.slice().reverse().map(([bx, by]) => [x - bx * s, y + by * s]);
  return poly(right.concat(left), `fill="${colour}" ${filter || ''}`);
}

function moonDisc(p, cx, cy, r, colour, craters) {
  const [hi, mid, lo] = PAL[colour];
  let s = circle(cx, cy, r * 1.5, `fill="${p.radial([[0, mid, 0.55], [0.6, mid, 0.15], [1, mid, 0]])}"`);
  s += circle(cx, cy, r, `fill="${p.radial([[0, '#ffffff'], [0.5, hi], [1, mid]], 0.4, 0.4, 0.7)}" ${p.glow(r * 0.08)}`);
  if (craters) {
    const rnd = rng(seedOf(colour + cx));
    for (let i = 0; i < 7; i++) {
      const a = rnd() * Math.PI * 2, d = rnd() * r * 0.65;
      s += circle(cx + Math.cos(a) * d, cy + Math.sin(a) * d, r * (0.06 + rnd() * 0.1), `fill="${lo}" fill-opacity="0.35"`);
    }
  }
  return s;
}

function spiderAt(p, x, y, s, colour) {
  const [hi, mid] = PAL[colour];
  let legs = '';
  for (const side of [-1, 1]) {
    for (let i = 0; i < 4; i++) {
      const a = -0.6 + i * 0.4;
      const kx = x + side * s * 0.9, ky = y + s * (a * 0.9 - 0.25);
      const fx = x + side * s * 1.5, fy = y + s * (a * 1.3 + 0.45);
      legs += `<polyline points="${pts([[x + side * s * 0.15, y + a * s * 0.3], [kx, ky], [fx, fy]])}" fill="none" stroke="${mid}" stroke-width="${n(s * 0.09)}" stroke-linecap="round" stroke-linejoin="round"/>`;
    }
  }
  let out = group(p.glow(s * 0.08), legs);
  out += ellipse(x, y + s * 0.45, s * 0.5, s * 0.6, `fill="${p.radial([[0, hi], [1, mid]], 0.4, 0.3, 0.8)}" ${p.glow(s * 0.08)}`);
  out += circle(x, y - s * 0.2, s * 0.3, `fill="${mid}"`);
  out += circle(x - s * 0.11, y - s * 0.25, s * 0.08, 'fill="#fff"') + circle(x + s * 0.11, y - s * 0.25, s * 0.08, 'fill="#fff"');
  return out;
}

function webAt(p, cx, cy, r, colour, from, to) {
  const [hi] = PAL[colour];
  const spokes = 10;
  const angle = (i) => from + (to - from) * i / (spokes - 1);
  let d = '';
  for (let i = 0; i < spokes; i++) d += `M${n(cx)},${n(cy)} L${n(cx + Math.cos(angle(i)) * r)},${n(cy + Math.sin(angle(i)) * r)} `;
  for (let k = 1; k <= 6; k++) {
    const rr = r * k / 6.3;
    for (let i = 0; i < spokes - 1; i++) {
      const a0 = angle(i), a1 = angle(i + 1), am = (a0 + a1) / 2;
      d += (i ? '' : `M${n(cx + Math.cos(a0) * rr)},${n(cy + Math.sin(a0) * rr)} `) +
        `Q${n(cx + Math.cos(am) * rr * 0.86)},${n(cy + Math.sin(am) * rr * 0.86)} ${n(cx + Math.cos(a1) * rr)},${n(cy + Math.sin(a1) * rr)} `;
    }
  }
  return pathEl(d.trim(), `fill="none" stroke="${hi}" stroke-width="${n(r * 0.018)}" stroke-linecap="round" ${p.glow(r * 0.012)}`);
}

function skullAt(p, cx, cy, s, eyes) {
  const bone = p.radial([[0, '#ffffff'], [0.6, '#f4ecd0'], [1, '#b8a878']], 0.45, 0.35, 0.7);
  let out = circle(cx, cy - s * 0.15, s * 0.55, `fill="${bone}" ${p.glow(s * 0.06)}`);
  out += rectEl(cx - s * 0.32, cy + s * 0.1, s * 0.64, s * 0.45, `rx="${n(s * 0.12)}" fill="${bone}"`);
  out += ellipse(cx - s * 0.22, cy - s * 0.08, s * 0.15, s * 0.17, 'fill="#000"') + ellipse(cx + s * 0.22, cy - s * 0.08, s * 0.15, s * 0.17, 'fill="#000"');
  if (eyes) {
    const [hi, mid] = PAL[eyes];
    out += group(p.glow(s * 0.05), circle(cx - s * 0.22, cy - s * 0.07, s * 0.06, `fill="${hi}"`) +
      circle(cx + s * 0.22, cy - s * 0.07, s * 0.06, `fill="${hi}"`) + circle(cx - s * 0.22, cy - s * 0.07, s * 0.1, `fill="${mid}" fill-opacity="0.5"`) +
      circle(cx + s * 0.22, cy - s * 0.07, s * 0.1, `fill="${mid}" fill-opacity="0.5"`));
  }
  out += poly([[cx, cy + s * 0.06], [cx - s * 0.07, cy + s * 0.2], [cx + s * 0.07, cy + s * 0.2]], 'fill="#000"');
  for (let i = -2; i <= 2; i++) out += rectEl(cx + i * s * 0.11 - s * 0.02, cy + s * 0.33, s * 0.04, s * 0.18, 'fill="#000"');
  return out;
}

function boneAt(p, x0, y0, x1, y1, s) {
  const a = Math.atan2(y1 - y0, x1 - x0) * 180 / Math.PI;
  const len = Math.hypot(x1 - x0, y1 - y0);
  const bone = '#efe6c8';
  const k = s * 0.09;
  return group(`transform="translate(${n(x0)},${n(y0)}) rotate(${n(a)})" ${p.glow(s * 0.04)}`,
    rectEl(0, -k, len, k * 2, `fill="${bone}"`) + circle(0, -k, k * 1.3, `fill="${bone}"`) + circle(0, k, k * 1.3, `fill="${bone}"`) +
    circle(len, -k, k * 1.3, `fill="${bone}"`) + circle(len, k, k * 1.3, `fill="${bone}"`));
}

function stoneAt(p, x, yb, w, h, kind, text) {
  const fill = p.linear([[0, '#e4dcff'], [0.55, '#9a90c0'], [1, '#4a4466']]);
  let out = ellipse(x, yb, w * 0.65, h * 0.08, `fill="#5fd89a" fill-opacity="0.7" ${p.blur(h * 0.04)}`);
  if (kind === 'cross') {
    out += rectEl(x - w * 0.12, yb - h, w * 0.24, h, `fill="${fill}" ${p.glow(w * 0.03)}`);
    out += rectEl(x - w * 0.42, yb - h * 0.78, w * 0.84, h * 0.2, `fill="${fill}"`);
  } else {
    const r = w / 2;
    out += pathEl(`M${n(x - r)},${n(yb)} L${n(x - r)},${n(yb - h + r)} A${n(r)},${n(r)} 0 0 1 ${n(x + r)},${n(yb - h + r)} L${n(x + r)},${n(yb)}Z`,
      `fill="${fill}" ${p.glow(w * 0.03)}`);
    if (text) {
      out += `<text x="${n(x)}" y="${n(yb - h * 0.45)}" font-family="DejaVu Sans, Arial, sans-serif" font-weight="bold" ` +
        `font-size="${n(w * 0.3)}" text-anchor="middle" fill="#2a2438">${text}</text>`;
    }
  }
  return out;
}

function fogBand(p, y, w, h, colour) {
  return ellipse(w / 2, y, w * 0.42, h, `fill="${colour}" fill-opacity="0.55" ${p.blur(h * 0.6)}`);
}

function candleAt(p, x, yb, w, h, colour, waxColour) {
  const wax = p.linear([[0, waxColour || '#fff8e8'], [1, '#d8c8a0']], 1, 0);
  const halo = colour === '#ffb347' ? '#ff7a00' : colour;
  let out = circle(x, yb - h - w * 0.7, w * 2.2, `fill="${p.radial([[0, halo, 0.55], [0.5, halo, 0.18], [1, halo, 0]])}"`);
  out += rectEl(x - w / 2, yb - h, w, h, `fill="${wax}"`);
  out += pathEl(`M${n(x - w / 2)},${n(yb - h)} h${n(w)} v${n(h * 0.12)} q${n(-w * 0.12)},${n(h * 0.05)} ${n(-w * 0.2)},0 v${n(h * 0.1)} ` +
    `q${n(-w * 0.1)},${n(w * 0.15)} ${n(-w * 0.2)},0 v${n(-h * 0.06)} q${n(-w * 0.3)},${n(h * 0.06)} ${n(-w * 0.6)},0Z`, 'fill="#fffdf4"');
  const fh = w * 1.2;
  const flame = p.radial([[0, '#ffffff'], [0.35, '#fff2a0'], [0.7, colour], [1, '#ff5a00']], 0.5, 0.65, 0.6);
  out += pathEl(`M${n(x)},${n(yb - h - fh * 1.4)} Q${n(x + w * 0.45)},${n(yb - h - fh * 0.6)} ${n(x)},${n(yb - h - w * 0.1)} ` +
    `Q${n(x - w * 0.45)},${n(yb - h - fh * 0.6)} ${n(x)},${n(yb - h - fh * 1.4)}Z`, `fill="${flame}" ${p.glow(w * 0.15)}`);
  return out;
}

function cauldronAt(p, cx, cy, s, colour) {
  const [hi, mid] = PAL[colour];
  let out = '';
  const rnd = rng(seedOf('flames' + colour + cx));
  let flames = '';
  for (let i = 0; i < 7; i++) {
    const x = cx - s * 0.6 + i * s * 0.2, h = s * (0.3 + rnd() * 0.25);
    flames += pathEl(`M${n(x - s * 0.12)},${n(cy + s * 0.95)} Q${n(x)},${n(cy + s * 0.95 - h * 1.4)} ${n(x + s * 0.05)},${n(cy + s * 0.95 - h * 1.6)} ` +
      `Q${n(x + s * 0.05)},${n(cy + s * 0.95 - h * 0.7)} ${n(x + s * 0.12)},${n(cy + s * 0.95)}Z`, 'fill="#ff7a00"');
  }
  out += group(p.glow(s * 0.05), flames);
  out += ellipse(cx, cy + s * 0.3, s * 0.85, s * 0.62, `fill="${p.radial([[0, '#5a5470'], [0.7, '#2a2438'], [1, '#14101c']], 0.35, 0.3, 0.8)}" stroke="${mid}" stroke-width="${n(s * 0.03)}" ${p.glow(s * 0.05)}`);
  out += ellipse(cx, cy - s * 0.18, s * 0.78, s * 0.16, `fill="${p.radial([[0, '#ffffff'], [0.3, hi], [1, mid]])}" ${p.glow(s * 0.1)}`);
  out += ellipse(cx, cy - s * 0.18, s * 0.86, s * 0.2, `fill="none" stroke="#8a84a8" stroke-width="${n(s * 0.07)}"`);
  const rb = rng(seedOf('bubbles' + colour + cx));
  for (let i = 0; i < 9; i++) {
    out += circle(cx + (rb() - 0.5) * s * 1.1, cy - s * (0.3 + rb() * 0.6), s * (0.04 + rb() * 0.07),
      `fill="${hi}" fill-opacity="0.85" ${i === 0 ? p.glow(s * 0.03) : ''}`);
  }
  return out;
}

function dripsBand(p, x0, x1, y, len, colour, seed) {
  const [hi, mid, lo] = PAL[colour];
  const rnd = rng(seed);
  const cols = 11;
  const step = (x1 - x0) / cols;
  let d = `M${n(x0)},${n(y - len * 0.15)} L${n(x1)},${n(y - len * 0.15)} L${n(x1)},${n(y)}`;
  for (let i = cols - 1; i >= 0; i--) {
    const xa = x0 + (i + 1) * step, xb = x0 + i * step;
    const dw = step * (0.25 + rnd() * 0.25), dl = len * (0.2 + rnd() * 0.8);
    const xm = (xa + xb) / 2 + (rnd() - 0.5) * step * 0.3;
    d += ` L${n(xm + dw / 2)},${n(y)} L${n(xm + dw / 2)},${n(y + dl)} A${n(dw / 2)},${n(dw / 2)} 0 0 1 ${n(xm - dw / 2)},${n(y + dl)} L${n(xm - dw / 2)},${n(y)} L${n(xb)},${n(y + (rnd() - 0.3) * len * 0.05)}`;
  }
  d += 'Z';
  return pathEl(d, `fill="${p.linear([[0, lo], [0.3, mid], [1, hi]])}" ${p.glow(len * 0.025)}`);
}

function deadTree(p, x, yb, h, seed, colour) {
  const rnd = rng(seed);
  let d = '';
  const branch = (x0, y0, a, len, w, depth) => {
    const x1 = x0 + Math.cos(a) * len, y1 = y0 + Math.sin(a) * len;
    d += `<line x1="${n(x0)}" y1="${n(y0)}" x2="${n(x1)}" y2="${n(y1)}" stroke-width="${n(w)}"/>`;
    if (depth === 0) return;
    const k = 2 + (rnd() < 0.4 ? 1 : 0);
    for (let i = 0; i < k; i++) branch(x1, y1, a + (rnd() - 0.5) * 1.3, len * (0.55 + rnd() * 0.2), w * 0.62, depth - 1);
  };
  branch(x, yb, -Math.PI / 2 + (rnd() - 0.5) * 0.2, h * 0.38, h * 0.06, 4);
  return group(`stroke="${colour}" stroke-linecap="round"`, d);
}

function catAt(p, x, yb, s, colour, eyes) {
  // The outline glows: every part is stroked wide first, then filled black on top, leaving the union's rim lit.
  const parts = [
    ellipse(x, yb - s * 0.45, s * 0.38, s * 0.45, ''),
    circle(x, yb - s * 1.05, s * 0.26, ''),
    poly([[x - s * 0.25, yb - s * 1.1], [x - s * 0.2, yb - s * 1.45], [x - s * 0.03, yb - s * 1.22]], ''),
    poly([[x + s * 0.25, yb - s * 1.1], [x + s * 0.2, yb - s * 1.45], [x + s * 0.03, yb - s * 1.22]], ''),
    pathEl(`M${n(x + s * 0.3)},${n(yb - s * 0.1)} Q${n(x + s * 0.9)},${n(yb)} ${n(x + s * 0.75)},${n(yb - s * 0.6)} Q${n(x + s * 0.65)},${n(yb - s * 0.9)} ${n(x + s * 0.85)},${n(yb - s * 1)}`, ''),
  ];
  const [hi, mid] = PAL[colour];
  const stroke = (e) => e.replace('/>', `fill="none" stroke="${mid}" stroke-width="${n(s * 0.09)}" stroke-linejoin="round" stroke-linecap="round"/>`);
  const fill = (e, i) => (i === 4 ? e.replace('/>', `fill="none" stroke="#000" stroke-width="${n(s * 0.06)}" stroke-linecap="round"/>`) : e.replace('/>', 'fill="#000"/>'));
  let out = group(p.glow(s * 0.06), parts.map(stroke).join(''));
  out += parts.map(fill).join('');
  const [eh, em] = PAL[eyes];
  out += group(p.glow(s * 0.04), ellipse(x - s * 0.1, yb - s * 1.07, s * 0.06, s * 0.04, `fill="${eh}"`) +
    ellipse(x + s * 0.1, yb - s * 1.07, s * 0.06, s * 0.04, `fill="${eh}"`));
  out += ellipse(x - s * 0.1, yb - s * 1.07, s * 0.012, s * 0.035, 'fill="#000"') + ellipse(x + s * 0.1, yb - s * 1.07, s * 0.012, s * 0.035, 'fill="#000"');
  void hi; void em;
  return out;
}

function textSign(p, lines, colour, size) {
  const [hi, mid] = PAL[colour];
  const lh = size * 1.1;
  const y0 = p.h / 2 - (lines.length - 1) * lh / 2 + size * 0.36;
  const words = lines.map((t, i) => `<text x="${n(p.w / 2)}" y="${n(y0 + i * lh)}" font-family="DejaVu Sans, Arial Black, sans-serif" ` +
    `font-weight="bold" font-size="${n(size)}" text-anchor="middle" fill="${hi}" stroke="${mid}" stroke-width="${n(size * 0.05)}">${t}</text>`).join('');
  return group(p.glow(size * 0.07), words);
}

function frameAt(p, x, y, w, h) {
  const gold = p.linear([[0, '#ffe9a0'], [0.5, '#d8a030'], [1, '#8a5a10']], 1, 1);
  const t = Math.min(w, h) * 0.09;
  return pathEl(`M${n(x)},${n(y)} h${n(w)} v${n(h)} h${n(-w)}Z M${n(x + t)},${n(y + t)} v${n(h - 2 * t)} h${n(w - 2 * t)} v${n(-(h - 2 * t))}Z`,
    `fill="${gold}" fill-rule="evenodd" ${p.glow(t * 0.25)}`);
}

function portrait(p, who, eyes, backdrop) {
  const { w, h } = p;
  const x = w * 0.1, y = h * 0.08, fw = w * 0.8, fh = h * 0.84;
  const t = Math.min(fw, fh) * 0.09;
  // A coloured glow behind the sitter, so the dark figure reads as a silhouette from the street.
  let out = rectEl(x + t, y + t, fw - 2 * t, fh - 2 * t, `fill="${p.radial([[0, backdrop], [0.75, backdrop, 0.35], [1, '#000']], 0.5, 0.4, 0.65)}"`);
  const cx = w / 2, hy = y + fh * 0.4, hr = fw * 0.15;
  const sil = '#050302';
  if (who === 'skeleton') {
    out += skullAt(p, cx, hy + hr * 0.4, hr * 2.4, eyes);
  } else if (who === 'ghost') {
    const [hi, mid] = PAL[eyes];
    out += ellipse(cx, hy + hr * 0.9, fw * 0.3, fh * 0.28, `fill="${p.radial([[0, mid, 0.5], [1, mid, 0]])}"`);
    out += ellipse(cx, hy + hr * 0.2, hr * 1.1, hr * 1.45, `fill="${p.radial([[0, '#ffffff'], [0.6, hi], [1, mid]], 0.5, 0.4, 0.7)}" ${p.glow(hr * 0.15)}`);
    out += ellipse(cx - hr * 0.4, hy, hr * 0.2, hr * 0.32, 'fill="#000"') + ellipse(cx + hr * 0.4, hy, hr * 0.2, hr * 0.32, 'fill="#000"');
    out += ellipse(cx, hy + hr * 0.75, hr * 0.22, hr * 0.38, 'fill="#000"');
  } else {
    out += pathEl(`M${n(x + t)},${n(y + fh - t)} Q${n(cx - fw * 0.3)},${n(hy + hr * 1.4)} ${n(cx)},${n(hy + hr * 1.2)} Q${n(cx + fw * 0.3)},${n(hy + hr * 1.4)} ${n(x + fw - t)},${n(y + fh - t)}Z`, `fill="${sil}"`);
    out += ellipse(cx, hy, hr * 0.85, hr * 1.1, `fill="${sil}"`);
    if (who === 'lady') out += circle(cx, hy - hr * 1.15, hr * 0.5, `fill="${sil}"`) + ellipse(cx, hy + hr * 0.2, hr * 1.05, hr * 1.1, `fill="${sil}"`);
    if (who === 'gent') out += rectEl(cx - hr * 0.7, hy - hr * 2, hr * 1.4, hr * 1.1, `fill="${sil}"`) + rectEl(cx - hr * 1.2, hy - hr * 1, hr * 2.4, hr * 0.18, `fill="${sil}"`);
    if (who === 'child') out += circle(cx - hr * 0.8, hy - hr * 0.7, hr * 0.35, `fill="${sil}"`) + circle(cx + hr * 0.8, hy - hr * 0.7, hr * 0.35, `fill="${sil}"`);
    const [eh, em] = PAL[eyes];
    out += group(p.glow(hr * 0.1), ellipse(cx - hr * 0.33, hy - hr * 0.05, hr * 0.16, hr * 0.09, `fill="${eh}"`) +
      ellipse(cx + hr * 0.33, hy - hr * 0.05, hr * 0.16, hr * 0.09, `fill="${eh}"`) +
      circle(cx - hr * 0.33, hy - hr * 0.05, hr * 0.25, `fill="${em}" fill-opacity="0.35"`) + circle(cx + hr * 0.33, hy - hr * 0.05, hr * 0.25, `fill="${em}" fill-opacity="0.35"`));
  }
  return out + frameAt(p, x, y, fw, fh);
}

// ---- The catalogue ------------------------------------------------------------------------------------------------------

const items = [];
function item(id, name, shape, cls, anim, fit, draw) {
  const p = new Pic(shape);
  draw(p, rng(seedOf(id)));
  items.push({ id, name, shape, cls, anim, fit, svg: p.svg() });
}

// Pumpkins (10)
const FACES = { tri: 'triangle face', round: 'round grin', angry: 'angry face', cute: 'cute face', scream: 'screaming face' };
// Each face has its own build (size, squash) so no two pumpkins share an outline.
const BUILD = { tri: [0.34, 1], round: [0.38, 0.8], angry: [0.3, 1.18], cute: [0.27, 0.95], scream: [0.31, 1.3] };
for (const [face, colour] of [['tri', 'orange'], ['round', 'orange'], ['angry', 'orange'], ['cute', 'orange'], ['scream', 'orange'],
  ['tri', 'green'], ['angry', 'purple'], ['round', 'white']]) {
  item(`pumpkin-${face}-${colour}`, `Pumpkin, ${FACES[face]} (${colour})`, 'square', ['window', 'frame', 'fireplace', 'fence', 'ground'], 2, 'contain',
    (p) => p.add(pumpkinAt(p, p.w / 2, p.h * 0.56, p.w * BUILD[face][0], colour, face, BUILD[face][1])));
}
item('pumpkin-stack-tall', 'Pumpkin stack (door)', 'tall', ['door', 'window'], 2, 'contain', (p) => {
  p.add(pumpkinAt(p, p.w / 2, p.h * 0.78, p.w * 0.36, 'orange', 'angry'));
  p.add(pumpkinAt(p, p.w / 2, p.h * 0.5, p.w * 0.28, 'orange', 'tri'));
  p.add(pumpkinAt(p, p.w / 2, p.h * 0.27, p.w * 0.2, 'orange', 'cute'));
});
item('pumpkin-row-wide', 'Row of pumpkins (garage)', 'wide', ['garage', 'wall', 'fence', 'ground'], 2, 'contain', (p) => {
  const faces = ['cute', 'tri', 'angry', 'round', 'scream'];
  faces.forEach((f, i) => p.add(pumpkinAt(p, p.w * (0.14 + i * 0.18), p.h * (i % 2 ? 0.6 : 0.55), p.w * (i === 2 ? 0.1 : 0.08), i === 2 ? 'orange' : ['orange', 'green', 'orange', 'purple', 'orange'][i], f)));
});

// Moons (7)
for (const [colour, label] of [['white', 'pale'], ['red', 'blood'], ['orange', 'harvest']]) {
  item(`moon-full-${label}`, `Full moon (${label})`, 'square', ['wall', 'window', 'ceiling', 'mirror', 'garage'], 1, 'contain',
    (p) => p.add(moonDisc(p, p.w / 2, p.h / 2, p.w * 0.3, colour, true)));
}
item('moon-crescent-gold', 'Crescent moon', 'square', ['window', 'ceiling', 'wall', 'mirror'], 1, 'contain', (p) => {
  const r = p.w * 0.32, cx = p.w / 2, cy = p.h / 2;
  p.add(circle(cx, cy, r * 1.4, `fill="${p.radial([[0, '#ffe000', 0.35], [1, '#ffe000', 0]])}"`));
  p.add(pathEl(`M${n(cx + r * 0.3)},${n(cy - r)} A${n(r)},${n(r)} 0 0 0 ${n(cx + r * 0.3)},${n(cy + r)} A${n(r * 0.62)},${n(r)} 0 0 1 ${n(cx + r * 0.3)},${n(cy - r)}Z`,
    `fill="${p.radial([[0, '#fff7b0'], [1, '#ffd000']])}" ${p.glow(r * 0.06)}`));
});
item('moon-bats-wide', 'Moon with bats (garage)', 'wide', ['garage', 'wall', 'ceiling'], 1, 'contain', (p, r) => {
  p.add(moonDisc(p, p.w * 0.5, p.h * 0.5, p.h * 0.32, 'orange', false));
  for (let i = 0; i < 7; i++) p.add(batAt(p, p.w * (0.18 + 0.64 * r()), p.h * (0.2 + 0.6 * r()), p.h * (0.06 + 0.06 * r()), '#000'));
});
item('moon-witch', 'Witch crossing the moon', 'square', ['window', 'wall', 'mirror', 'ceiling'], 3, 'contain', (p) => {
  const cx = p.w / 2, cy = p.h / 2, s = p.w * 0.3;
  p.add(moonDisc(p, cx, cy, s, 'yellow', true));
  p.add(`<line x1="${n(cx - s * 0.9)}" y1="${n(cy + s * 0.35)}" x2="${n(cx + s * 0.7)}" y2="${n(cy - s * 0.05)}" stroke="#000" stroke-width="${n(s * 0.06)}" stroke-linecap="round"/>`);
  p.add(poly([[cx + s * 0.75, cy - s * 0.06], [cx + s * 1.0, cy - s * 0.2], [cx + s * 1.0, cy + s * 0.12]], 'fill="#000"'));
  p.add(poly([[cx - s * 0.35, cy + s * 0.28], [cx + s * 0.15, cy + s * 0.18], [cx - s * 0.05, cy - s * 0.3]], 'fill="#000"'));
  p.add(circle(cx - s * 0.02, cy - s * 0.38, s * 0.12, 'fill="#000"'));
  p.add(poly([[cx - s * 0.25, cy - s * 0.45], [cx + s * 0.2, cy - s * 0.5], [cx + s * 0.05, cy - s * 0.95]], 'fill="#000"'));
});
item('moon-clouds-purple', 'Moon in purple clouds', 'wall', ['wall', 'window', 'ceiling', 'garage'], 3, 'contain', (p, r) => {
  p.add(moonDisc(p, p.w * 0.5, p.h * 0.45, p.h * 0.26, 'white', true));
  for (let i = 0; i < 5; i++) p.add(ellipse(p.w * (0.25 + 0.5 * r()), p.h * (0.55 + 0.2 * r()), p.w * (0.12 + 0.08 * r()), p.h * 0.06, `fill="#a030ff" fill-opacity="0.6" ${p.blur(p.h * 0.02)}`));
});

// Ghosts (10)
for (const [colour, mood] of [['white', 'boo'], ['cyan', 'happy'], ['green', 'angry'], ['purple', 'boo']]) {
  item(`ghost-${mood}-${colour}`, `Ghost, ${mood === 'boo' ? 'saying boo' : mood} (${colour})`, 'square', ['window', 'mirror', 'tree', 'frame', 'wall'], 3, 'contain',
    (p) => p.add(ghostAt(p, p.w / 2, p.h * 0.4, p.w * 0.28, colour, mood)));
}
item('ghost-tall-door', 'Tall ghost (door)', 'tall', ['door', 'window', 'mirror'], 3, 'contain', (p) => p.add(ghostAt(p, p.w / 2, p.h * 0.3, p.w * 0.34, 'white', 'boo')));
item('ghost-pair', 'Two ghosts', 'wall', ['wall', 'window', 'tree', 'garage'], 3, 'contain', (p) => {
  p.add(ghostAt(p, p.w * 0.35, p.h * 0.35, p.h * 0.22, 'white', 'happy'));
  p.add(ghostAt(p, p.w * 0.65, p.h * 0.45, p.h * 0.18, 'cyan', 'boo'));
});
item('ghost-trio-wide', 'Three ghosts (garage)', 'wide', ['garage', 'wall', 'fence'], 3, 'contain', (p) => {
  [[0.22, 0.4, 'cyan', 'happy'], [0.5, 0.32, 'white', 'boo'], [0.78, 0.42, 'purple', 'angry']].forEach(([x, y, c, m]) =>
    p.add(ghostAt(p, p.w * x, p.h * y, p.h * 0.2, c, m)));
});
item('ghost-swarm-ceiling', 'Swarm of little ghosts', 'wall', ['ceiling', 'wall', 'tree'], 3, 'contain', (p, r) => {
  for (let i = 0; i < 9; i++) p.add(ghostAt(p, p.w * (0.12 + (i % 5) * 0.19 + r() * 0.04), p.h * (i < 5 ? 0.25 : 0.6) + r() * p.h * 0.05, p.h * 0.1, i % 3 ? 'white' : 'cyan', i % 2 ? 'boo' : 'happy'));
});

// Eyes (8)
for (const colour of ['yellow', 'red', 'green']) {
  item(`eyes-pair-${colour}`, `Pair of eyes (${colour})`, 'wall', ['window', 'tree', 'door', 'fence', 'frame', 'other'], 1, 'contain', (p) => {
    p.add(almondEye(p, p.w * 0.36, p.h * 0.5, p.w * 0.11, colour, false));
    p.add(almondEye(p, p.w * 0.64, p.h * 0.5, p.w * 0.11, colour, false));
  });
}
item('eyes-many-dark', 'Many eyes in the dark', 'wall', ['tree', 'wall', 'fence', 'other', 'garage'], 1, 'contain', (p, r) => {
  const cols = ['yellow', 'red', 'green', 'orange'];
  for (let i = 0; i < 7; i++) {
    const x = p.w * (0.15 + (i % 4) * 0.23 + r() * 0.04), y = p.h * (i < 4 ? 0.3 : 0.68) + (r() - 0.5) * p.h * 0.08, a = p.w * (0.03 + r() * 0.015);
    const c = cols[i % 4];
    p.add(almondEye(p, x - a * 1.3, y, a, c, false) + almondEye(p, x + a * 1.3, y, a, c, false));
  }
});
item('eye-giant-yellow', 'One giant eye', 'square', ['window', 'mirror', 'frame', 'door'], 1, 'contain', (p) => p.add(almondEye(p, p.w / 2, p.h / 2, p.w * 0.36, 'yellow', true)));
item('eyes-cat-green', 'Cat eyes (green)', 'wall', ['window', 'tree', 'fence', 'other'], 1, 'contain', (p) => {
  p.add(almondEye(p, p.w * 0.4, p.h * 0.5, p.w * 0.08, 'green', true) + almondEye(p, p.w * 0.6, p.h * 0.5, p.w * 0.08, 'green', true));
});
item('eyes-door-tall', 'Eyes stacked in a doorway', 'tall', ['door'], 1, 'contain', (p) => {
  [[0.25, 'red'], [0.5, 'yellow'], [0.75, 'green']].forEach(([y, c]) => p.add(almondEye(p, p.w * 0.36, p.h * y, p.w * 0.11, c, false) + almondEye(p, p.w * 0.64, p.h * y, p.w * 0.11, c, false)));
});

// Bats (7)
for (const [colour, label] of [['#a030ff', 'purple'], ['#ff7a00', 'orange'], ['#3dff2a', 'green']]) {
  item(`bats-swarm-${label}`, `Swarm of bats (${label})`, 'wall', ['wall', 'ceiling', 'garage', 'tree'], 3, 'contain', (p, r) => {
    const g = p.glow(p.h * 0.012);
    for (let i = 0; i < 11; i++) p.add(batAt(p, p.w * (0.12 + 0.76 * r()), p.h * (0.15 + 0.7 * r()), p.h * (0.05 + 0.07 * r()), colour, g));
  });
}
item('bat-giant', 'One giant bat', 'wide', ['garage', 'wall', 'ceiling', 'window'], 1, 'contain', (p) => {
  p.add(batAt(p, p.w / 2, p.h * 0.52, p.w * 0.4, p.radial([[0, '#ffb060'], [1, '#a030ff']]), p.glow(p.h * 0.02)));
  p.add(circle(p.w * 0.485, p.h * 0.38, p.h * 0.025, 'fill="#fff"') + circle(p.w * 0.515, p.h * 0.38, p.h * 0.025, 'fill="#fff"'));
});
item('bat-single-window', 'Bat (window)', 'square', ['window', 'frame', 'mirror'], 3, 'contain', (p) => p.add(batAt(p, p.w / 2, p.h / 2, p.w * 0.4, '#ff7a00', p.glow(p.w * 0.02))));
item('bats-roofline', 'Row of bats', 'wide', ['wall', 'garage', 'ceiling'], 3, 'contain', (p) => {
  const g = p.glow(p.h * 0.012);
  for (let i = 0; i < 6; i++) p.add(batAt(p, p.w * (0.14 + i * 0.144), p.h * (0.45 + (i % 2 ? 0.1 : -0.05)), p.h * 0.1, i % 2 ? '#a030ff' : '#ff7a00', g));
});
item('bats-door-tall', 'Bats rising (door)', 'tall', ['door', 'tree'], 3, 'contain', (p, r) => {
  const g = p.glow(p.w * 0.012);
  for (let i = 0; i < 7; i++) p.add(batAt(p, p.w * (0.25 + 0.5 * r()), p.h * (0.12 + i * 0.12), p.w * (0.08 + 0.06 * r()), '#a030ff', g));
});

// Cats (6)
for (const [colour, eyes, label] of [['orange', 'yellow', 'orange glow'], ['purple', 'green', 'purple glow'], ['green', 'yellow', 'green glow']]) {
  item(`cat-sitting-${colour}`, `Black cat, ${label}`, 'square', ['window', 'fence', 'frame', 'ground'], 1, 'contain',
    (p) => p.add(catAt(p, p.w * 0.45, p.h * 0.88, p.h * 0.55, colour, eyes)));
}
item('cat-moon', 'Black cat on the moon', 'square', ['window', 'wall', 'mirror', 'frame'], 1, 'contain', (p) => {
  p.add(moonDisc(p, p.w / 2, p.h * 0.45, p.w * 0.34, 'yellow', false));
  p.add(catAt(p, p.w * 0.45, p.h * 0.86, p.h * 0.45, 'orange', 'green'));
});
item('cat-pair-fence', 'Two cats on a fence', 'wide', ['fence', 'garage', 'wall', 'ground'], 1, 'contain', (p) => {
  p.add(rectEl(p.w * 0.1, p.h * 0.78, p.w * 0.8, p.h * 0.05, `fill="#ff7a00" ${p.glow(p.h * 0.01)}`));
  p.add(catAt(p, p.w * 0.35, p.h * 0.78, p.h * 0.42, 'orange', 'yellow'));
  p.add(catAt(p, p.w * 0.62, p.h * 0.78, p.h * 0.36, 'purple', 'green'));
});
item('cat-tall-door', 'Tall black cat (door)', 'tall', ['door'], 1, 'contain', (p) => p.add(catAt(p, p.w * 0.36, p.h * 0.78, p.w * 0.62, 'orange', 'yellow')));

// Spiders and webs (8)
item('web-corner-white', 'Cobweb in a corner', 'square', ['window', 'frame', 'furniture', 'ceiling', 'other'], 1, 'contain', (p) => p.add(webAt(p, p.w * 0.08, p.h * 0.08, p.w * 0.82, 'white', 0, Math.PI / 2)));
item('web-full-cyan', 'Round spider web', 'square', ['window', 'tree', 'mirror', 'ceiling', 'fence'], 1, 'contain', (p) => p.add(webAt(p, p.w / 2, p.h / 2, p.w * 0.42, 'cyan', 0, Math.PI * 2 * 9 / 10)));
item('web-spider-purple', 'Spider on its web', 'square', ['window', 'tree', 'frame', 'fence', 'door'], 1, 'contain', (p) => {
  p.add(webAt(p, p.w / 2, p.h / 2, p.w * 0.42, 'white', 0, Math.PI * 2 * 9 / 10));
  p.add(spiderAt(p, p.w * 0.5, p.h * 0.44, p.w * 0.09, 'purple'));
});
for (const colour of ['green', 'red']) {
  item(`spider-hanging-${colour}`, `Hanging spider (${colour})`, 'tall', ['door', 'tree', 'window', 'ceiling'], 3, 'contain', (p) => {
    p.add(`<line x1="${n(p.w / 2)}" y1="${n(p.h * 0.06)}" x2="${n(p.w / 2)}" y2="${n(p.h * 0.5)}" stroke="#e8f0ff" stroke-width="${n(p.w * 0.012)}" ${p.glow(p.w * 0.008)}/>`);
    p.add(spiderAt(p, p.w / 2, p.h * 0.55, p.w * 0.22, colour));
  });
}
item('spiders-wide', 'Spiders on threads (garage)', 'wide', ['garage', 'wall', 'ceiling', 'tree'], 3, 'contain', (p, r) => {
  for (let i = 0; i < 5; i++) {
    const x = p.w * (0.14 + i * 0.18), y = p.h * (0.35 + 0.3 * r());
    p.add(`<line x1="${n(x)}" y1="${n(p.h * 0.06)}" x2="${n(x)}" y2="${n(y)}" stroke="#e8f0ff" stroke-width="${n(p.h * 0.008)}" ${p.glow(p.h * 0.005)}/>`);
    p.add(spiderAt(p, x, y + p.h * 0.03, p.h * 0.07, ['purple', 'green', 'red', 'orange', 'cyan'][i]));
  }
});
item('web-wall-wide', 'Two big webs (wall)', 'wall', ['wall', 'garage', 'fence'], 1, 'contain', (p) => {
  p.add(webAt(p, p.w * 0.06, p.h * 0.08, p.h * 0.75, 'white', 0, Math.PI / 2));
  p.add(webAt(p, p.w * 0.94, p.h * 0.08, p.h * 0.75, 'cyan', Math.PI / 2, Math.PI));
});
item('spider-giant', 'Giant spider', 'square', ['window', 'garage', 'mirror', 'other'], 1, 'contain', (p) => p.add(spiderAt(p, p.w / 2, p.h * 0.42, p.w * 0.24, 'orange')));

// Skulls (7)
item('skull-red-eyes', 'Skull with red eyes', 'square', ['window', 'frame', 'fireplace', 'furniture', 'other'], 2, 'contain',
  (p) => p.add(skullAt(p, p.w / 2, p.h * 0.5, p.w * 0.5, 'red')));
item('skull-green-eyes', 'Skull in a toxic glow', 'square', ['window', 'frame', 'fireplace', 'furniture', 'other'], 2, 'contain', (p) => {
  p.add(circle(p.w / 2, p.h * 0.5, p.w * 0.44, `fill="${p.radial([[0, '#3dff2a', 0.7], [0.6, '#3dff2a', 0.25], [1, '#3dff2a', 0]])}"`));
  p.add(skullAt(p, p.w / 2, p.h * 0.52, p.w * 0.4, 'green'));
});
item('skull-crossbones', 'Skull and crossbones', 'square', ['door', 'window', 'frame', 'fence'], 1, 'contain', (p) => {
  p.add(boneAt(p, p.w * 0.16, p.h * 0.22, p.w * 0.84, p.h * 0.82, p.w * 0.5));
  p.add(boneAt(p, p.w * 0.84, p.h * 0.22, p.w * 0.16, p.h * 0.82, p.w * 0.5));
  p.add(skullAt(p, p.w / 2, p.h * 0.48, p.w * 0.42, 'red'));
});
item('skulls-row-wide', 'Row of skulls (garage)', 'wide', ['garage', 'wall', 'fence', 'ground'], 2, 'contain', (p) => {
  ['green', 'red', 'yellow', 'red', 'green'].forEach((c, i) => p.add(skullAt(p, p.w * (0.14 + i * 0.18), p.h * 0.52, p.h * (i === 2 ? 0.36 : 0.28), c)));
});
item('skull-door-tall', 'Skull totem (door)', 'tall', ['door'], 2, 'contain', (p) => {
  [[0.25, 'red'], [0.52, 'green'], [0.79, 'yellow']].forEach(([y, c]) => p.add(skullAt(p, p.w / 2, p.h * y, p.w * 0.42, c)));
});
item('skull-shelf', 'Skull with a candle', 'square', ['furniture', 'fireplace', 'frame', 'lamp'], 2, 'contain', (p) => {
  p.add(skullAt(p, p.w * 0.42, p.h * 0.58, p.w * 0.42, 'yellow'));
  p.add(candleAt(p, p.w * 0.8, p.h * 0.9, p.w * 0.08, p.h * 0.32, '#ffb347'));
});

// Tombstones and graveyards (7)
item('tombstone-rip', 'Tombstone RIP', 'square', ['ground', 'window', 'fence', 'door'], 1, 'contain', (p) => {
  p.add(fogBand(p, p.h * 0.86, p.w, p.h * 0.06, '#5fd89a'));
  p.add(stoneAt(p, p.w / 2, p.h * 0.86, p.w * 0.5, p.h * 0.62, 'round', 'RIP'));
});
item('tombstone-cross', 'Cross grave', 'square', ['ground', 'fence', 'window'], 1, 'contain', (p) => {
  p.add(fogBand(p, p.h * 0.86, p.w, p.h * 0.06, '#a030ff'));
  p.add(stoneAt(p, p.w / 2, p.h * 0.86, p.w * 0.5, p.h * 0.68, 'cross'));
});
item('graveyard-wide', 'Graveyard (garage)', 'wide', ['garage', 'ground', 'wall', 'fence'], 3, 'contain', (p) => {
  p.add(moonDisc(p, p.w * 0.78, p.h * 0.26, p.h * 0.13, 'white', true));
  p.add(fogBand(p, p.h * 0.82, p.w, p.h * 0.08, '#5fd89a'));
  [[0.2, 0.34, 'round', 'RIP'], [0.38, 0.26, 'cross', ''], [0.55, 0.4, 'round', 'RIP'], [0.72, 0.24, 'round', ''], [0.86, 0.3, 'cross', '']]
    .forEach(([x, h, k, t]) => p.add(stoneAt(p, p.w * x, p.h * 0.84, p.h * h * 0.7, p.h * h * 1.4, k, t)));
});
item('graveyard-ground', 'Graves in the fog (lawn)', 'wide', ['ground', 'fence'], 3, 'contain', (p) => {
  p.add(fogBand(p, p.h * 0.75, p.w, p.h * 0.14, '#2a8cff'));
  [0.16, 0.34, 0.52, 0.7, 0.86].forEach((x, i) => p.add(stoneAt(p, p.w * x, p.h * 0.8, p.h * 0.22, p.h * (0.34 + (i % 2) * 0.1), i % 2 ? 'cross' : 'round', i % 2 ? '' : 'RIP')));
});
item('tombstone-tall-door', 'Crypt stone (door)', 'tall', ['door'], 1, 'contain', (p) => {
  p.add(fogBand(p, p.h * 0.9, p.w, p.h * 0.05, '#5fd89a'));
  p.add(stoneAt(p, p.w / 2, p.h * 0.88, p.w * 0.56, p.h * 0.66, 'round', 'RIP'));
});
item('grave-hands', 'Hands rising from the grave', 'wall', ['ground', 'wall', 'garage'], 3, 'contain', (p) => {
  p.add(fogBand(p, p.h * 0.85, p.w, p.h * 0.08, '#3dff2a'));
  for (const [x, h] of [[0.3, 0.42], [0.5, 0.55], [0.7, 0.38]]) {
    const X = p.w * x, yb = p.h * 0.86, top = yb - p.h * h;
    const green = p.linear([[0, '#b8ff7a'], [1, '#3a8a20']]);
    let d = `<rect x="${n(X - p.h * 0.05)}" y="${n(top + p.h * 0.12)}" width="${n(p.h * 0.1)}" height="${n(p.h * h - p.h * 0.12)}" fill="${green}"/>`;
    d += ellipse(X, top + p.h * 0.13, p.h * 0.08, p.h * 0.07, `fill="${green}"`);
    for (let k = 0; k < 4; k++) d += rectEl(X - p.h * 0.07 + k * p.h * 0.045, top + (k === 0 || k === 3 ? p.h * 0.03 : 0), p.h * 0.03, p.h * 0.1, `rx="${n(p.h * 0.015)}" fill="${green}"`);
    p.add(group(p.glow(p.h * 0.01), d));
  }
});

// Candles (6)
item('candle-single', 'Candle', 'tall', ['window', 'fireplace', 'lamp', 'furniture', 'door'], 2, 'contain', (p) => p.add(candleAt(p, p.w / 2, p.h * 0.9, p.w * 0.2, p.h * 0.45, '#ffb347')));
item('candles-trio', 'Three candles', 'square', ['fireplace', 'window', 'furniture', 'frame', 'lamp'], 2, 'contain', (p) => {
  [[0.3, 0.45], [0.5, 0.6], [0.7, 0.35]].forEach(([x, h]) => p.add(candleAt(p, p.w * x, p.h * 0.9, p.w * 0.12, p.h * h, '#ffb347')));
});
item('candles-row-wide', 'Row of candles', 'wide', ['fireplace', 'furniture', 'wall', 'garage'], 2, 'contain', (p) => {
  for (let i = 0; i < 7; i++) p.add(candleAt(p, p.w * (0.14 + i * 0.12), p.h * 0.88, p.h * 0.07, p.h * (0.25 + (i % 3) * 0.1), '#ffb347'));
});
item('candle-green', 'Witch candle (green flame)', 'tall', ['window', 'lamp', 'furniture'], 2, 'contain', (p) => p.add(candleAt(p, p.w / 2, p.h * 0.88, p.w * 0.3, p.h * 0.28, '#3dff2a', '#c8b0ff')));
item('candelabra-gold', 'Candelabra', 'square', ['fireplace', 'frame', 'furniture', 'window', 'lamp'], 2, 'contain', (p) => {
  const gold = p.linear([[0, '#ffe9a0'], [1, '#8a5a10']], 1, 0);
  p.add(group(p.glow(p.w * 0.005), pathEl(`M${n(p.w * 0.2)},${n(p.h * 0.6)} Q${n(p.w * 0.2)},${n(p.h * 0.75)} ${n(p.w * 0.5)},${n(p.h * 0.75)} Q${n(p.w * 0.8)},${n(p.h * 0.75)} ${n(p.w * 0.8)},${n(p.h * 0.6)}`,
    `fill="none" stroke="${gold}" stroke-width="${n(p.w * 0.03)}"`) + rectEl(p.w * 0.485, p.h * 0.55, p.w * 0.03, p.h * 0.35, `fill="${gold}"`) +
    ellipse(p.w * 0.5, p.h * 0.9, p.w * 0.14, p.h * 0.03, `fill="${gold}"`)));
  [[0.2, 0.6], [0.5, 0.55], [0.8, 0.6]].forEach(([x, y]) => p.add(candleAt(p, p.w * x, p.h * y, p.w * 0.08, p.h * 0.2, '#ffb347')));
});

// Cauldrons (5)
for (const colour of ['green', 'purple']) {
  item(`cauldron-${colour}`, `Bubbling cauldron (${colour})`, 'square', ['fireplace', 'ground', 'window', 'furniture'], 2, 'contain',
    (p) => p.add(cauldronAt(p, p.w / 2, p.h * 0.52, p.w * 0.34, colour)));
}
item('cauldron-wide', 'Cauldron and bats (garage)', 'wide', ['garage', 'fireplace', 'wall'], 2, 'contain', (p, r) => {
  p.add(cauldronAt(p, p.w / 2, p.h * 0.5, p.h * 0.32, 'green'));
  const g = p.glow(p.h * 0.01);
  for (let i = 0; i < 6; i++) p.add(batAt(p, p.w * (i < 3 ? 0.12 + 0.2 * r() : 0.68 + 0.2 * r()), p.h * (0.2 + 0.5 * r()), p.h * 0.06, '#a030ff', g));
});
item('potion-bottles', 'Potion bottles', 'wall', ['furniture', 'fireplace', 'frame', 'lamp'], 2, 'contain', (p) => {
  [[0.3, 'green', 0.5], [0.5, 'purple', 0.62], [0.7, 'red', 0.45]].forEach(([x, c, h]) => {
    const [hi, mid] = PAL[c];
    const X = p.w * x, yb = p.h * 0.85, r = p.h * 0.15;
    p.add(circle(X, yb - r, r, `fill="${p.radial([[0, '#ffffff'], [0.3, hi], [1, mid]])}" ${p.glow(r * 0.15)}`));
    p.add(rectEl(X - r * 0.25, yb - p.h * h, r * 0.5, p.h * h - r * 1.8, `fill="${mid}"`) + rectEl(X - r * 0.32, yb - p.h * h - r * 0.2, r * 0.64, r * 0.25, 'fill="#c49a6c"'));
  });
});

// Drips (5)
for (const [colour, label] of [['green', 'slime'], ['red', 'blood'], ['purple', 'ooze']]) {
  item(`drips-${label}-wall`, `Dripping ${label} (wall)`, 'wall', ['wall', 'garage', 'window', 'other'], 3, 'contain', (p) => p.add(dripsBand(p, p.w * 0.06, p.w * 0.94, p.h * 0.16, p.h * 0.62, colour, seedOf(label))));
}
item('drips-slime-door', 'Slime down the door', 'tall', ['door', 'window'], 3, 'contain', (p) => p.add(dripsBand(p, p.w * 0.08, p.w * 0.92, p.h * 0.16, p.h * 0.62, 'green', 7)));
item('drips-blood-fireplace', 'Bleeding mantel', 'wide', ['fireplace', 'garage', 'furniture'], 3, 'contain', (p) => p.add(dripsBand(p, p.w * 0.08, p.w * 0.92, p.h * 0.16, p.h * 0.6, 'red', 11)));

// Forests (5)
for (const [sky, label] of [['#ff7a00', 'orange'], ['#a030ff', 'purple'], ['#3dff2a', 'green']]) {
  item(`forest-${label}-dusk`, `Dead forest at dusk (${label})`, 'wide', ['wall', 'garage', 'window', 'tree'], 3, 'contain', (p, r) => {
    p.add(ellipse(p.w / 2, p.h * 0.62, p.w * 0.42, p.h * 0.36, `fill="${p.radial([[0, '#ffffff', 0.9], [0.25, sky, 0.9], [1, sky, 0]])}"`));
    p.add(moonDisc(p, p.w * 0.5, p.h * 0.42, p.h * 0.11, 'white', false));
    for (let i = 0; i < 5; i++) p.add(deadTree(p, p.w * (0.2 + i * 0.15 + (r() - 0.5) * 0.05), p.h * 0.9, p.h * (0.55 + r() * 0.25), seedOf(label + i), '#000'));
    p.add(rectEl(p.w * 0.06, p.h * 0.88, p.w * 0.88, p.h * 0.04, 'fill="#000"'));
  });
}
item('tree-haunted-glow', 'Haunted tree with eyes', 'square', ['tree', 'window', 'mirror', 'frame'], 1, 'contain', (p) => {
  p.add(circle(p.w / 2, p.h * 0.5, p.w * 0.4, `fill="${p.radial([[0, '#ff7a00', 0.85], [1, '#ff7a00', 0]])}"`));
  p.add(deadTree(p, p.w / 2, p.h * 0.92, p.h * 0.95, 42, '#000'));
  p.add(almondEye(p, p.w * 0.45, p.h * 0.62, p.w * 0.03, 'yellow', false) + almondEye(p, p.w * 0.55, p.h * 0.62, p.w * 0.03, 'yellow', false));
});
item('forest-tall-door', 'Dark woods path (door)', 'tall', ['door', 'tree'], 3, 'contain', (p) => {
  p.add(ellipse(p.w / 2, p.h * 0.6, p.w * 0.42, p.h * 0.32, `fill="${p.radial([[0, '#d8f6ff', 0.9], [0.4, '#2a8cff', 0.8], [1, '#2a8cff', 0]])}"`));
  p.add(deadTree(p, p.w * 0.36, p.h * 0.92, p.h * 0.8, 5, '#000') + deadTree(p, p.w * 0.64, p.h * 0.92, p.h * 0.85, 6, '#000'));
});

// Portraits (5)
for (const [who, eyes, label, backdrop] of [['lady', 'red', 'lady', '#c02a70'], ['gent', 'yellow', 'gentleman', '#20a070'],
  ['child', 'cyan', 'child', '#3a5ad0'], ['skeleton', 'green', 'skeleton', '#7a4a10'], ['ghost', 'cyan', 'ghost', '#102a40']]) {
  item(`portrait-${who}`, `Haunted portrait (${label})`, 'portrait', ['frame', 'mirror', 'window', 'door'], 1, 'contain', (p) => p.add(portrait(p, who, eyes, backdrop)));
}

// Text signs (6)
for (const [id, lines, colour, shape, cls] of [
  ['sign-boo', ['BOO!'], 'orange', 'wall', ['garage', 'door', 'wall', 'window', 'other']],
  ['sign-trick-or-treat', ['TRICK', 'OR TREAT'], 'purple', 'wide', ['garage', 'wall', 'fence', 'ground', 'other']],
  ['sign-happy-halloween', ['HAPPY', 'HALLOWEEN'], 'orange', 'wide', ['garage', 'wall', 'fence', 'other']],
  ['sign-keep-out', ['KEEP', 'OUT'], 'red', 'tall', ['door', 'fence', 'other']],
  ['sign-beware', ['BEWARE'], 'green', 'wall', ['garage', 'fence', 'ground', 'wall', 'other']],
  ['sign-enter', ['ENTER', 'IF YOU', 'DARE'], 'cyan', 'tall', ['door', 'window', 'other']],
]) {
  item(id, 'Sign: ' + lines.join(' '), shape, cls, 2, 'contain', (p) => {
    const longest = Math.max(...lines.map((t) => t.length));
    p.add(textSign(p, lines, colour, Math.min(p.w * 0.8 / (longest * 0.78), p.h * 0.62 / lines.length)));
  });
}

// ---- Writing ------------------------------------------------------------------------------------------------------------

function main() {
  if (items.length !== 95) throw new Error('the pack should hold 95 pictures, not ' + items.length);
  const ids = new Set();
  for (const it of items) {
    if (!/^[a-z0-9]+(-[a-z0-9]+)*$/.test(it.id) || ids.has(it.id)) throw new Error('bad or repeated id ' + it.id);
    ids.add(it.id);
  }
  fs.mkdirSync(OUT, { recursive: true });
  for (const f of fs.readdirSync(OUT)) if (f.endsWith('.svg.gz')) fs.unlinkSync(path.join(OUT, f));
  const index = { v: 1, items: [] };
  for (const it of items) {
    const file = it.id + '.svg';
    // Node writes no name and a zero time into the gzip header, so the bytes depend on the picture alone.
    fs.writeFileSync(path.join(OUT, file + '.gz'), zlib.gzipSync(Buffer.from(it.svg, 'utf8'), { level: 9 }));
    index.items.push({ id: it.id, name: it.name, file, cls: it.cls, fit: it.fit, anim: it.anim });
  }
  fs.writeFileSync(path.join(OUT, 'index.json'), JSON.stringify(index, null, 1) + '\n');
  console.log('Wrote ' + items.length + ' pictures and index.json to ' + OUT);
}

if (require.main === module) main();
module.exports = { items };
