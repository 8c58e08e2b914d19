// control/library/save.js: stores the open project as the working copy `_autosave` at once.
//
// Answers true only when the program confirmed the save ("ok"); a refused or failed save answers false. `refusal`
// then holds the sentence to show when the save should be tried again later (a restore of a backup was running),
// else ''; other failures are not reported here, because the next change saves again.
import * as HOST from '../../link/host.js';
import * as A from '../core/app.js';
import * as storeHold from '../core/store-hold.js';
import * as projectFiles from './project-files.js';

// The host's answer while it restores a backup: nothing was written, and a later try will be.
const RESTORE_RUNNING = 503;

export let refusal = '';

export async function saveNow() {
  refusal = '';
  // Until the working copy (or a demo) is open the page holds only an empty new project: a change made while the
  // start-up still reads the working copy must not write that empty project over it.
  if (!A.state.placed) return false;
  // An unreadable working copy that could not be kept aside is never overwritten (project-files.js).
  if (projectFiles.held) return false;
  // Around a restore the page's copy is older than the files on disk (store-hold.js).
  const held = storeHold.why();
  if (held) {
    if (storeHold.passing()) refusal = held;
    return false;
  }
  try {
    const answer = await HOST.text('/api/project', { method: 'POST', query: { name: '_autosave' }, body: A.proj() });
    return answer.trim() === 'ok';
  } catch (e) {
    if (e && e.status === RESTORE_RUNNING) refusal = e.message;
    return false;
  }
}
