// web/control/prefs.js: adds Glimmerkin.prefs, the control window's preferences kept in the project store as `_prefs`.
//
// The record holds the projector display used last, which side panels are open, and the start-up choices
// (keep-awake, phone link, projector window). Preferences are a convenience: a missing or unreadable record gives
// empty preferences, and a failed save is ignored (the next change saves again).
(function (G) {
  'use strict';
  const A = G.app;
  G.need('control/prefs.js', 'app', 'dom', 'host');

  const NAME = '_prefs';
  const PANEL_DELAY = 600;
  let data = { panels: {} };
  let timer = null;

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  async function read() {
    try {
      const doc = await G.host.json('/api/project', { query: { name: NAME } });
      return isObj(doc) ? doc : {};
    } catch (e) {
      return {};
    }
  }

  // Started as soon as the script loads, beside the control window's own start-up reads.
  // A panel toggled before the record arrived keeps the user's newer choice.
  const loaded = read().then((doc) => {
    const panels = Object.assign({}, isObj(doc.panels) ? doc.panels : {}, data.panels);
    data = Object.assign({}, doc, data, { panels });
    return data;
  });

  async function save() {
    clearTimeout(timer);
    timer = null;
    try {
      await G.host.post('/api/project', data, { query: { name: NAME } });
      return true;
    } catch (e) {
      return false;
    }
  }

  function saveSoon(ms) {
    clearTimeout(timer);
    timer = setTimeout(save, ms == null ? PANEL_DELAY : ms);
  }

  function get(key) { return Object.hasOwn(data, key) ? data[key] : undefined; }
  function set(key, value) {
    data[key] = value;
    return save();
  }

  // The open or closed state of every remembered side panel, applied once start-up has built the panels.
  function restorePanels() {
    if (!G.boot || typeof G.boot.setPanel !== 'function') return;
    // Keys of earlier versions first, so a panel's current key (saved later) has the last word.
    const entries = Object.entries(data.panels);
    const current = (k) => typeof G.boot.isPanelKey === 'function' && G.boot.isPanelKey(k);
    for (const [key, open] of entries) if (!current(key)) G.boot.setPanel(key, !!open);
    for (const [key, open] of entries) if (current(key)) G.boot.setPanel(key, !!open);
  }

  A.on('panel', (p) => {
    if (!p || typeof p.key !== 'string') return;
    data.panels[p.key] = !!p.open;
    saveSoon(PANEL_DELAY);
  });

  A.on('display', (d) => {
    if (!d) return;
    data.lastDisplay = { x: d.x, y: d.y, w: d.w, h: d.h, index: d.index };
    save();
  });

  G.prefs = {
    loaded, get, set, save, restorePanels,
    get data() { return data; },
  };
})(self.Glimmerkin = self.Glimmerkin || {});
