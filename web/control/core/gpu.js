// control/core/gpu.js: the heavy graphics job guard of the control window.
//
// Picture making, depth and outline models fill the graphics card for seconds at a time. While any of them runs,
// the control preview stops drawing and the projector is told (message `heavy`) to hold its last picture, so
// neither window fights the job for the card and the driver does not reset.
//
// The guard's two checks belong to other panels: whether safe mode is on (maintenance/safemode.js) and the free
// graphics memory check (maintenance/vram.js). The start-up hands them over once (`useChecks`), so this module
// stays at the bottom of the control window's modules.
import * as messages from '../../link/messages.js';
import * as A from './app.js';

let running = 0;
let settle = null;
let checks = { safeMode: () => false, memory: null };

function tell(on) {
  A.send(messages.type.heavy, on);
}

export function begin() {
  running++;
  if (settle) { clearTimeout(settle); settle = null; }
  if (running === 1) tell(true);
}

// end(true) tells the projector at once; otherwise it waits 1.5 s so back-to-back jobs keep it held.
export function end(now) {
  if (running === 0) return;
  running--;
  if (running > 0) return;
  if (settle) clearTimeout(settle);
  settle = null;
  if (now) { tell(false); return; }
  settle = setTimeout(() => { settle = null; if (running === 0) tell(false); }, 1500);
}

export const active = () => running > 0;
export const count = () => running;

// useChecks({ safeMode: () => boolean, memory: async (label, mb) => … }): set once at start-up.
export function useChecks(c) {
  checks = { safeMode: c.safeMode || (() => false), memory: c.memory || null };
}

// The guard of one graphics-heavy module: guard(method, work) refuses in safe mode, checks free graphics memory
// first when the method is listed in `guarded`, and runs work() between begin and end.
// heavyGuard({ label, mb, guarded: ['load'] })
export function heavyGuard(opts) {
  const o = opts || {};
  return async (method, work) => {
    if (checks.safeMode()) {
      throw new Error('Safe mode is ON: ' + o.label + ' is switched off because it uses the graphics card. ' +
        'Turn Safe mode off in Settings to use it.');
    }
    if (o.guarded && o.guarded.includes(method) && checks.memory) await checks.memory(o.label, o.mb);
    begin();
    try { return await work(); } finally { end(); }
  };
}
