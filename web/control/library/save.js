// control/library/save.js: stores the open project as the working copy `_autosave` at once.
//
// Answers true only when the program confirmed the save ("ok"); a refused or failed save answers false and is not
// reported here, because the next change saves again.
import * as HOST from '../../link/host.js';
import * as A from '../core/app.js';
import * as projectFiles from './project-files.js';

export async function saveNow() {
  // An unreadable working copy that could not be kept aside is never overwritten (project-files.js).
  if (projectFiles.held) return false;
  try {
    const answer = await HOST.text('/api/project', { method: 'POST', query: { name: '_autosave' }, body: A.proj() });
    return answer.trim() === 'ok';
  } catch (e) {
    return false;
  }
}
