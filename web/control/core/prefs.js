// control/core/prefs.js: the control window's preferences, kept in the project store as `_prefs`.
//
// The record holds the projector display used last, which side panels are open, and the start-up choices
// (keep-awake, phone link, projector window). Preferences are a convenience: a missing or unreadable record gives
// empty preferences, and a failed save is ignored (the next change saves again).
import * as host from '../../link/host.js';
import * as A from './app.js';
import * as panels from './panels.js';
import * as storeHold from './store-hold.js';

const NAME = '_prefs';
const PANEL_DELAY = 600;
let data = { panels: {} };
let timer = null;
let reading = null;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

async function read() {
  try {
    const doc = await host.json('/api/project', { query: { name: NAME } });
    return isObj(doc) ? doc : {};
  } catch (e) {
    return {};
  }
}

// The record once it has been read (wire starts the read, beside the control window's other start-up reads).
export function loaded() {
  return reading || Promise.resolve(data);
}

export async function save() {
  clearTimeout(timer);
  timer = null;
  // Around a restore the record in memory may be older than the restored one: it waits (store-hold.js).
  if (storeHold.why()) return false;
  try {
    await host.post('/api/project', data, { query: { name: NAME } });
    return true;
  } catch (e) {
    return false;
  }
}

function saveSoon(ms) {
  clearTimeout(timer);
  timer = setTimeout(save, ms == null ? PANEL_DELAY : ms);
}

export function get(key) { return Object.hasOwn(data, key) ? data[key] : undefined; }
export function set(key, value) {
  data[key] = value;
  return save();
}

// The whole record as it stands (for tests and the console).
export { data };

// The open or closed state of every remembered side panel, applied once start-up has built the panels.
export function restorePanels() {
  // Keys of earlier versions first, so a panel's current key (saved later) has the last word.
  const entries = Object.entries(data.panels);
  for (const [key, open] of entries) if (!panels.isPanelKey(key)) panels.setPanel(key, !!open);
  for (const [key, open] of entries) if (panels.isPanelKey(key)) panels.setPanel(key, !!open);
}

export function wire() {
  // A panel toggled before the record arrived keeps the user's newer choice.
  reading = read().then((doc) => {
    const kept = Object.assign({}, isObj(doc.panels) ? doc.panels : {}, data.panels);
    data = Object.assign({}, doc, data, { panels: kept });
    return data;
  });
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
}
