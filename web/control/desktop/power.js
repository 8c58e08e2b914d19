// control/desktop/power.js: the keep-awake and start-at-sign-in switches as the host reports them, and their two
// boxes in the start-up choices panel.
import * as HOST from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as prefs from '../core/prefs.js';

const msg = (e) => (e && e.message ? e.message : String(e));

const sys = { keepAwake: null, startup: null };

function showSys() {
  if (sys.keepAwake != null) D.$('sysAwake').checked = sys.keepAwake;
  if (sys.startup != null) D.$('sysStartup').checked = sys.startup;
}

// Asks the host (POST with the given switches, or GET to only read) and shows its answer. A refused change
// shows "Setting failed: " and the host's sentence, and the boxes go back to what the host reports.
export async function sysCall(query) {
  let body = null, why = '';
  try {
    body = query ? await HOST.json('/api/system?' + query, { method: 'POST' }) : await HOST.json('/api/system');
    if (!body || body.ok !== true) why = 'the program did not confirm the setting';
  } catch (e) {
    why = msg(e);
  }
  if (why) {
    A.status('Setting failed: ' + why);
    A.log('WARN setting failed: ' + why);
    if (query) await sysCall('');
    else showSys();
    return null;
  }
  sys.keepAwake = !!body.keepAwake;
  sys.startup = !!body.startup;
  showSys();
  return Object.assign({}, sys);
}

export function sysState() { return Object.assign({}, sys); }

// sysSet('keepawake' | 'startup', on)
export function sysSet(what, on) {
  if (what === 'keepawake') prefs.set('keepAwake', !!on);
  return sysCall(what + '=' + (on ? '1' : '0'));
}
