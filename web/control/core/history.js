// control/core/history.js: undo and redo: snapshots of the project (without its picture) taken 700 ms after the
// last change, at most 60 kept.
import * as frame from '../../projection/frame.js';
import * as A from './app.js';
import { status } from './window-status.js';

const SNAPSHOT_WAIT_MS = 700;
const HIST_MAX = 60;
let hist = [];
let histPos = -1;
const snap = () => JSON.stringify(A.state.project, (k, v) => (k === 'image' ? undefined : v));

// A loaded project, demo or show starts a new history at the loaded state: undo must never restore parts of what
// was open before (surfaces and scenes of one project under the name and picture of another).
export function resetHistory() {
  cancelSnapshot();
  hist = [snap()];
  histPos = 0;
}

export function takeSnapshot() {
  const s = snap();
  if (histPos >= 0 && hist[histPos] === s) return;
  hist = hist.slice(0, histPos + 1);
  hist.push(s);
  if (hist.length > HIST_MAX) hist.shift();
  histPos = hist.length - 1;
}

const RESTORED = ['surfaces', 'scenes', 'playlist', 'map', 'correction', 'output', 'schedule', 'motion', 'audio',
  'director'];
function restore(text) {
  const S = A.state;
  const doc = JSON.parse(text);
  A.forgetTextures();
  for (const k of RESTORED) if (Object.hasOwn(doc, k)) S.project[k] = doc[k];
  if (doc.scene && typeof doc.scene === 'object') {
    const image = S.project.scene.image;
    Object.assign(S.project.scene, doc.scene, { image });
  }
  S.editIdx = Math.max(0, Math.min(S.editIdx, S.project.scenes.length - 1));
  if (S.sel && !A.findSurface(S.sel)) S.sel = null;
  frame.bumpMap();
  A.emit('refresh');
  A.changed('undo');
}

export function undo() {
  cancelSnapshot();
  takeSnapshot();
  if (histPos > 0) {
    histPos--;
    restore(hist[histPos]);
  }
  status('Undo');
}
export function redo() {
  if (histPos < hist.length - 1) {
    histPos++;
    restore(hist[histPos]);
  }
  status('Redo');
}

let snapTimer = null;

// After an edit, once the window is ready: a snapshot 700 ms after the last change.
export function snapshotSoon() {
  clearTimeout(snapTimer);
  snapTimer = setTimeout(() => { snapTimer = null; takeSnapshot(); }, SNAPSHOT_WAIT_MS);
}

function cancelSnapshot() {
  clearTimeout(snapTimer);
  snapTimer = null;
}

// Where undo stands: snapshots kept, the current one, and whether a delayed snapshot is still to be taken.
export const history = () => ({ size: hist.length, pos: histPos, pending: snapTimer !== null });
export const canUndo = () => histPos > 0;
