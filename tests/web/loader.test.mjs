import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';
import { rect } from './fixtures.js';

import * as M from '../../web/projection/math.js';
import * as P from '../../web/projection/project.js';
import * as F from '../../web/projection/frame.js';

function load(doc) {
  const lines = [];
  const p = P.loadDoc(doc, { log: (l) => lines.push(l) });
  return { p, lines };
}
const allFinite = (v) => (Array.isArray(v) ? v.every(allFinite) : Number.isFinite(v));

test('safeMediaUrl accepts media addresses only', () => {
  const good = [
    '/media/pumpkin.png', '/media/my%20clip.mp4', '/media/%E2%9C%A8%20sparkle.gif', "/media/it's(1).webm",
    '/pack/bat-single.svg', '/packs/halloween-photos/ghost_01.jpg', '/packs/halloween-loops/fog loop.mp4',
    'data:image/jpeg;base64,/9j/4AAQSkZJRg==', 'data:image/png,abc', 'data:image/svg+xml;utf8,<svg/>',
  ];
  for (const url of good) assert.equal(P.safeMediaUrl(url), url, url);
  const bad = [
    '/api/quit', '/api/output/close?x=/a.png', '/api/media/delete?name=a.png', '../secret.png', '/media/../x.png',
    '/media/a/b.png', '/media/%2e%2e%2fsettings.json', '/media/.hidden.png', '/media/%2Ehidden.png',
    '/media/a.png?x=1', '/media/a.png#f', '/media/a%5Cb.png', '/media/a%00.png', '/media/%zz.png', '/media/',
    '/media/a.png\n', '/MEDIA/a.png', ' /media/a.png', 'http://example.com/a.png', 'https://x/y.png',
    '//evil.example/a.png', 'file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,<script>x</script>',
    'blob:http://127.0.0.1/abc', '/pack/../x.svg', '/pack/a.png', '/pack/sub/a.svg', '/pack/..svg', '/packs/../x/a.png',
    '/packs/id/../a.png', '/packs/id/sub/a.png', '/packs/id/..', '/packs/id/%2e%2e', '/packs/id/.env',
    '/vendor/ort.all.min.js', '/index.html', '', null, undefined, 42, {}, ['/media/a.png'],
  ];
  for (const url of bad) assert.equal(P.safeMediaUrl(url), null, JSON.stringify(url));
});

test('an older document gains every newer field with its default and keeps its own', () => {
  const surf = { id: 'sfa', name: 'Wall', cls: 'wall', poly: rect(0.1, 0.1, 0.5, 0.5), quad: rect(0.1, 0.1, 0.5, 0.5),
    rev: 3, myNote: 'kept' };
  const old = {
    version: 1, name: 'Old house', created: 1600000000000,
    scene: { image: 'data:image/jpeg;base64,AAAA', w: 1024, h: 768, source: 'photo' },
    map: { mode: 'camera', pairs: [{ c: [0, 0], p: [0.1, 0.1] }], projRes: [1280, 720] },
    surfaces: [surf],
    scenes: [{ id: 's1', name: 'Scene 1', duration: 20, assign: { sfa: { type: 'fx', id: 'fx:fog' } } }],
    playlist: { auto: true, crossfade: 2, index: 0 },
    output: { brightness: 0.9 },
    schedule: { enabled: true, start: 'time' },
    promptIdeas: { theme: 'spooky', list: ['a'] },
  };
  const { p, lines } = load(JSON.parse(JSON.stringify(old)));
  assert.deepEqual(lines, []);
  assert.deepEqual(p.surfaces, [surf]);
  assert.deepEqual(p.scenes, old.scenes);
  assert.deepEqual(p.playlist, old.playlist, 'taken as stored');
  assert.deepEqual([p.name, p.created, p.scene.image, p.promptIdeas], ['Old house', 1600000000000, old.scene.image, old.promptIdeas]);
  assert.deepEqual(p.map, { mode: 'camera', manual: [[0.05, 0.05], [0.95, 0.05], [0.95, 0.95], [0.05, 0.95]],
    pairs: old.map.pairs, local: true, sigma: 0.3, rms: null, projRes: [1280, 720] });
  assert.equal(p.output.brightness, 0.9);
  assert.equal(p.output.gamma, 1);
  assert.deepEqual(p.output.edge, [0, 0, 0, 0]);
  assert.deepEqual([p.schedule.enabled, p.schedule.start, p.schedule.end, p.schedule.fadeMin], [true, 'time', '23:00', 10]);
  const fresh = P.newProject();
  for (const k of ['audio', 'director', 'motion', 'correction']) assert.deepEqual(p[k], fresh[k], k);
  assert.deepEqual(p.alignHist, []);
  // A saved fresh project loads back unchanged and silently.
  const again = load(JSON.parse(JSON.stringify(fresh)));
  assert.deepEqual([again.p, again.lines], [fresh, []]);
});

test('a damaged document is repaired, logged, and draws', () => {
  const wallPoly = rect(0.1, 0.1, 0.6, 0.6);
  const doc = {
    name: 42,
    scene: { image: 'http://evil.example/x.jpg', w: 'wide', h: 720 },
    map: { mode: 'manual', manual: [[0, 0], [1, 0], [1, 1]], pairs: [{ c: [0, 0], p: [0, 0] }, { c: [0, 'x'] }, null],
      sigma: 'wide', projRes: null, calRes: 'big' },
    surfaces: [
      { id: 'a', cls: 'wall', name: 'Wall', poly: [[0.1, 0.1], [0.6, 0.1], [0.6, null], { x: 0.6, y: 0.6 }, [0.1, 0.6, 7]],
        quad: rect(0.1, 0.1, 0.6, 0.6), opacity: 'x', edgePath: 'junk', uvRange: [0, 'x'], cal: { pairs: null } },
      { id: 'b', cls: 'window', name: 'Three corners', poly: rect(0.2, 0.2, 0.3, 0.3), quad: [[0.2, 0.2], [0.3, 0.2], [0.3, 0.3]] },
      { id: 'c', cls: 'door', name: 'Quad only', quad: rect(0.4, 0.3, 0.5, 0.6), poly: null },
      { id: 'd', cls: 'tree', name: 'Nothing usable', poly: [[NaN, 1], 'x'], quad: null },
      null, 'surface',
      { id: '__proto__', cls: 'constructor', name: 'Odd', poly: wallPoly, quad: wallPoly },
      { id: 'a', cls: 'window', name: 'Same id', poly: rect(0.7, 0.1, 0.8, 0.2), quad: rect(0.7, 0.1, 0.8, 0.2) },
    ],
    scenes: [
      { id: 's1', name: 'One', duration: 'long', assign: {
        a: { type: 'media', src: { kind: 'image', url: '/api/quit' } },
        b: { type: 'media', src: { kind: 'image', url: '/media/ok.png' }, scale: null },
        c: 'not a look',
      } },
      7,
      { id: 's3', name: 'Three', duration: 10, assign: null },
    ],
    playlist: { auto: true, crossfade: 'slow', index: 0 },
    output: { edge: null, brightness: '1' },
    schedule: { days: 'weekends', startTime: '25:99', lat: null },
    director: { off: null },
    alignHist: null,
  };
  const json = JSON.stringify(doc).replace('"assign":{"a"', '"assign":{"__proto__":{"type":"fx","id":"fx:fog"},"a"');
  const parsed = JSON.parse(json);
  assert.ok(Object.hasOwn(parsed.scenes[0].assign, '__proto__'), 'fixture carries an own __proto__ key');
  const { p, lines } = load(parsed);

  assert.ok(lines.length > 15 && lines.every((l) => l.startsWith('WARN project repaired: ')), lines.join('\n'));
  assert.ok(lines.some((l) => l.includes('Nothing usable') && l.includes('left out')));
  assert.ok(lines.some((l) => l.includes('/api/quit')));
  assert.equal(p.name, '42');
  assert.deepEqual([p.scene.image, p.scene.w, p.scene.h], [null, 1280, 720]);
  assert.deepEqual(p.map.manual, [[0, 0], [1, 0], [1, 1], [0.05, 0.95]]);
  assert.deepEqual(p.map.pairs, [{ c: [0, 0], p: [0, 0] }]);
  assert.deepEqual([p.map.sigma, p.map.projRes, p.map.calRes], [0.3, [1920, 1080], undefined]);

  // Every surface with a usable point is kept.
  assert.deepEqual(p.surfaces.map((s) => s.name), ['Wall', 'Three corners', 'Quad only', 'Odd', 'Same id']);
  const [wall, three, quadOnly, odd, twin] = p.surfaces;
  assert.deepEqual(wall.poly, [[0.1, 0.1], [0.6, 0.1], [0.6, 0.6], [0.1, 0.6]]);
  assert.deepEqual([wall.opacity, wall.edgePath, wall.uvRange, wall.cal.pairs], [undefined, undefined, undefined, []]);
  assert.deepEqual(three.quad, M.quadOf(rect(0.2, 0.2, 0.3, 0.3)));
  assert.deepEqual(quadOnly.poly, rect(0.4, 0.3, 0.5, 0.6));
  assert.ok(odd.id !== '__proto__' && odd.id.startsWith('sf'));
  assert.ok(twin.id !== 'a', 'a repeated id is replaced');
  for (const s of p.surfaces) assert.ok(allFinite(s.poly) && allFinite(s.quad) && s.quad.length === 4);

  assert.deepEqual(p.scenes.map((s) => [s.name, s.duration]), [['One', 20], ['Three', 10]]);
  assert.deepEqual(Object.keys(p.scenes[0].assign), ['b']);
  assert.deepEqual(p.scenes[0].assign.b, { type: 'media', src: { kind: 'image', url: '/media/ok.png' } });
  assert.equal(Object.getPrototypeOf(p.scenes[0].assign), Object.prototype, 'no prototype change from the document');
  assert.deepEqual(p.scenes[1].assign, {});
  assert.equal(({}).type, undefined, 'nothing polluted');
  assert.deepEqual([p.playlist.crossfade, p.output.edge, p.output.brightness], [1.5, [0, 0, 0, 0], 1]);
  assert.deepEqual([p.schedule.days.length, p.schedule.startTime, p.schedule.lat], [7, '18:00', 32.79]);
  assert.deepEqual([p.director.off, p.alignHist], [[], []]);

  // The repaired project composes and draws in both views, the odd class included.
  P.applyTheme(p, 'Halloween');
  for (const view of ['projector', 'scene']) {
    const f = F.buildFrame(p, { playStart: 0, t0: 0 }, 3000, view);
    assert.equal(f.items.length, 5);
    for (const it of f.items) assert.ok(allFinite(Array.from(it.H)) && Number.isFinite(it.opacity));
  }
  assert.equal(p.scenes[0].assign[odd.id].id, 'fx:fog', 'an unknown class gets the "other" effect');
});

test('documents that are not records start a new project; the log defaults to the page link', async () => {
  for (const bad of [null, 'project', [], 42]) {
    const { p, lines } = load(bad);
    assert.equal(p.name, 'My house');
    assert.equal(lines.length, 1);
  }
  // Without a `log` the repairs go to the page link: its console, the session log and the page's log panel.
  const seen = [];
  const page = { console: { log: (l) => seen.push(l) }, fetch: async (url, init) => { seen.push('sent ' + init.body); return { ok: true }; } };
  const [net, project] = await loadPage(page, 'link/net.js', 'projection/project.js');
  net.setWho('control');
  project.loadDoc({ surfaces: null });
  assert.deepEqual(seen, ['WARN project repaired: surfaces was not a list',
    'sent [control] WARN project repaired: surfaces was not a list']);
  net.setOnlog((l) => seen.push('panel ' + l));
  seen.length = 0;
  project.loadDoc({ scenes: null });
  assert.deepEqual(seen, ['WARN project repaired: scenes was not a list',
    'sent [control] WARN project repaired: scenes was not a list', 'panel WARN project repaired: scenes was not a list']);
});

test('repairLook for importers: keeps good looks, refuses others', () => {
  const notes = [];
  const fix = (n) => notes.push(n);
  assert.deepEqual(P.repairLook({ type: 'fx', id: 'fx:fire', speed: 2 }, fix, 'x'), { type: 'fx', id: 'fx:fire', speed: 2 });
  assert.equal(P.repairLook({ type: 'media', src: { url: 'http://x/y.png' } }, fix, 'x'), null);
  assert.equal(P.repairLook({ type: 'media' }, fix, 'x'), null);
  assert.equal(P.repairLook(null, fix, 'x'), null);
  assert.equal(notes.length, 3);
});
