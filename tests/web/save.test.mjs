// The working copy's save: what it writes, and when it holds back (start-up, around a restore) or was refused.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page.mjs';

const BUSY = 'A backup is being restored just now, so nothing was saved. Try again when the restore has finished.';

test('the working copy is written only once a project is open and no restore holds the page back', async () => {
  const cases = [
    // name, set-up, host answer, saved?, refusal, writes
    ['start-up: the working copy is still being read', () => {}, 'ok', false, '', 0],
    ['an open project', (A) => { A.state.placed = true; }, 'ok', true, '', 1],
    ['a restore runs from this page', (A, hold) => { A.state.placed = true; hold.restoring(); }, 'ok', false,
      'A backup is being restored just now; your changes are saved once it has finished.', 0],
    ['a restore from this page has finished', (A, hold) => { A.state.placed = true; hold.restored(); }, 'ok', false, '', 0],
    ['a restore failed: writes go ahead again', (A, hold) => { A.state.placed = true; hold.restoring(); hold.release(); },
      'ok', true, '', 1],
    ['the program refuses during a restore it runs for another window', (A) => { A.state.placed = true; }, 503, false, BUSY, 1],
    ['any other failure is left to the next change', (A) => { A.state.placed = true; }, 500, false, '', 1],
  ];
  for (const [name, setUp, answer, saved, refusal, writes] of cases) {
    const posts = [];
    const fetch = async (url, init) => {
      posts.push({ url: String(url), body: init && init.body });
      const status = answer === 'ok' ? 200 : answer;
      const text = answer === 503 ? BUSY : answer === 'ok' ? 'ok' : 'disk trouble';
      return { ok: status === 200, status, text: async () => text };
    };
    const [save, A, hold] = await loadPage({ fetch, console }, 'control/library/save.js', 'control/core/app.js',
      'control/core/store-hold.js');
    setUp(A, hold);
    assert.equal(await save.saveNow(), saved, name);
    assert.equal(save.refusal, refusal, name);
    assert.equal(posts.length, writes, name);
    if (writes) {
      assert.equal(posts[0].url, '/api/project?name=_autosave', name);
      assert.equal(JSON.parse(posts[0].body).name, A.state.project.name, name);
    }
  }
});
