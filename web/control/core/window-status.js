// control/core/window-status.js: what the control window says about itself: the log panel (every line the page
// logs), the status line, the banner for errors and lost contact, and the ping that notices the program is gone.
import * as host from '../../link/host.js';
import * as A from './app.js';
import * as D from './dom.js';

const LOG_KEEP = 1500;
let bannerTimer = null;
let contactLost = false;

function pad(n, w) { return String(n).padStart(w || 2, '0'); }
function clock(d) { return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()); }

export function showBanner(text, ms) {
  const b = D.$('banner');
  b.textContent = text;
  b.hidden = false;
  clearTimeout(bannerTimer);
  bannerTimer = ms ? setTimeout(() => { if (!contactLost) b.hidden = true; }, ms) : null;
}
export function hideBanner() { D.$('banner').hidden = true; }

// Every line the page logs (through the page link's log) lands here as well as in the session log.
export function onLogLine(msg) {
  const line = String(msg);
  const box = document.getElementById('log');
  if (box) {
    box.appendChild(D.el('div', { class: /^(ERROR|FATAL)/.test(line) ? 'lerr' : /^WARN/.test(line) ? 'lwarn' : '' },
      D.el('span', { class: 'lt', text: clock(new Date()) + ' ' }), line));
    while (box.childElementCount > LOG_KEEP) box.firstElementChild.remove();
    box.scrollTop = box.scrollHeight;
  }
  if (/^(ERROR|FATAL)/.test(line)) {
    A.state.errors++;
    A.state.lastErr = line;
    if (!contactLost) showBanner('\u26a0 ' + line + '  (see the log at the bottom; screenshot it for support)', 20000);
  }
  A.emit('log', line);
}

// A status sentence is news for a while, not for the rest of the evening: it goes after STATUS_KEEP_MS unless a
// newer one took its place.
const STATUS_KEEP_MS = 30000;
let statusTimer = null;
export function status(text) {
  const s = document.getElementById('status');
  if (s) s.textContent = text;
  clearTimeout(statusTimer);
  statusTimer = setTimeout(() => {
    const now = document.getElementById('status');
    if (now && now.textContent === text) now.textContent = '';
  }, STATUS_KEEP_MS);
  A.emit('status', text);
}

// ---- Contact with the host ----------------------------------------------------------------------------------------

let pingFails = 0;
export async function ping() {
  let ok = false;
  try { await host.request('/api/ping'); ok = true; } catch (e) { ok = false; }
  if (ok) {
    pingFails = 0;
    if (contactLost) {
      contactLost = false;
      hideBanner();
      A.log('Contact with the program is back.');
    }
    return;
  }
  pingFails++;
  if (pingFails === 3) {
    contactLost = true;
    A.log('WARN lost contact with the Glimmerkin program (it may have restarted or been closed).');
    showBanner('Lost contact with the Glimmerkin program. If it restarted, reload this page; if you closed it, ' +
      'reopen it.', 0);
  }
}
