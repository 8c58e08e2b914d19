// control/core/jobs.js: the one STOP flag shared by every long job and the progress bar shown while such a job runs.
//
// Long jobs (auto setup, calibration, verify runs) call `check()` at each step and before each projector pattern;
// once STOP is pressed it throws "Stopped by you", so the job ends at a safe point instead of being cut off with a
// pattern still on the wall.
import * as A from './app.js';
import * as D from './dom.js';

const { el } = D;
const STOPPERS = ['autoSetup', 'autoAdv', 'calibrating', 'verify'];

let stopReq = false;
let since = 0;
let detail = '';
const recent = [];

export function check() {
  if (stopReq) throw new Error('Stopped by you');
}

export const running = () => STOPPERS.some((k) => A.state.jobs[k]);

// set('calibrating', true) ... set('calibrating', false): a job's busy flag.
export function set(name, on) {
  A.state.jobs[name] = !!on;
  update();
}

export function stop() {
  if (!running() || stopReq) return;
  stopReq = true;
  A.log('STOP pressed: finishing the current step safely...');
  update();
}

// The calibration's status text, shown under the progress stripe while it changes.
export function setDetail(text) {
  detail = String(text || '');
  update();
}

export const stopRequested = () => stopReq;

function update() {
  const on = running();
  const buttons = [D.$('stopAuto'), D.$('stopBar')];
  if (on && !since) since = Date.now();
  if (!on) { stopReq = false; since = 0; detail = ''; }
  for (const b of buttons) {
    b.hidden = !on;
    b.disabled = stopReq;
    b.textContent = stopReq ? 'Stopping...' : 'STOP';
  }
  D.$('progress').hidden = !on;
  if (!on) return;
  const newest = recent[recent.length - 1] || '';
  D.$('pgMain').textContent = newest.slice(0, 160);
  D.fill(D.$('pgOld'), recent.slice(-3, -1).map((l) => el('div', { text: l.slice(0, 160) })));
  D.$('pgTime').textContent = 'running for ' + Math.round((Date.now() - since) / 1000) + ' s';
  D.$('pgDetail').textContent = detail;
}

export function wire() {
  A.on('log', (line) => {
    if (/^(Pictures:|DIAG)/.test(line)) return;
    recent.push(line);
    if (recent.length > 3) recent.shift();
    if (running()) update();
  });
  D.$('stopAuto').addEventListener('click', stop);
  D.$('stopBar').addEventListener('click', stop);
  setInterval(() => { if (running()) update(); }, 1000);
  update();
}
