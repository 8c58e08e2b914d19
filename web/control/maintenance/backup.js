// control/maintenance/backup.js: the backup panel (back up, restore, diagnostics, the last backup's age) and
// showStarted(), run on every `show-started` event ("Start show", the phone's start, the automatic start at
// program start): the host then makes its weekly automatic backup when one is due.
import * as H from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as storeHold from '../core/store-hold.js';

function info(text) { document.getElementById('bkInfo').textContent = text; }

function age(sec) {
  if (sec < 60) return 'less than a minute';
  if (sec < 3600) return Math.max(1, Math.round(sec / 60)) + ' min';
  if (sec < 2 * 86400) return Math.round(sec / 3600) + ' h';
  return Math.round(sec / 86400) + ' days';
}

async function showAge() {
  const el = document.getElementById('bkAge');
  try {
    const r = await H.json('/api/backup/list');
    el.textContent = r.backups.length && typeof r.lastAgeSec === 'number'
      ? 'Last backup ' + age(r.lastAgeSec) + ' ago (' + r.backups.length + ' kept).' : 'No backups yet.';
  } catch (e) {
    el.textContent = '';
  }
}

async function backUp() {
  info('Backing up...');
  try {
    const r = await H.post('/api/backup/create');
    info('Backup saved: ' + r.file);
  } catch (e) {
    info('Backup failed: ' + (e.message || '?'));
  }
  showAge();
}

async function restore() {
  let list;
  try {
    list = (await H.json('/api/backup/list')).backups || [];
  } catch (e) {
    info('Restore failed: ' + (e.message || '?'));
    return;
  }
  if (!list.length) { info('No backups yet.'); return; }
  const text = 'Restore which backup? A safety backup of the current state is made first, and files with the same ' +
    'name are overwritten.';
  const picked = await D.dialog({ title: 'Restore a backup', text,
    choices: list.map((b, i) => ({ value: i, label: b.name + ' (' + (b.bytes / 1048576).toFixed(1) + ' MB)' })),
    buttons: [{ label: 'Cancel', value: null }, { label: 'Restore', value: true, kind: 'primary' }] });
  if (typeof picked !== 'string') return;
  const pick = list[Number(picked)] || null;
  if (!pick) { info('No such backup.'); return; }
  info('Restoring ' + pick.name + '...');
  // The page's project, show library and preferences are older than what is being restored: none of them is
  // written from now on (after a failed restore they are written again).
  storeHold.restoring();
  try {
    const r = await H.json('/api/backup/restore', { method: 'POST', query: { name: pick.name } });
    storeHold.restored();
    info('Restored ' + r.files + ' files. Reload the page (F5) to see them.');
    A.showBanner('\u26a0 ' + storeHold.RESTORED);
  } catch (e) {
    storeHold.release();
    info('Restore failed: ' + (e.message || '?'));
  }
  showAge();
}

async function diagnostics() {
  try {
    const r = await H.post('/api/diagnostics');
    info('Diagnostics saved: ' + r.file + ' (the log, system info, model status; your key is not in it). ' +
      'Attach it to your bug report.');
    H.request('/api/open-folder', { method: 'POST', query: { which: 'app' } }).catch((e) => A.log('WARN open folder: ' + e.message));
  } catch (e) {
    info('Diagnostics failed: ' + (e.message || '?'));
  }
}

// When a show starts: the host backs up in the background when the newest backup is a week old or more and
// something changed since.
export async function showStarted() {
  try {
    const r = await H.json('/api/backup/create', { method: 'POST', query: { reason: 'automatic' } });
    if (r.started) A.log('Automatic weekly backup started in the background');
    return !!r.started;
  } catch (e) {
    A.log('WARN automatic backup: ' + e.message);
    return false;
  }
}

export function wire() {
  A.on('show-started', () => { showStarted(); });
  const panel = document.getElementById('bkBox');
  if (!panel) return;
  D.fill(panel,
    D.el('div', { class: 'btns' },
      D.el('button', { id: 'bkBtn', text: 'Back up now', on: { click: backUp } }),
      D.el('button', { id: 'bkList', text: 'Restore...', on: { click: restore } }),
      D.el('button', { id: 'diagBtn', text: 'Save diagnostics', on: { click: diagnostics } })),
    D.el('div', { id: 'bkAge', class: 'info' }),
    D.el('div', { id: 'bkInfo', class: 'info' }));
  showAge();
}
