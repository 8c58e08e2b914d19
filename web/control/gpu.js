// web/control/gpu.js: adds Glimmerkin.gpu, the heavy graphics job guard of the control window.
//
// Picture making, depth and outline models fill the graphics card for seconds at a time. While any of them runs,
// the control preview stops drawing and the projector is told (message `heavy`) to hold its last picture, so
// neither window fights the job for the card and the driver does not reset.
(function (G) {
  'use strict';
  const { net: N, messages: MSG } = G.need('control/gpu.js', 'net', 'messages');

  let running = 0;
  let settle = null;

  function tell(on) {
    N.send(MSG.type.heavy, on);
  }

  function begin() {
    running++;
    if (settle) { clearTimeout(settle); settle = null; }
    if (running === 1) tell(true);
  }

  // end(true) tells the projector at once; otherwise it waits 1.5 s so back-to-back jobs keep it held.
  function end(now) {
    if (running === 0) return;
    running--;
    if (running > 0) return;
    if (settle) clearTimeout(settle);
    settle = null;
    if (now) { tell(false); return; }
    settle = setTimeout(() => { settle = null; if (running === 0) tell(false); }, 1500);
  }

  const active = () => running > 0;

  // wrap(obj, ['load', 'run'], { label, mb, guard: ['load'] }): each named method refuses in safe mode, checks
  // free graphics memory first when listed in `guard`, and runs between begin and end.
  function wrap(obj, names, opts) {
    if (!obj) return;
    const o = opts || {};
    for (const name of names) {
      const fn = obj[name];
      if (typeof fn !== 'function' || fn.gpuWrapped) continue;
      const guarded = async function (...args) {
        const safe = G.need.optional('safe');
        if (safe && safe.on) {
          throw new Error('Safe mode is ON: ' + o.label + ' is switched off because it uses the graphics card. ' +
            'Turn Safe mode off in Settings to use it.');
        }
        if (o.guard && o.guard.includes(name) && typeof G.vramGuard === 'function') await G.vramGuard(o.label, o.mb);
        begin();
        try { return await fn.apply(this, args); } finally { end(); }
      };
      guarded.gpuWrapped = true;
      obj[name] = guarded;
    }
  }

  G.gpu = { begin, end, active, wrap, get count() { return running; } };
})(self.Glimmerkin = self.Glimmerkin || {});
