// web/link/need.js: adds Glimmerkin.need, how a script names the members it needs and reaches optional modules.
//
// Every page script starts with `const { app, dom } = Glimmerkin.need('control/looks.js', 'app', 'dom')`: a member
// that is not loaded stops the script at once with a sentence naming it, instead of a TypeError deep inside a
// click handler later. Modules that a later version adds, or that only one window loads, are never called
// directly: `need.hook(name, method)` answers the bound method when that module is loaded and has it, else null.
(function (G) {
  'use strict';

  // The optional modules and what each is asked for. A name missing here is a mistake in the caller (it throws),
  // so the list stays the one place that says which later modules the pages already make room for.
  const OPTIONAL = Object.freeze(Object.assign(Object.create(null), {
    director: 'Show Director (projection/director.js): overlay(project, moment, now) draws moments on the projector',
    calib: 'camera calibration (control): checkSize() after the projector window reported a new size',
    audio: 'show sound (control): playMusic() at auto-start',
    phone: 'phone link (control): start() at auto-start; onCamera(stream, label) set by the camera rig',
    ai: 'scene composer (compose/ai.js): compose(project, prompt, n, opts) for the demo room',
    composer: 'scene composer panel (control/composer.js): composeRoom() for the demo room',
    sd: 'picture generator (vision): load/generate/release/freeOthers; sess (its networks, null when not loaded)',
    depth: 'depth model (vision): load/estimate/release, lastBackend for the model list',
    live: 'living photo (vision): make(picture, options, progress) for Show Studio',
    seg: 'surface detection (vision): loaded() for diagnostics',
    sam: 'precise outlines (vision): refine',
    rife: 'motion smoothing (vision): load',
    safe: 'safe mode (maintenance): on, read by the heavy-job guard',
    toast: 'toasts of the show mode screen: toast(text, kind)',
    models: 'model list (control/models.js): refresh() when a detection finishes, so its "Last ran on" lines follow',
  }));

  function need(script, ...names) {
    for (const name of names) {
      if (G[name] === undefined || G[name] === null) {
        throw new Error(script + ' needs Glimmerkin.' + name + ', which is not loaded: list its script before ' +
          script + ' in the page.');
      }
    }
    return G;
  }

  function optional(name) {
    if (!Object.hasOwn(OPTIONAL, name)) throw new Error('Glimmerkin.' + name + ' is not a known optional module.');
    const m = G[name];
    return m !== null && (typeof m === 'object' || typeof m === 'function') ? m : null;
  }

  // The module's method bound to it, or null when the module or the method is not there.
  function hook(name, method) {
    const m = optional(name);
    return m && typeof m[method] === 'function' ? m[method].bind(m) : null;
  }

  need.optional = optional;
  need.hook = hook;
  need.OPTIONAL = OPTIONAL;
  G.need = need;
})(self.Glimmerkin = self.Glimmerkin || {});
