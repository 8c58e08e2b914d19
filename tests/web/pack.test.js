// The built-in picture pack: the generator writes the same bytes as the committed web/pack, and every picture and
// index entry has the form the composer and the host rely on.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const WEB = path.join(__dirname, '..', '..', 'web');

const PACK = path.join(WEB, 'pack');
const TOOL = path.join(__dirname, '..', '..', 'tools', 'make-pack.js');
const index = JSON.parse(fs.readFileSync(path.join(PACK, 'index.json'), 'utf8'));

test('a rerun of the generator is byte-identical to web/pack', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pack-'));
  try {
    execFileSync(process.execPath, [TOOL, dir]);
    const names = (d) => fs.readdirSync(d).sort();
    assert.deepEqual(names(dir), names(PACK));
    for (const f of names(PACK)) assert.ok(fs.readFileSync(path.join(dir, f)).equals(fs.readFileSync(path.join(PACK, f))), f);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('95 entries: kebab-case ids, files present, classes for every picture look-up class, tall doors, wide garages', () => {
  assert.equal(index.v, 1);
  assert.equal(index.items.length, 95);
  const ids = new Set();
  const classes = new Set();
  for (const it of index.items) {
    assert.match(it.id, /^[a-z0-9]+(-[a-z0-9]+)+$/);
    assert.ok(!ids.has(it.id), it.id);
    ids.add(it.id);
    assert.equal(it.file, it.id + '.svg');
    assert.ok(fs.existsSync(path.join(PACK, it.file + '.gz')), it.file);
    assert.ok(!Object.hasOwn(it, 'kind') && !Object.hasOwn(it, 'url'));
    assert.ok(['contain', 'cover'].includes(it.fit));
    assert.ok([0, 1, 2, 3].includes(it.anim));
    assert.ok(typeof it.name === 'string' && it.name.length > 2);
    it.cls.forEach((c) => classes.add(c));
  }
  // Every class a surface can look pictures up under (the mapped ones and those that look up their own).
  for (const c of ['ground', 'wall', 'frame', 'window', 'garage', 'door', 'tree', 'fence', 'mirror', 'fireplace', 'ceiling',
    'other', 'lamp', 'furniture']) assert.ok(classes.has(c), c);
  const size = (it) => {
    const svg = zlib.gunzipSync(fs.readFileSync(path.join(PACK, it.file + '.gz'))).toString('utf8');
    const m = /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)">/.exec(svg);
    assert.ok(m, it.id + ' opens with width, height and viewBox');
    assert.equal(m[1], m[3]);
    assert.equal(m[2], m[4]);
    return [Number(m[1]), Number(m[2]), svg];
  };
  let tallDoors = 0, wideGarages = 0;
  for (const it of index.items) {
    const [w, h, svg] = size(it);
    // No outside references: nothing fetched, no script; fills point at the picture's own definitions only.
    assert.ok(!/<(image|script|use|foreignObject|style)\b|href=|@import|javascript:/i.test(svg), it.id);
    assert.deepEqual(svg.replace('xmlns="http://www.w3.org/2000/svg"', '').match(/https?:/g), null, it.id);
    for (const u of svg.match(/url\([^)]*\)/g) || []) assert.match(u, /^url\(#[a-z]\d+\)$/, it.id);
    assert.match(svg, /<rect width="\d+" height="\d+" fill="#000"\/>/, it.id + ' on pure black');
    if (it.cls.includes('door') && h > w * 1.3) tallDoors++;
    if (it.cls.includes('garage') && w > h * 1.3) wideGarages++;
  }
  assert.ok(tallDoors >= 8, 'tall door pictures: ' + tallDoors);
  assert.ok(wideGarages >= 10, 'wide garage pictures: ' + wideGarages);
  // gzip without a time stamp or file name.
  for (const it of index.items.slice(0, 5)) {
    const gz = fs.readFileSync(path.join(PACK, it.file + '.gz'));
    assert.equal(gz.readUInt32LE(4), 0);
    assert.equal(gz[3] & 0x08, 0);
  }
});
