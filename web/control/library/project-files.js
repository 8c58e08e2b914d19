// control/library/project-files.js: the working copy and the named projects: the autosave 1.5 s after the
// last change, Save (Ctrl+S), Load, Export file, Quit and the folder buttons.
//
// The working copy is the project `_autosave` in the host's project store. It is read once at start; when it is
// there but cannot be used (not JSON, not a project record) its bytes are first stored under a new name with a time
// stamp, and only then may the demo house take its place. Until that check has finished nothing writes the working
// copy; when the damaged copy could not be kept aside, the working copy is left alone for the whole session.
import * as HOST from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as storeHold from '../core/store-hold.js';
import * as workCopy from './save.js';

const S = A.state;
const { el } = D;

const WORK = '_autosave';
const AUTOSAVE_MS = 1500;
const RETRY_MS = 3000;     // a working copy refused during a restore is tried again this often
const DEFAULT_NAME = 'My house';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const msg = (e) => (e && e.message ? e.message : String(e));
const pad = (n) => String(n).padStart(2, '0');

// ---- Names -----------------------------------------------------------------------------------------------------

// Why a name cannot be a user's project, or '' when it can. The host keeps only the last part of a path and
// refuses hidden names, so names it would change are refused here with a sentence instead of being saved
// somewhere else; names starting with "_" belong to the program (_autosave, _prefs, _shows).
export function nameProblem(name) {
  if (!name) return 'Type a name for the project first.';
  if (name.startsWith('_')) {
    return 'Names starting with "_" are kept for the program\'s own files (_autosave, _prefs, _shows). ' +
      'Please choose another name.';
  }
  if (/[/\\]/.test(name)) return 'A project name cannot contain / or \\. Please choose another name.';
  if (name.startsWith('.')) return 'A project name cannot start with a dot. Please choose another name.';
  // eslint-disable-next-line no-control-regex -- control characters are exactly what this refuses
  if (/[\x00-\x1f\x7f]/.test(name)) return 'A project name cannot contain control characters.';
  if (/^[A-Za-z]:/.test(name)) return 'A project name cannot start with a letter and a colon. Please choose another name.';
  return '';
}

// ---- Working copy ----------------------------------------------------------------------------------------------

export let held = false;      // true: the working copy must not be written in this session
export let notice = '';       // what the user is told about the working copy once start-up has finished

function stamp(d) {
  return d.getFullYear() + pad(d.getMonth() + 1) + pad(d.getDate()) + '-' + pad(d.getHours()) + pad(d.getMinutes()) +
    pad(d.getSeconds());
}

// Stores an unusable internal document's exact bytes under a new name with a time stamp, so that the next save
// of the document cannot destroy what the user may still want back. Answers the name, or throws the host's reason.
export async function keepAside(doc, bytes) {
  const name = doc + '-damaged-' + stamp(new Date());
  await HOST.request('/api/project', { method: 'POST', query: { name },
    headers: { 'Content-Type': 'application/octet-stream' }, body: new Blob([bytes]) });
  return name;
}

function holdWorkingCopy(why) {
  held = true;
  notice = why + ' It is left untouched: changes are not saved as the working copy in this session. Use Save to ' +
    'keep your work under a name.';
  A.log('ERROR working copy: ' + notice);
}

// The working copy as a document, or null when there is none or it cannot be used (then the demo house opens).
async function inspect() {
  let r;
  try {
    r = await HOST.request('/api/project', { query: { name: WORK } });
  } catch (e) {
    if (e.status === 404) return null;
    holdWorkingCopy('The working copy could not be read (' + msg(e) + ').');
    return null;
  }
  let bytes;
  try {
    bytes = await r.arrayBuffer();
  } catch (e) {
    holdWorkingCopy('The working copy could not be read (' + msg(e) + ').');
    return null;
  }
  let why = '';
  try {
    const doc = JSON.parse(new TextDecoder().decode(bytes));
    if (isObj(doc)) return doc;
    why = 'it is not a project document';
  } catch (e) {
    why = 'it is damaged: ' + msg(e);
  }
  try {
    const name = await keepAside(WORK, bytes);
    notice = 'Your last working copy could not be opened (' + why + '). It was kept unchanged as "' + name +
      '.json" in the projects folder, and the demo house opened in its place.';
    A.log('WARN ' + notice);
  } catch (e) {
    holdWorkingCopy('Your last working copy could not be opened (' + why + ') and could not be kept aside (' +
      msg(e) + ').');
  }
  return null;
}

// Read once, when the panel is wired, beside the rest of start-up; every write of the working copy waits for it.
let checked = null;

// The working copy as a document, or null (then the demo house opens); asks the host once.
export function readWorkingCopy() {
  if (!checked) checked = inspect();
  return checked;
}

let saveTimer = null;
let saving = null;       // the save in flight
let again = false;       // another change came while it ran

// Writes the working copy now (after the start-up check), one save at a time so an older copy can never land
// after a newer one. A failed save is not reported: the next change saves again. A save refused because a backup
// is being restored says why in the status line and is tried again until it is written or a successful restore
// holds the page's writes for good.
export async function saveWorkingCopy() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (saving) { again = true; return saving; }
  saving = (async () => {
    await readWorkingCopy();
    let ok = false;
    do {
      again = false;
      ok = held ? false : await workCopy.saveNow();
    } while (again);
    if (!ok && workCopy.refusal) {
      unsavedNote = workCopy.refusal;
      A.status(unsavedNote);
      saveTimer = setTimeout(saveWorkingCopy, RETRY_MS);
    } else if (!ok && storeHold.why()) {
      A.status(storeHold.why());
    } else if (ok && unsavedNote) {
      unsavedNote = '';
      A.status('Your changes are saved again.');
    }
    return ok;
  })();
  try { return await saving; } finally { saving = null; }
}

let unsavedNote = '';    // the sentence shown while the working copy could not be written

// ---- Named projects --------------------------------------------------------------------------------------------

export async function listProjects() {
  let names = [];
  try {
    const got = await HOST.json('/api/projects');
    names = Array.isArray(got) ? got.filter((n) => typeof n === 'string' && n && !n.startsWith('_')) : [];
  } catch (e) {
    A.log('WARN could not list the projects: ' + msg(e));
  }
  const sel = D.$('projSel');
  const was = sel.value;
  if (!names.length) D.fill(sel, el('option', { value: '', text: '(no saved projects yet)' }));
  else D.fill(sel, names.map((n) => el('option', { value: n, text: n })));
  if (names.includes(was)) sel.value = was;
  return names;
}

function info(text, bad) {
  const line = D.$('projInfo');
  line.textContent = text;
  line.classList.toggle('bad', !!bad);
  A.status(text);
}

export async function save() {
  const field = D.$('projName');
  const stop = storeHold.why();
  if (stop) {
    info(stop, true);
    return false;
  }
  const name = field.value.trim() || DEFAULT_NAME;
  const problem = nameProblem(name);
  if (problem) {
    info(problem, true);
    A.log('WARN save project: ' + problem);
    return false;
  }
  field.value = name;
  const renamed = S.project.name !== name;
  S.project.name = name;
  // Saving also writes the working copy at once: a window closed right after Save reopens with what was saved,
  // not with the copy from before the last 1.5 s of edits.
  const work = saveWorkingCopy();
  let why = '';
  try {
    const answer = await HOST.text('/api/project', { method: 'POST', query: { name }, body: S.project });
    if (answer.trim() !== 'ok') why = 'the program did not confirm the save';
  } catch (e) {
    why = msg(e);
  }
  if (renamed) A.changed('name');
  await work;
  if (why) {
    info('Saving "' + name + '" failed: ' + why, true);
    A.log('ERROR save project "' + name + '": ' + why);
    return false;
  }
  await listProjects();
  D.$('projSel').value = name;
  info('Saved project "' + name + '"');
  A.log('Saved project "' + name + '"');
  return true;
}

export async function load(nameArg) {
  const name = typeof nameArg === 'string' ? nameArg : D.$('projSel').value;
  if (!name) { info('Choose a saved project first.', true); return false; }
  let doc = null, why = '';
  try {
    const text = await HOST.text('/api/project', { query: { name } });
    try { doc = JSON.parse(text); } catch (e) { why = 'it is not a readable project file'; }
    if (!why && !isObj(doc)) why = 'it is not a project document';
  } catch (e) {
    why = msg(e);
  }
  if (why) {
    info('Loading "' + name + '" failed: ' + why, true);
    A.log('ERROR load project "' + name + '": ' + why);
    return false;
  }
  await A.loadProject(doc);
  D.$('projName').value = S.project.name;
  // The opened project is the working copy from now on, also after a restart.
  saveWorkingCopy();
  info('Loaded "' + name + '"');
  A.log('Loaded "' + name + '"');
  return true;
}

export function download(fileName, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = el('a', { href: url, download: fileName });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function exportFile() {
  const name = String(S.project.name || '').trim() || 'project';
  download(name + '.json', JSON.stringify(S.project));
  info('Exported "' + name + '.json" to your downloads.');
}

export async function openFolder(which) {
  try {
    await HOST.request('/api/open-folder', { method: 'POST', query: { which } });
    A.status(which === 'app' ? 'Opened the app folder.' : 'Opened the content folder.');
  } catch (e) {
    info('The folder could not be opened: ' + msg(e), true);
  }
}

export async function quit() {
  // Quitting ends the show on the wall too: while a projector window is showing, that is asked first.
  if (projectorWindow.health().projectorOk && !(await D.ask('The show is on the projector now. Quitting closes ' +
    'the projector window and ends the show.', { title: 'Quit Glimmerkin?', yes: 'Quit', no: 'Keep the show on',
    danger: true }))) return;
  // A change of the last 1.5 s is written before the program ends.
  if (saveTimer || saving) await saveWorkingCopy();
  try {
    await HOST.request('/api/quit', { method: 'POST' });
  } catch (e) {
    info('Quit failed: ' + msg(e), true);
    return;
  }
  A.status('Glimmerkin is closing.');
  window.close();
}

// ---- Panel -------------------------------------------------------------------------------------------------------

function build() {
  const name = el('input', { type: 'text', id: 'projName', class: 'grow', placeholder: DEFAULT_NAME,
    attrs: { 'aria-label': 'Project name' } });
  name.addEventListener('input', () => {
    S.project.name = name.value;
    A.changed('name');
  });
  D.fill(D.$('projBox'),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Project name' }), name),
    el('div', { class: 'btns' },
      el('button', { id: 'projSave', class: 'primary', text: 'Save', title: 'Ctrl+S', on: { click: save } }),
      el('button', { id: 'projExport', text: 'Export file', on: { click: exportFile } })),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Saved projects' }),
      el('select', { id: 'projSel' }),
      el('button', { id: 'projLoad', text: 'Load', on: { click: () => load() } })),
    el('div', { class: 'btns small' },
      el('button', { text: 'Open content folder', on: { click: () => openFolder('content') } }),
      el('button', { text: 'Open app folder', on: { click: () => openFolder('app') } }),
      el('button', { class: 'danger', text: 'Quit', on: { click: quit } })),
    el('div', { id: 'projInfo', class: 'info' }));
  D.fill(D.$('projSel'), el('option', { value: '', text: '(no saved projects yet)' }));
}

export function wire(ctx) {
  readWorkingCopy();
  A.onChange(() => {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveWorkingCopy, AUTOSAVE_MS);
  });
  build();
  listProjects();
  A.on('project', () => { D.$('projName').value = String(S.project.name || ''); });
  ctx.onReady(() => {
    D.$('projName').value = String(S.project.name || '');
    if (notice) {
      A.status(notice);
      A.showBanner('\u26a0 ' + notice, 30000);
    }
  });
}
