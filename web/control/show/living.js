// control/show/living.js: the control window's "Living photo" panel: the living photo module's own panel
// (vision/live.js) fed with the pictures of the media library, refilled whenever that list changes, and its finished
// videos put on the selected surface in the scene being edited.
import * as L from '../../vision/live.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as media from '../library/media.js';

const S = A.state;

export const images = () => S.media.filter((m) => m.kind === 'image').map((m) => m.name);

export async function refresh() {
  await media.loadMedia();
}

// The new video is not in the media list until it is read again.
export async function assignVideo(name) {
  if (!S.media.some((m) => m.name === name)) await refresh();
  const put = media.assign(name);
  if (put) A.log('Living photo ' + name + ' put on the selected surface.');
  return put;
}

export function wire() {
  L.ui(D.$('liveBox'), { images, refresh, assignVideo });
  A.on('media', () => L.refreshList());
}
