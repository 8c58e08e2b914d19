// web/control/save.js: adds Glimmerkin.saveNow, which stores the open project as the working copy `_autosave` at once.
//
// Answers true only when the program confirmed the save ("ok"); a refused or failed save answers false and is not
// reported here, because the next change saves again.
(function (G) {
  'use strict';
  const { host: HOST } = G.need('control/save.js', 'host');

  async function saveNow() {
    const A = G.app;
    if (!A) return false;
    // An unreadable working copy that could not be kept aside is never overwritten (project-files.js).
    if (G.projectFiles && G.projectFiles.held) return false;
    try {
      const answer = await HOST.text('/api/project', { method: 'POST', query: { name: '_autosave' }, body: A.proj() });
      return answer.trim() === 'ok';
    } catch (e) {
      return false;
    }
  }

  G.saveNow = saveNow;
})(self.Glimmerkin = self.Glimmerkin || {});
