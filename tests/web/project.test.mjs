import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB } from './page.mjs';
import { houseSurfaces } from './fixtures.js';

import * as M from '../../web/projection/math.js';
import * as P from '../../web/projection/project.js';
import * as F from '../../web/projection/frame.js';

// The presets are checked through one record, as a caller that holds the project model and the geometry kit.
const G = { proj: P, math: M };

test('a new project carries every default', () => {
  const p = P.newProject();
  assert.equal(p.name, 'My house');
  assert.equal(P.newProject('Barn').name, 'Barn');
  assert.ok(Math.abs(p.created - Date.now()) < 5000);
  assert.deepEqual(p.scenes, [{ id: 's1', name: 'Scene 1', duration: 20, assign: {} }]);
  assert.deepEqual([p.version, p.mode, p.surfaces, p.alignHist], [1, 'house', [], []]);
  assert.deepEqual(p.scene, { image: null, w: 1280, h: 720, source: 'none', lit: false });
  assert.deepEqual(p.map, { mode: 'identity', manual: [[0.05, 0.05], [0.95, 0.05], [0.95, 0.95], [0.05, 0.95]],
    pairs: [], local: true, sigma: 0.3, rms: null, projRes: [1920, 1080] });
  assert.deepEqual([p.playlist.auto, p.playlist.crossfade, p.playlist.index], [true, 1.5, 0]);
  assert.deepEqual([p.output.brightness, p.output.gamma, p.output.display, p.output.displayName], [1, 1, -1, '']);
  assert.deepEqual(p.schedule, { enabled: false, days: [false, false, false, false, false, false, false],
    start: 'sunset', offset: 0, startTime: '18:00', end: '23:00', fadeMin: 10, lat: 32.79, lon: -116.96 });
  assert.deepEqual(p.director, { enabled: false, theme: 'auto', minGap: 90, maxGap: 240, off: [] });
  assert.deepEqual(p.motion, { enabled: false, sens: 0.5, scare: true, scareSec: 8, cooldown: 20 });
  assert.deepEqual(p.audio, { name: '', volume: 0.7, reactive: false, gain: 0.8, music: false, beat: false,
    spectrum: false, beatMoment: false });
  assert.deepEqual(p.correction, { enabled: false, interval: 20, deadband: 1.2, strength: 0.6, hide: false, refC: null });
  const q = P.newProject();
  q.map.manual[0][0] = 9;
  q.schedule.days[0] = true;
  assert.deepEqual([P.newProject().map.manual[0][0], P.newProject().schedule.days[0]], [0.05, false], 'no shared defaults');
});

test('uid, touch and the mapping revision', () => {
  const before = Date.now();
  const a = P.uid('sf'), b = P.uid('sf');
  const m = /^sf([0-9a-z]+)$/.exec(a);
  assert.ok(m);
  assert.notEqual(a, b);
  // The time part is the current time in base 36; the counter follows it.
  const t = parseInt(a.slice(2, 2 + before.toString(36).length), 36);
  assert.ok(t >= before && t <= Date.now());
  const s = {};
  P.touch(s); P.touch(s);
  assert.equal(s.rev, 2);
  const r = F.mapRev;
  assert.equal(F.bumpMap(), r + 1);
  assert.equal(F.mapRev, r + 1);
});

test('class tables are complete, ordered, and safe to index with document data', () => {
  assert.deepEqual(Object.keys(P.CLASS_COLORS), ['wall', 'window', 'door', 'garage', 'roofline', 'tree', 'lawn',
    'fence', 'trim', 'ground', 'car', 'other', 'mirror', 'frame', 'fireplace', 'screen', 'shelf', 'curtain',
    'furniture', 'floor', 'ceiling']);
  assert.equal(P.CLASS_COLORS.garage, '#ff4da6');
  assert.equal(P.CLASS_COLORS.ceiling, '#9999cc');
  for (const k of ['constructor', '__proto__', 'toString', 'hasOwnProperty']) assert.equal(P.CLASS_COLORS[k], undefined, k);
  assert.deepEqual(Array.from(P.ROOM_CLASSES), ['mirror', 'frame', 'fireplace', 'screen', 'shelf', 'curtain',
    'furniture', 'floor', 'ceiling']);
  assert.deepEqual(Array.from(P.CUT_CLASSES), ['window', 'door', 'garage', 'mirror', 'frame', 'fireplace', 'shelf',
    'screen']);
});

// The preset table, column by column, as the show designers wrote it.
const COLS = ['window', 'door', 'garage', 'wall', 'roofline', 'tree', 'lawn', 'fence', 'trim', 'ground', 'car', 'other'];
const PRESETS = {
  Halloween: [
    ['Haunted house', 25, 'haunted heart jack fog outline-orange eyes fog web outline-orange toxic pumpkin fog'],
    ['Lightning storm', 20, 'haunted blood blood lightning outline-orange eyes fog ghosts outline-orange fog heart lightning'],
    ['Slime and fire', 20, 'fire toxic fire toxic outline-orange ghosts toxic fire outline-orange fire toxic fire'],
    ['Ghost party', 20, 'ghosts jack ghosts fog outline-orange ghosts fog web outline-orange fog pumpkin fog'],
  ],
  Christmas: [
    ['Classic lights', 25, 'warm gift gift snow bulbs twinkle glitter candy bulbs glitter twinkle snow'],
    ['Snowy night', 20, 'warm warm aurora snow outline-xmas twinkle snow candy outline-xmas snow stars snow'],
    ['Red and green', 20, 'warm gift candy chase bulbs twinkle chase candy bulbs chase twinkle chase'],
  ],
};
// Catalogue defaults (c1, c2, intensity) of the effects the presets use.
const DEFAULTS = {
  haunted: ['#ffb347', '#7a2a00', 1], heart: ['#ff0000', '#000000', 1], jack: ['#ff8a00', '#b02800', 1],
  fog: ['#5fd89a', '#1a0033', 0.55], 'outline-orange': ['#ff7a00', '#9b30ff', 1.2], eyes: ['#ffe000', '#000000', 1],
  web: ['#e8f0ff', '#000000', 1], toxic: ['#3dff2a', '#0a3d00', 1], pumpkin: ['#ff7a00', '#802000', 1],
  blood: ['#e00000', '#600000', 1], lightning: ['#bfd4ff', '#5a2d8c', 1], ghosts: ['#d8f6ff', '#101040', 1],
  fire: ['#ff3a00', '#ffd000', 1.1], warm: ['#ffc860', '#c06000', 1], gift: ['#d40000', '#ffd24a', 1],
  snow: ['#ffffff', '#000000', 1], bulbs: ['#ffffff', '#000000', 1], twinkle: ['#ffffff', '#000000', 1],
  glitter: ['#ffd24a', '#301800', 1], candy: ['#ff1a1a', '#ffffff', 1], aurora: ['#40ff90', '#a040ff', 1],
  'outline-xmas': ['#ff1a1a', '#18d040', 1.2], stars: ['#ffffff', '#000000', 1], chase: ['#ff1010', '#10c030', 1],
};

function themedProject(g) {
  const p = g.proj.newProject('House');
  // One surface of every class in the table, plus room and detected classes that fall back to "other".
  const classes = COLS.slice(0, -1).concat(['mirror', 'lamp', 'constructor']);
  p.surfaces = classes.map((cls, i) => ({ id: 'sf' + i, cls, poly: [[0, 0], [1, 0], [1, 1]], quad: [[0, 0], [1, 0], [1, 1], [0, 1]], rev: 1 }));
  p.playlist.auto = false; p.playlist.index = 3;
  return p;
}

function checkPresets(g) {
  assert.deepEqual(Array.from(g.proj.THEMES), ['Halloween', 'Christmas']);
  for (const theme of ['Halloween', 'Christmas']) {
    const p = themedProject(g);
    const ret = g.proj.applyTheme(p, theme);
    assert.equal(ret, p);
    assert.deepEqual(p.scenes.map((s) => [s.name, s.duration]), PRESETS[theme].map(([n, d]) => [n, d]));
    assert.equal(new Set(p.scenes.map((s) => s.id)).size, p.scenes.length);
    p.scenes.forEach((sc, k) => {
      assert.ok(sc.id.startsWith('sc'));
      const words = PRESETS[theme][k][2].split(' ');
      for (const s of p.surfaces) {
        const col = COLS.includes(s.cls) ? COLS.indexOf(s.cls) : COLS.length - 1;
        const [c1, c2, inten] = DEFAULTS[words[col]];
        assert.deepEqual(sc.assign[s.id], { type: 'fx', id: 'fx:' + words[col], c1, c2, scale: 1, speed: 1, inten },
          `${theme} / ${sc.name} / ${s.cls}`);
      }
    });
    assert.deepEqual([p.playlist.auto, p.playlist.index], [true, 0]);
    for (const s of p.surfaces) {
      const edge = s.cls === 'roofline' || s.cls === 'trim';
      assert.deepEqual([s.feather, s.rev], edge ? [1, 2] : [undefined, 1], s.cls);
    }
  }
}

test('theme presets follow the table (built-in defaults)', () => checkPresets(G));

test('theme presets agree with the effect library when it is loaded', { skip: !fs.existsSync(path.join(WEB, 'projection', 'fx.js')) }, () => {
  // The project model imports the effect library, so its presets take the library's colours.
  checkPresets(G);
});

test('the demo house takes the Halloween preset', () => {
  const p = P.newProject('Demo house');
  p.surfaces = houseSurfaces(G.math);
  P.applyTheme(p, 'Halloween');
  assert.equal(p.scenes.length, 4);
  const roof = p.surfaces.find((s) => s.cls === 'roofline');
  assert.deepEqual([p.scenes[0].assign[roof.id].id, roof.feather], ['fx:outline-orange', 1]);
  const before = JSON.stringify(p);
  P.applyTheme(p, 'Easter');
  assert.equal(JSON.stringify(p), before, 'an unknown theme changes nothing');
});
