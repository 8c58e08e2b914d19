// control/library/models.js: the model list screen ("AI models: what is installed"): one card per model and
// picture pack with its state, size, what it is for, its licence and where it comes from, and its buttons
// (Download, Cancel, Remove, Add from a file...).
//
// A model whose licence is not open (personal, non-commercial use only) is fetched or added only after the user
// accepted that licence in a dialog that names it and links its text; the host remembers the answer per model and
// refuses the download without it, so declining sends nothing at all. "Add from a file..." is for computers
// without internet: the chosen file goes to the host, which keeps it only when it is exactly the published file
// (size and SHA-256) and otherwise answers with a sentence naming what differs, shown on the card. A model that
// needs more than this browser offers (the picture model needs WebGPU with 16-bit floats) says so in a plain
// sentence instead of offering a download that could never run.
//
// The depth card's Download runs the depth module's own model preparation (ensureModel). The first time a picture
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
let gpu = null;          // { text, f16 } of this browser's WebGPU adapter, asked once
let problem = '';        // the last failed action's sentence
let listProblem = '';    // why the list could not be read
const notes = new Map(); // model id -> { text, bad }: what the last action on that card did
let timer = 0;
let building = null;

function mb(bytes) {
  const n = Number(bytes) || 0;
  return n > 0 ? (n / 1048576).toFixed(1) : '-';
}

async function adapter() {
  if (gpu) return gpu;
  try {
    const a = navigator.gpu ? await navigator.gpu.requestAdapter({ powerPreference: 'high-performance' }) : null;
    if (!a) gpu = { text: 'no WebGPU adapter', webgpu: false, f16: false };
    else {
      const i = a.info || {};
      gpu = { text: [i.vendor, i.architecture, i.description].filter((x) => x).join(' ') || 'WebGPU adapter',
        webgpu: true, f16: !!(a.features && a.features.has('shader-f16')) };
    }
  } catch (e) {
    gpu = { text: 'no WebGPU adapter', webgpu: false, f16: false };
  }
  return gpu;
}

function lastRan(id) {
  const mod = id === 'seg' ? seg : id === 'depth' ? depth : null;
  if (!mod) return null;
  const b = mod.lastBackend;
  if (b === 'webgpu') return 'WebGPU (' + ((gpu && gpu.text) || 'adapter') + ')';
  if (b === 'wasm') return 'CPU (WASM)';
  return 'not run yet this session';
}

// Why this machine cannot run the model, or '' when it can (or when the need is one this page cannot test).
function cannotRun(row) {
  if (row.needs !== 'webgpu-f16' || (gpu && gpu.f16)) return '';
  const why = gpu && gpu.webgpu ? 'the WebGPU of this graphics card has no 16-bit floats'
    : 'this browser has no WebGPU on this computer';
  return 'This computer cannot run it: it needs WebGPU with 16-bit floats, and ' + why + '. So it is not offered ' +
    'for download here.';
}

// ---- Actions ----------------------------------------------------------------------------------------------------

function fail(what, e) {
  problem = what + ': ' + msg(e);
  A.log('ERROR models: ' + problem);
  render();
}

function note(row, text, bad) {
  notes.set(row.id, { text, bad: !!bad });
  render();
}

function later(ms) {
  clearTimeout(timer);
  timer = setTimeout(() => { refresh().catch(() => {}); }, ms);
}

// True when the row's licence allows any use, or the user accepted it now or before; the answer is sent to the
// host before anything is fetched or added. Declining sends nothing.
async function licenceAccepted(row, doing) {
  if (row.licenseOpen || row.consent) return true;
  const name = row.licenseName || row.license;
  const link = row.licenseUrl
    ? el('p', {}, el('a', { href: row.licenseUrl, target: '_blank', rel: 'noopener noreferrer', text: 'Read the licence' }),
      ' (' + row.licenseUrl + ')')
    : null;
  const yes = await D.dialog({
    title: 'Accept the licence of ' + row.name + '?',
    text: 'This model is shared under the ' + name + ': you may use it for personal, non-commercial use only (no ' +
      'selling prints or paid shows with it). Glimmerkin remembers your answer for this model.',
    body: link,
    buttons: [{ label: 'Cancel', value: false },
      { label: doing === 'add' ? 'Accept and add the file' : 'Accept and download', value: true, kind: 'primary' }],
  });
  if (yes !== true) {
    note(row, 'Licence not accepted, so nothing was ' + (doing === 'add' ? 'added' : 'downloaded') + '.', false);
    return false;
  }
  await H.post('/api/models/consent', undefined, { query: { id: row.id } });
  A.log('Licence accepted for ' + row.id + ': ' + name);
  return true;
}

async function removeFirst(id) {
  await H.json('/api/models/remove', { method: 'POST', query: { id } });
}

// The models kept as one file each: the surface, depth and interpolation models.
const FILE_ROWS = new Set(['seg', 'depth', 'rife']);

async function downloadFile(row) {
  problem = '';
  notes.delete(row.id);
  try {
    if (!(await licenceAccepted(row, 'download'))) return;
    // A part left by a download from the hub is continued; anything else on disk goes first.
    const resumes = row.state === 'partial' && Array.isArray(row.files) && row.files.length > 0;
    if (row.state !== 'missing' && !resumes) await removeFirst(row.id);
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

function fileButtons(row) {
  if (row.builtin || !row.canDownload || row.state === 'downloading' || row.state === 'verified') return [];
  const resumes = row.state === 'partial' && Array.isArray(row.files) && row.files.length > 0;
  const label = row.state === 'missing'
    ? (row.id === 'depth' ? 'Download (27 MB)' : 'Download (' + mb(row.sizeBytes) + ' MB)')
    : resumes ? 'Continue download' : 'Re-download';
  return [el('button', { text: label, on: { click: () => downloadFile(row) } })];
}

// The models fetched from the model hub as a folder of files. Their page modules (outlines, picture making) are not
// part of this version, so nothing of theirs holds graphics memory when the files are removed.
const HUB = new Map([['sam2-tiny', { route: 'sam' }], ['sd-turbo', { route: 'sd' }]]);

async function hubAction(row, action, wait) {
  problem = '';
  notes.delete(row.id);
  const hub = HUB.get(row.id);
  try {
    if (action === 'download' && !(await licenceAccepted(row, 'download'))) return;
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

// ---- Add from a file ------------------------------------------------------------------------------------------

// The row's file a chosen file is meant to be: the one of its size, else the one of its name; '' lets the host
// pick (a row of one file, or none fits: the host then names the files it takes).
function fileFor(row, file) {
  const files = Array.isArray(row.files) ? row.files : [];
  if (files.length < 2) return '';
  const bySize = files.filter((f) => Number(f.sizeBytes) === file.size);
  if (bySize.length === 1) return bySize[0].name;
  const byName = files.filter((f) => String(f.name).split('/').pop() === file.name);
  return byName.length === 1 ? byName[0].name : '';
}

// Hands the chosen files to the host one after another; each gets its own sentence on the card.
async function addFiles(row, files) {
  problem = '';
  notes.delete(row.id);
  try {
    if (!(await licenceAccepted(row, 'add'))) return;
  } catch (e) {
    fail(row.name, e);
    return;
  }
  const said = [];
  let bad = false;
  for (const file of files) {
    note(row, 'Checking "' + file.name + '" (' + mb(file.size) + ' MB) against the published size and SHA-256...');
    const query = { id: row.id, file: fileFor(row, file) || undefined };
    try {
      await H.post('/api/models/add', file, { query });
      said.push('"' + file.name + '" matches the published file and was added.');
      A.log('Model file added to ' + row.id + ': ' + file.name);
    } catch (e) {
      bad = true;
      said.push('"' + file.name + '": ' + msg(e));
      A.log('WARN models: adding "' + file.name + '" to ' + row.id + ': ' + msg(e));
    }
  }
  // The card shows the sentence together with the state read after the last file (a reading begun before it
  // was in would be stale).
  if (building) await building;
  await refresh();
  note(row, said.join(' '), bad);
}

function addButton(row) {
  if (!row.canAddFile || row.builtin || row.state === 'downloading' || row.state === 'verified') return [];
  const many = Array.isArray(row.files) && row.files.length > 1;
  const input = el('input', { type: 'file', multiple: many, hidden: true, class: 'maddfile' });
  input.addEventListener('change', () => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (files.length) addFiles(row, files);
  });
  const title = many ? 'Choose the files you downloaded elsewhere (' + row.files.map((f) => f.name).join(', ') + ')'
    : 'Choose the file you downloaded elsewhere';
  return [el('button', { text: 'Add from a file\u2026', title, on: { click: () => input.click() } }), input];
}

function buttonsFor(row) {
  const blocked = cannotRun(row);
  if (HUB.has(row.id)) {
    if (blocked && row.state !== 'downloading' && row.state !== 'verified') return [];
    return [hubButtons(row), addButton(row)];
  }
  if (String(row.id).startsWith('pack:')) return packButtons(row);
  if (FILE_ROWS.has(row.id)) return blocked ? [] : [fileButtons(row), addButton(row)];
  return [];
}

// ---- Screen -----------------------------------------------------------------------------------------------------

function stateLine(row) {
  const [words, colour] = STATES[row.state] || [String(row.state).toUpperCase(), COLOURS.bad];
  return el('div', { class: 'mstate' },
    el('b', { text: row.state === 'downloading' ? words + ' ' + row.percent + '%' : words, style: { color: colour } }),
    '  ' + mb(row.sizeBytes) + ' MB');
}

function digestLine(row) {
  if (!row.expectSha) return null;
  const got = String(row.gotSha || '').slice(0, 16);
  const same = row.gotSha && row.gotSha === row.expectSha;
  return el('div', { class: 'mdigest', text: 'SHA-256: ' + (got || '(none)') + ' ' +
    (same ? '(matches expected)' : '(expected ' + String(row.expectSha).slice(0, 16) + '...)') });
}

function licenceLine(row) {
  const link = row.licenseUrl
    ? el('a', { href: row.licenseUrl, target: '_blank', rel: 'noopener noreferrer', text: 'read it' }) : null;
  const consent = row.licenseOpen || row.builtin ? null : el('div', { class: 'mconsent',
    text: row.consent ? 'You accepted this licence (personal, non-commercial use).'
      : 'Personal, non-commercial use only: you are asked to accept the licence before it is downloaded.' });
  return [el('div', { class: 'mlicence' }, 'Licence: ' + row.license, link ? ' (' : null, link, link ? ')' : null), consent];
}

function rowView(row) {
  const ran = lastRan(row.id);
  const blocked = cannotRun(row);
  const said = notes.get(row.id);
  return el('div', { class: 'mrow mcard', dataset: { id: row.id } },
    el('div', { class: 'mname', text: row.name }),
    stateLine(row),
    row.state === 'downloading' ? el('progress', { max: 100, value: Number(row.percent) || 0 }) : null,
    el('div', { text: 'Used for: ' + row.purpose }),
    ran ? el('div', { text: 'Last ran on: ' + ran }) : null,
    licenceLine(row),
    row.source ? el('div', { class: 'msource', text: 'From: ' + row.source }) : null,
    row.location ? el('div', { class: 'mpath', text: 'Stored: ' + row.location }) : null,
    digestLine(row),
    blocked ? el('div', { class: 'mneeds', text: blocked }) : null,
    row.error ? el('div', { class: 'merror', text: row.error, style: { color: COLOURS.bad } }) : null,
    said ? el('div', { class: said.bad ? 'merror mnote' : 'mnote', text: said.text,
      style: said.bad ? { color: COLOURS.bad } : {} }) : null,
    el('div', { class: 'btns' }, buttonsFor(row)));
}

function render() {
  const box = document.getElementById('modelsBox');
  if (!box) return;
  D.fill(box,
    el('div', { class: 'btns' }, el('button', { id: 'modelsRefresh', text: 'Refresh', on: { click: () => refresh() } })),
    el('div', { class: 'info', text: 'Graphics card: ' + ((gpu && gpu.text) || '...') }),
    [listProblem, problem].filter((p) => p).map((p) => el('div', { class: 'merror', text: p, style: { color: COLOURS.bad } })),
    el('div', { id: 'modelRows' }, rows.map(rowView)));
}

// Reads the list again and redraws; while anything downloads it reads again every second.
export function refresh() {
  if (building) return building;
  building = (async () => {
    try {
      await adapter();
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
