// control/boot.js: the control window's start. The entry module of index.html (started by link/start.js).
//
// How the control window starts (the one protocol every panel follows):
// 1. Importing a module does no work: no element lookups, timers, listeners or requests. Modules name their
//    neighbours with `import` and offer their functions with `export`.
// 2. start() below, once: the page link is told who this window is, the console handle is put in place, the
//    heavy-job guard gets its checks, and the preview's renderer is made (without a graphics card the window stops
//    here with "FATAL init").
// 3. Every panel's wire(ctx) runs in the order of PANELS: it builds its part of the page, adds its listeners and
//    timers, and may start the reads it needs at once (preferences, the working copy, the show library...).
// 4. The working copy is opened (or the demo house, when there is none): the app's `project` and `refresh` events
//    reach every panel wired above.
// 5. The app's `ready` event: everything that needs the loaded project runs then. A panel subscribes to it with
//    ctx.onReady(fn) in its wire; fn runs once, when the project is open and the first undo snapshot taken.
//    `done` settles right after.
//
// For the console and the tests only, start() also assembles one read-only `window.Glimmerkin` handle of the
// modules (installHandle). Nothing in the pages reads it.
import { started } from '../link/start.js';
import * as net from '../link/net.js';
import * as host from '../link/host.js';
import * as messages from '../link/messages.js';
import * as math from '../projection/math.js';
import * as proj from '../projection/project.js';
import * as frame from '../projection/frame.js';
import * as when from '../projection/schedule.js';
import * as masks from '../projection/masks.js';
import * as banners from '../projection/banners.js';
import * as projectionMedia from '../projection/media.js';
import * as fx from '../projection/fx.js';
import { Renderer } from '../projection/render.js';
import * as director from '../projection/director.js';
import * as runtime from '../vision/runtime.js';
import * as seg from '../vision/seg.js';
import * as depth from '../vision/depth.js';
import * as live from '../vision/live.js';
import * as ai from '../compose/ai.js';
import * as packIndex from '../compose/pack-index.js';
import * as kit from '../compose/kit.js';

import * as app from './core/app.js';
import * as dom from './core/dom.js';
import * as commands from './core/commands.js';
import * as jobs from './core/jobs.js';
import * as prefs from './core/prefs.js';
import * as panels from './core/panels.js';
import * as gpu from './core/gpu.js';
import * as windowStatus from './core/window-status.js';
import * as history from './core/history.js';
import * as showControls from './core/show-controls.js';
import * as storeHold from './core/store-hold.js';
import * as projectorWindow from './desktop/projector-window.js';
import * as power from './desktop/power.js';
import * as preview from './edit/preview.js';
import * as editor from './edit/editor.js';
import * as surfaces from './edit/surfaces.js';
import * as looks from './edit/looks.js';
import * as scenes from './edit/scenes.js';
import * as timeline from './edit/timeline.js';
import * as tabs from './edit/tabs.js';
import * as pictureSettings from './edit/picture-settings.js';
import * as picture from './edit/picture.js';
import * as save from './library/save.js';
import * as projectFiles from './library/project-files.js';
import * as packs from './library/packs.js';
import * as shows from './library/shows.js';
import * as media from './library/media.js';
import * as models from './library/models.js';
import * as demo from './library/demo.js';
import * as calib from './calibrate/calib.js';
import * as rig from './calibrate/rig.js';
import * as alignments from './calibrate/alignments.js';
import * as surfaceFit from './calibrate/surface-fit.js';
import * as align from './calibrate/align.js';
import * as detect from './calibrate/detect.js';
import * as roomkit from './calibrate/roomkit.js';
import * as phone from './phone/phone.js';
import * as show from './show/show.js';
import * as remote from './show/remote.js';
import * as moments from './show/moments.js';
import * as schedule from './show/schedule.js';
import * as audio from './show/audio.js';
import * as sound from './show/sound.js';
import * as motion from './show/motion.js';
import * as motionSense from './show/motion-sense.js';
import * as living from './show/living.js';
import * as composer from './show/composer.js';
import * as gemini from './gemini/gemini.js';
import * as ui from './ui/ui.js';
import * as toolbar from './ui/toolbar.js';
import * as toast from './ui/toast.js';
import * as palette from './ui/palette.js';
import * as sidebar from './ui/sidebar.js';
import * as checklist from './ui/checklist.js';
import * as local from './ui/local.js';
import * as shortcuts from './ui/shortcuts.js';
import * as showMode from './ui/showmode.js';
import * as system from './maintenance/system.js';
import * as safemode from './maintenance/safemode.js';
import * as backup from './maintenance/backup.js';
import * as updates from './maintenance/updates.js';
import * as vram from './maintenance/vram.js';

// From here on page errors are the page link's to report; a module that failed to load never gets here.
started();

// The panels in the order they are wired. The order matters in three places: listeners of the same event run in
// this order (the `ready` work of the working copy, the show library, the start-up choices... as listed); the
// palette's key listener (in ui) comes before the show screen's; and the side panels' own title toggles (panels)
// come before the side bar's note of a hand-made choice (ui, at `ready`).
export const PANELS = [
  prefs, projectFiles, shows, picture, media, system, models, gemini, safemode, backup, updates, phone, composer,
  roomkit, detect, show, motion, sound, moments, living, schedule, remote, align, ui, showMode, projectorWindow, panels,
  toolbar, editor, surfaces, looks, scenes, timeline, tabs, jobs, pictureSettings, shortcuts,
];

const S = app.state;
const log = app.log;

let settle = null;
// Settles once start-up has finished (the `ready` work has run), whether it went well or not.
export const done = new Promise((ok) => { settle = ok; });

// The graphics-heavy model calls run under the heavy-job guard: safe mode refuses them, a load checks free
// graphics memory first, and the projector holds its picture while they run.
function guardHeavy() {
  gpu.useChecks({ safeMode: () => safemode.on, memory: vram.vramGuard });
  depth.setHeavyGuard(gpu.heavyGuard({ label: 'the depth model', mb: 800, guarded: ['load'] }));
}

async function fillWebcams() {
  const sel = document.getElementById('camSel');
  if (!sel) return;
  let cams = [];
  try {
    if (navigator.mediaDevices && navigator.mediaDevices.enumerateDevices) {
      cams = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput');
    }
  } catch (e) { cams = []; }
  if (!cams.length) { dom.fill(sel, dom.el('option', { value: '', text: '(no webcam found)' })); return; }
  dom.fill(sel, cams.map((c, i) => dom.el('option', { value: c.deviceId, text: c.label || 'Camera ' + (i + 1) })));
}

// Without a way to draw (no WebGL2 in this browser), nothing of the studio works: the whole window says so in
// plain words, with what to try, in place of panels that look fine and do nothing.
export function showNoGraphics(why, folder) {
  const page = dom.el('div', { id: 'noGraphics', attrs: { role: 'alert' }, style: {
    position: 'fixed', inset: '0', zIndex: '10000', overflow: 'auto', padding: '48px 10%',
    background: '#15161a', color: '#eee', font: '17px/1.5 system-ui, sans-serif' } },
  dom.el('h1', { text: 'Glimmerkin cannot draw in this window', style: { fontSize: '26px', margin: '0 0 16px' } }),
  dom.el('p', { text: 'The browser gives this window no 3D graphics (WebGL2), so the preview, the projector and ' +
    'the surface tools cannot work. Your projects and files are safe.' }),
  dom.el('p', { text: 'What to try:' }),
  dom.el('ol', null,
    dom.el('li', { text: 'Close Glimmerkin and start it again.' }),
    dom.el('li', { text: 'If this page comes back, update the graphics driver (or install it, if the computer has ' +
      'none yet), restart the computer and start Glimmerkin again.' }),
    dom.el('li', { text: 'Still here? The log glimmerkin.log in ' + (folder || 'the Glimmerkin data folder') +
      ' says more; send it with the name of your graphics card when you ask for help.' })),
  dom.el('p', { text: 'What the browser said: ' + why, style: { color: '#aaa', fontSize: '14px', marginTop: '24px' } }));
  document.body.appendChild(page);
  document.title = 'Glimmerkin - no graphics';
}

// The console's and the tests' view of the window: the modules by the names they have always had here, and every
// other module of the window (naming them all here also lets the browser fetch the whole graph in one round). It
// is frozen, and module namespaces cannot be written, so nothing can be put in from outside; tests change
// behaviour only through the modules' own test seams.
function installHandle() {
  const toastFn = Object.freeze(Object.assign((text, kind) => ui.toast(text, kind),
    { checklistPass: ui.checklistPass, chooseTab: ui.chooseTab, modal: ui.modal }));
  const handle = Object.freeze({
    net, host, messages, math, proj, frame, when, masks, banners, projectionMedia, fx, Renderer, director, runtime,
    seg, depth, live, ai, packIndex, kit,
    app, windowStatus, history, showControls, storeHold, dom, commands, jobs, prefs, panels, gpu, projectorWindow, power,
    preview, editor, surfaceList: surfaces, looks, scenes, timeline, tabs, pictureSettings, picture, save,
    projectFiles, packs, shows, media, models, demo, calib, rig, align, alignments, surfaceFit, detect,
    roomKit: roomkit, phone, show, remote, moments, schedule, audio, sound, motion, motionSense, living, composer,
    geminiSettings: gemini, ui, toolbar, toastModule: toast, palette, sidebar, checklist, local, shortcuts, showMode,
    system, safe: safemode, backup, updates, vram,
    boot: { done, PANELS, openDemo: toolbar.openDemo, composeRoom: composer.composeRoom, setView: toolbar.setView,
      panelKey: panels.panelKey, isPanelKey: panels.isPanelKey, setPanel: panels.setPanel, loadMedia: media.loadMedia },
    toast: toastFn, openPalette: ui.openPalette, openSheet: ui.openSheet,
  });
  Object.freeze(handle.boot);
  Object.defineProperty(window, 'Glimmerkin', { value: handle, enumerable: true });
}

async function run() {
  // Themes apply before the first paint of the panels, so a night user never sees a bright flash.
  toolbar.applyThemes();
  net.setWho('control');
  net.setOnlog(app.onLogLine);
  net.setModelHolders({ depth: depth.loaded, seg: seg.loaded });
  net.watchPage();
  installHandle();
  guardHeavy();
  packIndex.ready();

  let info = {};
  try {
    info = (await host.json('/api/info')) || {};
  } catch (e) { info = {}; }
  dom.$('ver').textContent = info.version ? 'v' + info.version : '';
  log('Glimmerkin ' + (info.version || '?') + ' control window. Folder: ' + (info.dir || '?') + ', ' + navigator.userAgent);
  log('Cross-origin isolated: ' + !!self.crossOriginIsolated + ', WebGPU: ' + !!navigator.gpu + ', processor cores: ' +
    (navigator.hardwareConcurrency || '?'));

  try {
    log('Control GPU: ' + preview.start());
  } catch (e) {
    const why = e && e.message ? e.message : String(e);
    log('FATAL init: ' + why);
    showNoGraphics(why, info.dir);
    // The program ends itself when this window stops pinging: it keeps pinging, so the sentence stays readable
    // and the window is not taken for a dead one.
    setInterval(app.ping, 3000);
    return;
  }

  const ctx = { onReady: (fn) => app.on('ready', fn) };
  for (const panel of PANELS) panel.wire(ctx);

  setInterval(app.ping, 3000);
  await Promise.all([projectorWindow.refreshDisplays(), media.loadMedia()]);

  // project-files.js owns the working copy: it keeps an unreadable one aside before the demo house replaces it.
  const saved = await projectFiles.readWorkingCopy();
  if (saved) {
    await app.loadProject(saved);
    log('Restored previous session');
  } else {
    await toolbar.openDemo('house', { save: false });
  }
  app.clearStale();

  app.emit('refresh');
  preview.run();
  setInterval(app.publishLive, 1000);
  await fillWebcams();

  S.ready = true;
  app.takeSnapshot();
  app.emit('ready');
}

let begun = false;

// Starts the control window (once; a second call only answers the same promise), which settles when start-up has
// finished.
export function start() {
  if (!begun) {
    begun = true;
    run().catch((e) => log('FATAL ' + (e && e.stack ? e.stack : e))).then(settle, settle);
  }
  return done;
}

start();
