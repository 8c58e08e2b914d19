// control/library/models.js: the model list screen ("AI models: what is installed"): every model and picture
// pack with its state, size, digest and progress, and the Download / Re-download buttons.
//
// The depth row's Download runs the depth module's own model preparation (ensureModel). The first time a picture
// pack is seen verified, the scene composer reads the installed packs again (loadPacks), so the next composition
// uses its pictures without a reload of the page; each pack id counts once, so a second pack later in the session
// is read too. Detection calls refresh() when it finishes, so the "Last ran on" lines follow.
import * as H from '../../link/host.js';
import * as seg from '../../vision/seg.js';
import * as depth from '../../vision/depth.js';
import * as ai from '../../compose/ai.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const { el } = D;
const msg = (e) => (e && e.message ? e.message : String(e));

const COLOURS = { ok: '#3fb950', warn: '#d29922', bad: '#f85149', busy: '#58a6ff' };
const STATES = {
  verified: ['VERIFIED (SHA-256 matches)', COLOURS.ok],
  missing: ['NOT DOWNLOADED yet', COLOURS.warn],
  partial: ['PARTIAL download', COLOURS.warn],
  corrupt: ['CORRUPT', COLOURS.bad],
  downloading: ['DOWNLOADING', COLOURS.busy],
};

let rows = [];
let adapterText = null;  // asked once
let problem = '';        // the last failed action's sentence
let listProblem = '';    // why the list could not be read
let timer = 0;
let building = null;

function mb(bytes) {
  const n = Number(bytes) || 0;
  return n > 0 ? (n / 1048576).toFixed(1) : '-';
}

async function adapterLine() {
  if (adapterText !== null) return adapterText;
  try {
    const a = navigator.gpu ? await navigator.gpu.requestAdapter({ powerPreference: 'high-performance' }) : null;
    if (!a) adapterText = 'no WebGPU adapter';
    else {
      const i = a.info || {};
      adapterText = [i.vendor, i.architecture, i.description].filter((x) => x).join(' ') || 'WebGPU adapter';
    }
  } catch (e) {
    adapterText = 'no WebGPU adapter';
  }
  return adapterText;
}

function lastRan(id) {
  const mod = id === 'seg' ? seg : id === 'depth' ? depth : null;
  if (!mod) return null;
  const b = mod.lastBackend;
  if (b === 'webgpu') return 'WebGPU (' + (adapterText || 'adapter') + ')';
  if (b === 'wasm') return 'CPU (WASM)';
  return 'not run yet this session';
}

// ---- Actions ----------------------------------------------------------------------------------------------------

function fail(what, e) {
  problem = what + ': ' + msg(e);
  A.log('ERROR models: ' + problem);
  render();
}

function later(ms) {
  clearTimeout(timer);
  timer = setTimeout(() => { refresh().catch(() => {}); }, ms);
}

async function removeFirst(id) {
  await H.json('/api/models/remove', { method: 'POST', query: { id } });
}

async function downloadSplit(row) {
  problem = '';
  try {
    if (row.state !== 'missing') await removeFirst(row.id);
    if (row.id === 'depth') {
      later(1000);
      depth.ensureModel(() => {}).catch((e) => fail('Depth model download', e));
      return;
    }
    await H.post('/api/' + row.id + '/download');
  } catch (e) {
    fail(row.name, e);
    return;
  }
  later(row.id === 'rife' ? 600 : 1000);
}

// The models fetched from the model hub. Their page modules (outlines, picture making) are not part of this version,
// so nothing of theirs holds graphics memory when the files are removed.
const HUB = new Map([['sam2-tiny', { route: 'sam' }], ['sd-turbo', { route: 'sd' }]]);

async function hubAction(row, action, wait) {
  problem = '';
  const hub = HUB.get(row.id);
  try {
    await H.post('/api/' + hub.route + '/' + action);
  } catch (e) {
    fail(row.name, e);
    return;
  }
  later(wait);
}

function hubButtons(row) {
  if (row.state === 'downloading') {
    return [el('button', { text: 'Cancel download', on: { click: () => hubAction(row, 'cancel', 800) } })];
  }
  if (!row.canDownload) return [];
  if (row.state === 'verified') {
    return [el('button', { text: 'Remove from disk', on: { click: () => hubAction(row, 'remove', 300) } })];
  }
  const label = row.state === 'partial' ? 'Continue download'
    : 'Download (' + ((Number(row.sizeBytes) || 0) / 1e9).toFixed(1) + ' GB, one time)';
  return [el('button', { text: label, on: { click: () => hubAction(row, 'download', 600) } })];
}

const packsSeen = new Set();   // pack rows seen verified on this page, by id

function packButtons(row) {
  if (row.state === 'verified' || row.state === 'downloading' || !row.canDownload) return [];
  const label = row.state === 'missing' ? 'Download (' + mb(row.sizeBytes) + ' MB)' : 'Re-download';
  return [el('button', { text: label, on: { click: async () => {
    problem = '';
    try {
      await H.post('/api/packs/download', undefined, { query: { id: row.id.slice('pack:'.length) } });
    } catch (e) {
      fail(row.name, e);
      return;
    }
    later(500);
  } } })];
}

function announcePacks() {
  const fresh = rows.filter((r) => String(r.id).startsWith('pack:') && r.state === 'verified' && !packsSeen.has(r.id));
  if (!fresh.length) return;
  for (const r of fresh) packsSeen.add(r.id);
  Promise.resolve().then(() => ai.loadPacks()).catch((e) => A.log('WARN picture packs: ' + msg(e)));
}

function buttonsFor(row) {
  if (HUB.has(row.id)) return hubButtons(row);
  if (String(row.id).startsWith('pack:')) return packButtons(row);
  if (row.builtin || !row.canDownload || row.state === 'downloading' || row.state === 'verified') return [];
  if (row.id === 'depth' || row.id === 'rife') {
    const label = row.state === 'missing'
      ? (row.id === 'depth' ? 'Download (27 MB)' : 'Download (' + mb(row.sizeBytes) + ' MB)')
      : 'Re-download';
    return [el('button', { text: label, on: { click: () => downloadSplit(row) } })];
  }
  return [];
}

// ---- Screen -----------------------------------------------------------------------------------------------------

function stateLine(row) {
  const [words, colour] = STATES[row.state] || [String(row.state).toUpperCase(), COLOURS.bad];
  const line = el('div', { class: 'mstate' },
    el('b', { text: row.state === 'downloading' ? words + ' ' + row.percent + '%' : words, style: { color: colour } }),
    '  ' + mb(row.sizeBytes) + ' MB');
  return line;
}

function digestLine(row) {
  if (!row.expectSha) return null;
  const got = String(row.gotSha || '').slice(0, 16);
  const same = row.gotSha && row.gotSha === row.expectSha;
  return el('div', { class: 'mdigest', text: 'SHA-256: ' + (got || '(none)') + ' ' +
    (same ? '(matches expected)' : '(expected ' + String(row.expectSha).slice(0, 16) + '...)') });
}

function rowView(row) {
  const ran = lastRan(row.id);
  return el('div', { class: 'mrow', dataset: { id: row.id } },
    el('div', { class: 'mname', text: row.name }),
    stateLine(row),
    row.state === 'downloading' ? el('progress', { max: 100, value: Number(row.percent) || 0 }) : null,
    el('div', { text: 'Used for: ' + row.purpose }),
    ran ? el('div', { text: 'Last ran on: ' + ran }) : null,
    row.location ? el('div', { class: 'mpath', text: 'Stored: ' + row.location }) : null,
    el('div', { text: 'Licence: ' + row.license }),
    digestLine(row),
    row.error ? el('div', { class: 'merror', text: row.error, style: { color: COLOURS.bad } }) : null,
    el('div', { class: 'btns' }, buttonsFor(row)));
}

function render() {
  const box = document.getElementById('modelsBox');
  if (!box) return;
  D.fill(box,
    el('div', { class: 'btns' }, el('button', { id: 'modelsRefresh', text: 'Refresh', on: { click: () => refresh() } })),
    el('div', { class: 'info', text: 'Graphics card: ' + (adapterText || '...') }),
    [listProblem, problem].filter((p) => p).map((p) => el('div', { class: 'merror', text: p, style: { color: COLOURS.bad } })),
    el('div', { id: 'modelRows' }, rows.map(rowView)));
}

// Reads the list again and redraws; while anything downloads it reads again every second.
export function refresh() {
  if (building) return building;
  building = (async () => {
    try {
      await adapterLine();
      const j = await H.json('/api/models');
      rows = Array.isArray(j && j.models) ? j.models : [];
      listProblem = '';
    } catch (e) {
      listProblem = 'The model list could not be read: ' + msg(e);
    } finally {
      building = null;
    }
    render();
    announcePacks();
    if (rows.some((r) => r.state === 'downloading')) later(1000);
  })();
  return building;
}

export const list = () => rows.slice();

export function wire() {
  render();
  setTimeout(() => { refresh(); }, 1500);
}
