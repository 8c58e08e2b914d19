// The room kit's prompt: aspects, position words, ideas per class and project kind, the per-surface lines and the
// order of the largest surfaces; and the sentences save() fails with before it posts anything.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

const calls = [];
const [K] = await loadPage({ fetch: async (url) => { calls.push(url); return new Response('{"ok":true}'); } },
  'compose/kit.js');
const box = (x, y, w, h) => [[x, y], [x + w, y], [x + w, y + h], [x, y + h]];
const surf = (name, cls, poly) => ({ id: 'sf' + name, name, cls, poly });

test('aspects and position words', () => {
  const project = { scene: { w: 1280, h: 720 }, surfaces: [
    surf('wide', 'wall', box(0.1, 0.1, 0.3, 0.1)), surf('square', 'window', box(0.4, 0.4, 0.2, 0.2)),
    surf('tall', 'door', box(0.7, 0.7, 0.09, 0.16)),
  ] };
  const list = K.describe(project, 'x').list;
  assert.deepEqual(list.map((d) => [d.ratio, d.aspect]), [[5.33, '16:9'], [1.78, '16:9'], [1, '1:1']]);
  assert.deepEqual(list.map((d) => d.where), ['upper left', 'middle center', 'lower right']);
  assert.deepEqual(list.map((d) => [d.left, d.top, d.wPct, d.hPct, d.areaPct, d.nPts]),
    [[10, 10, 30, 10, 3, 4], [40, 40, 20, 20, 4, 4], [70, 70, 9, 16, 1.4, 4]]);
  const table = [[1, '1:1'], [1.15, '1:1'], [1.16, '4:3'], [0.7, '2:3'], [2, '16:9'], [0.5, '9:16'], [1.45, '3:2'], [0, '1:1'],
    [NaN, '1:1'], [Infinity, '1:1']];
  for (const [a, label] of table) assert.equal(K.nearestAspect(a), label, String(a));
  // ln(4/3 / a) = ln(a / 1) at a = sqrt(4/3): the earlier label wins.
  assert.equal(K.nearestAspect(Math.sqrt(4 / 3)), '1:1');
  assert.equal(K.positionWords(0.34, 0.66), 'middle center');
  assert.equal(K.positionWords(0.3399, 0.6601), 'lower left');
});

test('ideas: room projects fall back to the house table, then to the default', () => {
  const room = { mode: 'room', surfaces: [surf('f', 'fence', box(0, 0, 0.1, 0.1)), surf('l', 'lamp', box(0, 0, 0.1, 0.1)),
    surf('w', 'window', box(0, 0, 0.1, 0.1)), surf('c', 'constructor', box(0, 0, 0.1, 0.1))] };
  const ideas = K.describe(room, 'x').list.map((d) => d.idea);
  assert.deepEqual(ideas, ['a row of pumpkins, small ghosts, or glowing eyes', 'a bold, simple scene that fits the theme',
    'a glowing figure or silhouette outside the glass', 'a bold, simple scene that fits the theme']);
  const house = { surfaces: [surf('m', 'mirror', box(0, 0, 0.1, 0.1)), surf('w', 'window', box(0, 0, 0.1, 0.1))] };
  assert.deepEqual(K.describe(house, 'x').list.map((d) => d.idea), ['a bold, simple scene that fits the theme',
    'a glowing figure or silhouette behind the glass (ghost, witch, shadow creature), lit from inside']);
});

test('the prompt: headings, one line per surface, the largest first in the last line', () => {
  const project = { mode: 'room', scene: {}, surfaces: [
    surf('Small', 'frame', box(0.1, 0.1, 0.1, 0.1)), surf('Big\nwall\r\nhere', 'wall', box(0, 0, 1, 0.8)),
    surf('Mid', 'mirror', box(0.4, 0.1, 0.2, 0.3)),
    { id: 'bad', name: 'Nothing', cls: 'frame', poly: [[NaN, 1], 'x'] },
  ] };
  const { text, list } = K.describe(project, 'cozy\nChristmas');
  const lines = text.split('\n');
  assert.equal(lines[0], 'I am making projection-mapping content for a video projector. Theme: cozy Christmas.');
  assert.equal(lines[1], '');
  assert.match(lines[2], /photos of my room/);
  for (const h of ['HOW THE ARTWORK IS USED (important):', 'WHAT I WANT BACK:']) assert.ok(lines.includes(h), h);
  assert.ok(lines.some((l) => l.startsWith('OPTIONAL, ONLY IF MY PLAN CAN MAKE VIDEO')));
  assert.equal(lines.filter((l) => l.startsWith('- ')).length, 5);
  assert.ok(lines.includes('2. Big wall here (wall) - middle center; starts 0% from the left and 0% from the top; about 100% ' +
    'wide and 80% tall; covers 80% of the photo; shape ratio about 2.22:1 wide:tall. Make it 16:9. Idea: a large ' +
    'atmospheric scene or a few big characters, with room left dark between them.'), text);
  const bad = lines.find((l) => l.startsWith('4. Nothing'));
  assert.ok(!/NaN|undefined/.test(bad), bad);
  assert.match(bad, /covers 0% of the photo; shape ratio about 0:1 wide:tall. Make it 1:1/);
  assert.equal(list[3].nPts, 0);
  assert.equal(lines[lines.length - 1], 'Start with the largest surfaces (2, 3, 1, 4) so I can check the style, then ' +
    'continue with the rest. If you can only make a few at a time, do them in that order.');
  const three = K.describe({ surfaces: project.surfaces.slice(0, 3) }, 't').text.split('\n');
  assert.match(three[three.length - 1], /^Start with the largest surfaces \(2, 3, 1\) so/);
  assert.match(three[2], /photos of my house/);
});

test('save refuses without a photo or surfaces, before posting anything', async () => {
  await assert.rejects(K.save(null, { surfaces: [surf('a', 'wall', box(0, 0, 1, 1))] }, ''),
    { message: 'Load a photo or capture a webcam picture of the room first.' });
  await assert.rejects(K.save({ width: 10, height: 10 }, { surfaces: [] }, ''),
    { message: 'There are no surfaces yet. Detect room objects or draw them first.' });
  assert.equal(calls.length, 0);
  assert.equal(K.stampOf(new Date(2026, 9, 31, 9, 5)), '20261031-0905');
});
