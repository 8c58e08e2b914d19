// The control window's page state without a page: undo snapshots, scene stepping and pinning, and what is sent
// to the projector. The hub link is replaced by a recorder.
import test from 'node:test';
import assert from 'node:assert';
import { loadPage } from './page.mjs';

// The page's status line and panels are absent: every element lookup finds nothing.
globalThis.document = { getElementById: () => null };

// A fresh control window whose page link is a recorder.
async function makeApp() {
  const sent = [];
  const lines = [];
  const [A, messages] = await loadPage({ console }, 'control/core/app.js', 'link/messages.js');
  const pub = (ch, type, data) => {
    sent.push({ ch, type, data: JSON.parse(JSON.stringify(data === undefined ? null : data)) });
    return Promise.resolve();
  };
  // The real page link sends a table message on its own channel; the stand-in records it the same way.
  A.setLink({ log: (m) => lines.push(m), send: (type, data) => pub(messages.get(type).ch, type, data), waiting: () => false });
  return { A, sent, lines };
}

const scenes = (...specs) => specs.map(([name, scare], i) => ({ id: 'sc' + i, name, duration: 20, assign: {}, scare: !!scare }));

test('stepping scenes pins the next playable one and skips scare scenes', async () => {
  const { A } = await makeApp();
  const p = A.proj();
  p.scenes = scenes(['S1'], ['S2', true], ['S3']);
  A.pin(2);
  A.moveScene(1);
  assert.strictEqual(A.live().pin, 0, 'from S3 the next playable scene is S1');
  A.moveScene(-1);
  assert.strictEqual(A.live().pin, 2, 'back from S1 wraps to S3');
  assert.strictEqual(A.state.editIdx, 2, 'the edited scene follows the pin');
  A.resume();
  assert.strictEqual(A.live().pin, null);

  p.scenes = scenes(['Boo', true], ['Gotcha', true]);
  A.moveScene(1);
  assert.strictEqual(A.live().pin, null, 'with only scare scenes Next does nothing');
});

test('the projector gets the pin as hold, and the project without its picture', async () => {
  const { A, sent } = await makeApp();
  const p = A.proj();
  p.scenes = scenes(['A'], ['B']);
  p.scene.image = 'data:image/jpeg;base64,AAAA';
  A.pin(1);
  A.publishAll();
  assert.deepStrictEqual(sent, [], 'nothing is published before a project is in place');
  A.state.placed = true;
  A.publishAll();
  const last = (type) => sent.filter((m) => m.type === type).at(-1).data;
  assert.strictEqual(last('live').hold, 1);
  assert.deepStrictEqual(last('project').scene, { w: 1280, h: 720, source: 'none' });
  assert.strictEqual(last('photo'), 'data:image/jpeg;base64,AAAA');
  assert.ok(!sent.some((m) => m.type === 'pattern'), 'publishing all never clears a pattern the user shows');
  A.clearStale();
  assert.strictEqual(last('pattern'), null, 'the start-up clears a stale calibration pattern');
  assert.strictEqual(last('heavy'), false);
  A.resume();
  assert.strictEqual(last('live').hold, null);
});

test('undo right after a change restores the state before it; redo brings the change back', async () => {
  const { A } = await makeApp();
  const p = A.proj();
  p.scene.image = 'data:image/jpeg;base64,OLD';
  A.state.ready = true;
  A.takeSnapshot();
  p.surfaces.push({ id: 'sf1', name: 'Added', cls: 'other', poly: [[0, 0], [1, 0], [1, 1]], quad: [] });
  A.changed('surface');
  p.scene.image = 'data:image/jpeg;base64,NEW';
  A.undo();
  assert.strictEqual(A.proj().surfaces.length, 0);
  assert.strictEqual(A.proj().scene.image, 'data:image/jpeg;base64,NEW', 'undo never brings back an old picture');
  A.redo();
  assert.deepStrictEqual(A.proj().surfaces.map((s) => s.name), ['Added']);
  A.undo();
  A.undo();
  assert.strictEqual(A.proj().surfaces.length, 0, 'undo stops at the first snapshot');
});

test('undo drops a selection and an edited scene that no longer exist', async () => {
  const { A } = await makeApp();
  const p = A.proj();
  A.state.ready = true;
  A.takeSnapshot();
  p.surfaces.push({ id: 'sf9', name: 'Gone soon', cls: 'other', poly: [], quad: [] });
  p.scenes.push({ id: 'sc9', name: 'Extra', duration: 20, assign: {} });
  A.select('sf9');
  A.setEditIdx(1);
  A.undo();
  assert.strictEqual(A.state.sel, null);
  assert.strictEqual(A.state.editIdx, 0);
});

// A document of one project as the store holds it: a name, one surface and one scene.
const projectDoc = (name, surfaceName) => ({
  name, scenes: [{ id: 'sc1', name: name + ' scene', duration: 20, assign: {} }],
  surfaces: [{ id: 'sf' + name, name: surfaceName, cls: 'wall', poly: [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5]],
    quad: [[0.1, 0.1], [0.5, 0.1], [0.5, 0.5], [0.1, 0.5]] }],
});

test('loading a project starts a new undo history: undo after Load never brings back the other project', async () => {
  const { A } = await makeApp();
  A.state.ready = true;
  await A.loadProject(projectDoc('A', 'Wall of A'));
  A.proj().surfaces.push({ id: 'sfX', name: 'Edit in A', cls: 'other', poly: [], quad: [] });
  A.changed('surface');
  A.takeSnapshot();
  await A.loadProject(projectDoc('B', 'Wall of B'));
  A.proj().surfaces[0].name = 'Wall of B, renamed';
  A.changed('surface');
  A.undo();
  assert.deepStrictEqual(A.proj().surfaces.map((s) => s.name), ['Wall of B'], 'one undo goes back to B as loaded');
  A.undo();
  A.undo();
  assert.strictEqual(A.proj().name, 'B');
  assert.deepStrictEqual(A.proj().surfaces.map((s) => s.name), ['Wall of B'], 'nothing of A comes back');
  assert.deepStrictEqual(A.proj().scenes.map((s) => s.name), ['B scene']);
  A.redo();
  assert.deepStrictEqual(A.proj().surfaces.map((s) => s.name), ['Wall of B, renamed']);
});
