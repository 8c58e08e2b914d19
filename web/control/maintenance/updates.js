// control/maintenance/updates.js: the Updates panel: installing this copy (for this user or for everyone),
// uninstalling an installed one, checking the maker's site for a newer version, installing it, and going back to
// the version kept before it.
import * as H from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const el = D.el;

const state = { status: null, latest: '' };

function box(id) { return document.getElementById(id); }

// A line of the panel as a success, a failure or plain news.
function say(id, text, kind) {
  const out = box(id);
  out.textContent = text;
  out.classList.toggle('bad', kind === 'bad');
  out.classList.toggle('good', kind === 'good');
}

// ---- Install and uninstall ------------------------------------------------------------------------------------

function chosenPlace() {
  const system = box('instSystem');
  return system && system.checked ? 'system' : 'user';
}

function describeInstall() {
  const s = state.status;
  if (!s || !s.linux) return;
  const btn = box('instBtn'), unBtn = box('instUninstall'), places = box('instPlaces'), del = box('instDelete');
  if (s.installed && s.byPackage) {
    say('instInfo', 'Installed by the system\'s package manager in ' + s.installDir + '. Your settings, projects and ' +
      'content are in ' + s.dataDir + '. The package manager updates and removes it (for example: sudo apt upgrade, ' +
      'sudo apt remove glimmerkin).');
  } else if (s.installed) {
    say('instInfo', 'Installed in ' + s.installDir + (s.place === 'system' ? ' for everyone' : ' for you') +
      '. Your settings, projects and content are in ' + s.dataDir + '. To uninstall: the button below, the ' +
      'menu entry\'s Uninstall action, or glimmerkin --uninstall (your data folder is kept).');
  } else {
    const system = chosenPlace() === 'system';
    const dir = system ? s.places.system : s.places.user;
    say('instInfo', 'Not installed yet: it runs from ' + s.dataDir + '. Install puts the program in ' + dir +
      (system ? ' for everyone (the system asks permission once)' : ' for you (no permission needed)') +
      ', keeps your data in ' + s.newDataDir + ' (your current settings, projects and content are copied there, ' +
      'the old folder is left alone) and adds a menu entry.' +
      (system ? ' Updates later ask permission once each.' : ''));
  }
  places.hidden = !s.canInstall;
  btn.hidden = !s.canInstall;
  unBtn.hidden = !s.canUninstall;
  del.hidden = !s.canUninstall;
}

async function install() {
  const btn = box('instBtn');
  const place = chosenPlace();
  btn.disabled = true;
  say('instMsg', place === 'system' ? 'Installing... the system will ask for permission.' : 'Installing...');
  try {
    const r = await H.json('/api/install/start', { method: 'POST', query: { place } });
    say('instMsg', r.message, 'good');
    A.log('Installed: ' + r.program);
  } catch (e) {
    say('instMsg', e.message || '?', 'bad');
    A.log('ERROR install: ' + (e.message || '?'));
    btn.disabled = false;
  }
}

async function uninstall() {
  const s = state.status;
  const deleteData = box('instDeleteData').checked;
  const yes = await D.ask('Uninstall Glimmerkin from ' + s.installDir + '? The program, its menu entry and icon are ' +
    'removed. ' + (deleteData ? '' : 'Your data folder ' + s.newDataDir + ' is kept.'), { yes: 'Uninstall', danger: true });
  if (!yes) return;
  let query = {};
  if (deleteData) {
    const sure = await D.ask('Also delete Glimmerkin\'s items in ' + s.newDataDir + ' (projects, content, models, ' +
      'settings)? Other files there are left alone. This cannot be undone.', { yes: 'Delete my data too', no: 'Keep my data', danger: true });
    if (sure) query = { deleteData: 1, confirm: s.newDataDir };
  }
  const btn = box('instUninstall');
  btn.disabled = true;
  say('instMsg', 'Uninstalling...');
  try {
    const r = await H.json('/api/install/uninstall', { method: 'POST', query });
    say('instMsg', r.message, 'good');
    A.log('Uninstall: ' + r.message);
  } catch (e) {
    say('instMsg', e.message || '?', 'bad');
    A.log('ERROR uninstall: ' + (e.message || '?'));
  }
  btn.disabled = false;
}

// ---- Updates --------------------------------------------------------------------------------------------------

function showGoBack() {
  const s = state.status, back = box('updGoBack');
  const version = s && s.backupVersion;
  back.hidden = !version || (s.installed && s.byPackage);
  if (version) back.textContent = 'Go back to v' + version;
}

export async function check() {
  const inst = box('updInstall');
  say('updInfo', 'Checking...');
  inst.hidden = true;
  let r;
  try {
    r = await H.request('/api/update/check', { method: 'POST' }).then((x) => x.json());
  } catch (e) {
    r = { ok: false, error: e.message || '?' };
  }
  if (!r.ok) {
    say('updInfo', 'Check failed: ' + r.error, 'bad');
    A.log('ERROR update check: ' + r.error);
    return;
  }
  const out = box('updInfo');
  if (!r.available) {
    let text = 'Up to date. You have v' + r.current;
    if (r.latest && r.latest !== r.current) text += ' (site lists v' + r.latest + ')';
    say('updInfo', text + '.', 'good');
    return;
  }
  state.latest = r.latest;
  say('updInfo', 'New version v' + r.latest + ' available', 'good');
  // The notes are the site's text: shown as text, never as markup.
  D.append(out, [' (you have v' + r.current + ').', el('br'), el('span', { class: 'updnotes', text: r.notes || '' })]);
  inst.textContent = 'Download and install v' + r.latest;
  inst.hidden = false;
}

async function installUpdate() {
  const yes = await D.ask('Download and install the new version now? The app will restart. Save your work first ' +
    '(it autosaves, but be safe).', { yes: 'Download and install' });
  if (!yes) return;
  const inst = box('updInstall');
  inst.disabled = true;
  say('updInfo', 'Downloading and verifying... (this can take a minute)');
  try {
    const r = await H.json('/api/update/install', { method: 'POST' });
    say('updInfo', r.message + ' Old version saved at ' + r.backup +
      '. If the window does not come back in 20 seconds, start the program again.', 'good');
    A.log('Update installed: ' + r.version);
  } catch (e) {
    say('updInfo', e.message || '?', 'bad');
    A.log('ERROR update: ' + (e.message || '?'));
  }
  inst.disabled = false;
}

async function goBack() {
  const version = state.status && state.status.backupVersion;
  if (!version) return;
  const yes = await D.ask('Go back to v' + version + '? The app will restart; this version is kept so that you can ' +
    'update again.', { yes: 'Go back to v' + version });
  if (!yes) return;
  const back = box('updGoBack');
  back.disabled = true;
  say('updInfo', 'Going back to v' + version + '...');
  try {
    const r = await H.json('/api/update/goback', { method: 'POST' });
    say('updInfo', r.message + ' If the window does not come back in 20 seconds, start the program again.', 'good');
    A.log('Going back to ' + r.version);
  } catch (e) {
    say('updInfo', e.message || '?', 'bad');
    A.log('ERROR going back: ' + (e.message || '?'));
  }
  back.disabled = false;
}

function build(panel) {
  const user = el('input', { type: 'radio', name: 'instPlace', id: 'instUser', value: 'user' });
  const system = el('input', { type: 'radio', name: 'instPlace', id: 'instSystem', value: 'system' });
  user.checked = true;
  user.addEventListener('change', describeInstall);
  system.addEventListener('change', describeInstall);
  D.fill(panel,
    el('div', { class: 'row' }, el('span', { id: 'updVer' }),
      el('button', { id: 'updCheck', text: 'Check for updates', on: { click: check } }),
      el('button', { id: 'updInstall', class: 'primary', hidden: true, on: { click: installUpdate } }),
      el('button', { id: 'updGoBack', hidden: true, on: { click: goBack } })),
    el('div', { id: 'updInfo', class: 'info' }),
    el('h3', { text: 'Install' }),
    el('div', { id: 'instInfo', class: 'info' }),
    el('div', { id: 'instPlaces', class: 'row', hidden: true },
      el('label', { class: 'check' }, user, ' For me'),
      el('label', { class: 'check' }, system, ' For everyone on this computer')),
    el('div', { class: 'row' },
      el('button', { id: 'instBtn', class: 'primary', text: 'Install', hidden: true, on: { click: install } }),
      el('button', { id: 'instUninstall', text: 'Uninstall...', hidden: true, on: { click: uninstall } }),
      el('label', { id: 'instDelete', class: 'check', hidden: true },
        el('input', { type: 'checkbox', id: 'instDeleteData' }), ' Also delete my data')),
    el('div', { id: 'instMsg', class: 'info' }));
}

// Reads the version and the install status and says what can be done here; the panel's buttons work from then on.
async function readStatus() {
  try {
    const info = await H.json('/api/info');
    box('updVer').textContent = 'You have v' + info.version;
  } catch (e) {
    A.log('WARN version: ' + (e.message || '?'));
  }
  try {
    state.status = await H.json('/api/install/status');
  } catch (e) {
    say('instInfo', 'Install status could not be read: ' + (e.message || '?'), 'bad');
    return;
  }
  describeInstall();
  showGoBack();
  if (state.status.rolledBack) {
    say('updInfo', state.status.rolledBack, 'bad');
    A.log('WARN ' + state.status.rolledBack);
  }
}

export function wire() {
  const panel = box('updBox');
  if (!panel) return;
  build(panel);
  readStatus();
}
