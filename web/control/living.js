// web/control/living.js: adds Glimmerkin.living, the control window's "Living photo" panel: Glimmerkin.live's own
// panel fed with the pictures of the media library, refilled whenever that list changes, and its finished videos put
// on the selected surface in the scene being edited.
(function (G) {
  'use strict';
  const { app: A, dom: D, live: L } = G.need('control/living.js', 'app', 'dom', 'live');
  const S = A.state;

  const images = () => S.media.filter((m) => m.kind === 'image').map((m) => m.name);

  async function refresh() {
    if (G.boot && typeof G.boot.loadMedia === 'function') await G.boot.loadMedia();
    else L.refreshList();
  }

  // The new video is not in the media list until it is read again.
  async function assignVideo(name) {
    if (!S.media.some((m) => m.name === name)) await refresh();
    const put = G.media && typeof G.media.assign === 'function' ? G.media.assign(name) : false;
    if (put) A.log('Living photo ' + name + ' put on the selected surface.');
    return put;
  }

  L.ui(D.$('liveBox'), { images, refresh, assignVideo });
  A.on('media', () => L.refreshList());

  G.living = { images, refresh, assignVideo };
})(self.Glimmerkin = self.Glimmerkin || {});
