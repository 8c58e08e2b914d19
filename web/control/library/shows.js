// control/library/shows.js: the library of saved shows (`_shows` in the project store) with its one
// autosaved draft, and the scene-pack file buttons.
//
// Every 20 s the open project's show is packed (media looks included) and compared with the draft last written:
// the whole packed text and the draft's name are compared, so any change of a look, a name or a duration is
// noticed, even one that keeps the text's length.
import * as HOST from '../../link/host.js';
import * as P from '../../projection/project.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as storeHold from '../core/store-hold.js';
import * as packs from './packs.js';
import * as projectFiles from './project-files.js';

const S = A.state;
const { el } = D;

const NAME = '_shows';
const DRAFT_MS = 20000;
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const msg = (e) => (e && e.message ? e.message : String(e));
const pad = (n) => String(n).padStart(2, '0');

let shows = [];
let held = false;        // the stored library could not be read or kept aside: never overwrite it
let lastDraft = '';      // name and packed text of the draft last written (or found at start)

const isShow = (s) => isObj(s) && typeof s.id === 'string' && isObj(s.pack);
const draftKey = (name, pack) => name + '\n' + JSON.stringify(pack);

async function read() {
  let r;
  try {
    r = await HOST.request('/api/project', { query: { name: NAME } });
  } catch (e) {
    if (e.status === 404) return [];
    held = true;
    A.log('WARN the show library could not be read (' + msg(e) + '); it is not changed in this session.');
    return [];
  }
  const bytes = await r.arrayBuffer();
  try {
    const doc = JSON.parse(new TextDecoder().decode(bytes));
    if (isObj(doc) && Array.isArray(doc.shows)) return doc.shows.filter(isShow);
  } catch (e) { /* kept aside below */ }
  try {
    const kept = await projectFiles.keepAside(NAME, bytes);
    A.log('WARN the show library could not be read; it was kept as "' + kept + '.json" in the projects folder ' +
      'and a new, empty library started.');
  } catch (e) {
    held = true;
    A.log('ERROR the show library could not be read nor kept aside (' + msg(e) + '); it is not changed in this ' +
      'session.');
  }
  return [];
}

let reading = null;

// The library once it has been read (wire starts the read).
export function loaded() {
  if (!reading) {
    reading = read().then((list) => {
      shows = list;
      const draft = shows.find((s) => s.draft);
      if (draft) lastDraft = draftKey(String(draft.name), draft.pack);
      render();
      return shows;
    });
  }
  return reading;
}

async function store() {
  if (held) throw new Error('the stored show library could not be read, so it is left unchanged');
  const stop = storeHold.why();
  if (stop) throw new Error(stop);
  await HOST.request('/api/project', { method: 'POST', query: { name: NAME }, body: { shows } });
}

// Saves the library; a failure is logged, never shown as success. Answers '' when saved, else the reason.
async function saveLibrary() {
  try {
    await store();
    return '';
  } catch (e) {
    A.log('ERROR saving shows: ' + msg(e));
    return msg(e) || 'see the log';
  }
}

function today() {
  const d = new Date();
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
}

function shortDate(t) {
  const d = new Date(Number(t) || 0);
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

// ---- Commands --------------------------------------------------------------------------------------------------

export async function saveShow() {
  await loaded();
  const field = D.$('showName');
  const base = field.value.trim() || String(S.project.name || '').trim() || 'Show';
  const name = base + ' ' + today();
  if (!S.project.scenes.length) { A.status('Build some scenes first.'); return false; }
  shows.unshift({ id: P.uid('sh'), name, t: Date.now(), pack: packs.build(S.project, true) });
  render();
  // A refusal (a restore running, a full disk) is shown with the program's reason; the show stays in the list
  // here and goes out with the library's next save.
  const why = await saveLibrary();
  if (why) { A.status('Saving the show failed: ' + why); return false; }
  A.status('Show saved: ' + name);
  return true;
}

// Writes the draft when the show changed: 'saved', 'same' (the library already holds it), 'empty' (no scenes),
// 'held' (a restore of a backup holds the page's writes) or 'failed'. A failed write is tried again next time
// instead of being taken as done.
export async function writeDraft() {
  await loaded();
  // Around a restore the draft waits quietly: the library in memory may be older than the one on disk.
  if (storeHold.why()) return 'held';
  if (!S.project.scenes.length) return 'empty';
  const pack = packs.build(S.project, true);
  const name = (String(S.project.name || '').trim() || 'My house') + ' (autosaved)';
  const key = draftKey(name, pack);
  if (key === lastDraft) return 'same';
  const entry = shows.find((s) => s.draft);
  if (entry) Object.assign(entry, { pack, t: Date.now(), name });
  else shows.unshift({ id: P.uid('sh'), name, t: Date.now(), draft: true, pack });
  render();
  // Marked as written only once the program has it: a failed save is tried again at the next round.
  if (!(await saveLibrary())) {
    lastDraft = key;
    return 'saved';
  }
  return 'failed';
}

export async function draft() {
  return (await writeDraft()) === 'saved';
}

export async function loadShow(show, replace) {
  if (replace && S.project.scenes.length) {
    const yes = await D.ask('Replace your current scenes with "' + show.name + '"? (Undo with Ctrl+Z)',
      { yes: 'Replace' });
    if (!yes) return false;
  }
  try {
    packs.apply(show.pack, { replace });
    return true;
  } catch (e) {
    A.log('ERROR scene pack: ' + msg(e));
    return false;
  }
}

export async function remove(show) {
  if (!(await D.ask('Delete this saved show?', { yes: 'Delete', danger: true }))) return false;
  shows = shows.filter((s) => s !== show);
  render();
  const why = await saveLibrary();
  A.status(!why ? 'Deleted "' + show.name + '".' : 'Deleting the show failed: ' + why);
  return !why;
}

// ---- Panel -------------------------------------------------------------------------------------------------------

function row(show) {
  const n = Array.isArray(show.pack.scenes) ? show.pack.scenes.length : 0;
  return el('div', { class: 'showrow' },
    el('div', { class: 'showtext' },
      show.draft ? 'Draft: ' : null,
      el('b', { text: String(show.name) }),
      el('span', { class: 'unit', text: ' \u00b7 ' + n + ' scene(s) \u00b7 ' + shortDate(show.t) })),
    el('button', { text: 'Load', title: 'Replace your scenes with this show', on: { click: () => loadShow(show, true) } }),
    el('button', { text: 'Add', title: 'Add its scenes after yours', on: { click: () => loadShow(show, false) } }),
    el('button', { text: 'x', title: 'Delete this saved show', attrs: { 'aria-label': 'Delete ' + show.name },
      on: { click: () => remove(show) } }));
}

export function render() {
  const list = document.getElementById('showList');
  if (!list) return;
  if (!shows.length) D.fill(list, el('div', { class: 'empty', text: 'No saved shows yet. Build a show, then press Save show.' }));
  else D.fill(list, shows.map(row));
}

function build() {
  const file = el('input', { type: 'file', accept: '.json,application/json', hidden: true, id: 'packFile' });
  file.addEventListener('change', async () => {
    const f = file.files && file.files[0];
    file.value = '';
    if (f) await packs.importFile(f);
  });
  D.append(D.$('projBox'), [
    el('div', { class: 'sub', text: 'Saved shows' }),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Show name' }),
      el('input', { type: 'text', id: 'showName', class: 'grow', placeholder: 'the project name' }),
      el('button', { id: 'saveShow', text: 'Save show', on: { click: saveShow } })),
    el('div', { id: 'showList', class: 'list' }),
    el('div', { class: 'btns small' },
      el('button', { text: 'Export scene pack', on: { click: () => packs.exportFile() } }),
      el('button', { text: 'Import scene pack', on: { click: () => file.click() } }),
      file)]);
  render();
}

export function wire(ctx) {
  build();
  loaded();
  ctx.onReady(() => setInterval(draft, DRAFT_MS));
}

// The saved shows as they stand (for tests and the console).
export { shows as list };
