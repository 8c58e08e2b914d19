// web/save.js: adds Glimmerkin.saveNow, which stores the open project as the working copy `_autosave` at once.
//
// Answers true only when the program confirmed the save ("ok"); a refused or failed save answers false and is not
// reported here, because the next change saves again.
(function (G) {
  'use strict';

  async function saveNow() {
    const A = G.app;
    if (!A) return false;
    // An unreadable working copy that could not be kept aside is never overwritten (projects.js).
    if (G.projects && G.projects.held) return false;
    try {
      const r = await fetch('/api/project?name=' + encodeURIComponent('_autosave'), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(A.proj()),
      });
      if (!r.ok) return false;
      return (await r.text()).trim() === 'ok';
    } catch (e) {
      return false;
    }
  }

  G.saveNow = saveNow;
})(self.Glimmerkin = self.Glimmerkin || {});
