// web/control/boot.js: adds Glimmerkin.boot, the control window's start-up, its tool bar and side-bar panels, and the
// demo projects.
//
// Hooks for the projects, media and show-library panel (and other later panels):
// - Glimmerkin.app.onChange(fn): fn(what) runs after every edit of the project (schedule the autosave there);
//   Glimmerkin.saveNow() posts the working copy at once.
// - Glimmerkin.app.loadProject(doc): opens a project document (picture, tab, publish all).
// - Glimmerkin.app.on('panel', fn): fn({key, open}) when a side panel is opened or closed by hand;
//   Glimmerkin.boot.setPanel(key, open) opens or closes one (the section's data-key; older step keys work too).
// - Glimmerkin.app.on('display', fn): fn({x, y, w, h, index}) when a projector display is chosen or opened.
// - Glimmerkin.app.state.media and Glimmerkin.boot.loadMedia(): the media list the look picker offers.
// - Glimmerkin.app.on('ready', fn): runs once start-up has finished (the first undo snapshot is taken);
//   Glimmerkin.boot.done is a promise settled at the same point.
// - Glimmerkin.editor.pickers.ai / .wand = async (scenePoint, picture) => surface or null: the tap-to-select
//   detectors; Glimmerkin.editor.setTapMode('ai' | 'wand' | null) switches tapping on the preview.
// - Glimmerkin.jobs.set(name, on), .check(), .setDetail(text): the busy flags and the STOP flag of long jobs.
(function (G) {
  'use strict';
  const A = G.app, P = G.proj, N = G.net, D = G.dom, V = G.preview;
  G.need('control/boot.js', 'app', 'proj', 'net', 'dom', 'preview', 'demo');
  const S = A.state;
  const log = A.log;

  // ---- Demo projects ----------------------------------------------------------------------------------------------

  const ROOM_PROMPT = 'spooky haunted room with ghosts and fog';

  // Puts the three composed room scenes in place of the preset ones (needs the scene composer).
  function composeRoom() {
    const composeRoomHook = G.need.hook('composer', 'composeRoom');
    if (composeRoomHook) return composeRoomHook();
    const compose = G.need.hook('ai', 'compose');
    if (!compose) {
      throw new Error('the scene composer is not part of this version yet; the Halloween preset scenes are kept');
    }
    const scenes = compose(S.project, ROOM_PROMPT, 3, { nonce: 0, reactive: false });
    if (!Array.isArray(scenes) || !scenes.length) throw new Error('the composer made no scenes');
    S.project.scenes = scenes;
    S.editIdx = 0;
  }

  async function openDemo(kind, opts) {
    const save = !opts || opts.save !== false;
    const { doc, picture } = G.demo.project(kind);
    await A.loadProject(doc, { picture });
    if (kind === 'room') {
      try { composeRoom(); } catch (e) { log('WARN room compose: ' + (e && e.message ? e.message : e)); }
      A.resetHistory();
      A.emit('refresh');
      A.publishAll();
    }
    if (save) {
      A.changed('demo');
      await G.saveNow();
    }
    log(kind === 'room' ? 'Demo room loaded' : 'Demo house loaded');
    A.status(kind === 'room' ? 'Demo room loaded.' : 'Demo house loaded.');
  }

  // ---- Tool bar and panels ------------------------------------------------------------------------------------------

  function setView(v) {
    S.view = v === 'projector' ? 'projector' : 'scene';
    D.$('vScene').classList.toggle('on', S.view === 'scene');
    D.$('vProj').classList.toggle('on', S.view === 'projector');
    V.layout();
    V.drawOverlay();
  }

  // Panels are remembered by their data-key. Preferences from earlier versions were keyed by the visible step
  // number ("step5") or the title; such a key still opens or closes the panel it named.
  function legacyKey(section) {
    const h2 = section.querySelector(':scope > h2');
    const title = h2.dataset.house || h2.textContent;
    const m = /^(\d+)\./.exec(title.trim());
    return m ? 'step' + m[1] : title.replace(/\s+/g, ' ').trim().slice(0, 40);
  }

  function panelKey(section) {
    return section.dataset.key || legacyKey(section);
  }

  // Whether a key is one of today's panel keys (not a legacy one).
  function isPanelKey(key) {
    return [...document.querySelectorAll('#side section.panel')].some((sec) => sec.dataset.key === key);
  }

  function setPanel(key, open) {
    for (const sec of document.querySelectorAll('#side section.panel')) {
      if (panelKey(sec) === key || legacyKey(sec) === key) sec.classList.toggle('closed', !open);
    }
  }

  function wirePanels() {
    for (const sec of document.querySelectorAll('#side section.panel')) {
      const h = sec.querySelector(':scope > h2');
      h.tabIndex = 0;
      const toggle = () => {
        sec.classList.toggle('closed');
        A.emit('panel', { key: panelKey(sec), open: !sec.classList.contains('closed') });
      };
      h.addEventListener('click', toggle);
      h.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggle(); } });
    }
  }

  function wireBar() {
    D.$('vScene').addEventListener('click', () => setView('scene'));
    D.$('vProj').addEventListener('click', () => setView('projector'));
    A.on('view', setView);
    for (const id of ['showPhoto', 'showOutline', 'fxOnPic', 'hold']) {
      D.$(id).addEventListener('change', () => { V.poke(); V.drawOverlay(); });
    }
    D.$('undo').addEventListener('click', () => A.undo());
    D.$('redo').addEventListener('click', () => A.redo());
    D.$('demoHouse').addEventListener('click', () => openDemo('house').catch((e) => log('ERROR demo house: ' + e.stack)));
    D.$('demoRoom').addEventListener('click', () => openDemo('room').catch((e) => log('ERROR demo room: ' + e.stack)));
    A.on('refresh', () => { V.poke(); V.drawOverlay(); });
    A.on('selection', () => { V.poke(); V.drawOverlay(); });
  }

  // ---- Lists from the host ------------------------------------------------------------------------------------------

  async function loadMedia() {
    try {
      const list = await G.host.json('/api/media');
      S.media = Array.isArray(list) ? list.filter((m) => m && typeof m.name === 'string') : [];
    } catch (e) {
      log('WARN could not read the media list: ' + e.message);
    }
    A.emit('media');
    return S.media;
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
    if (!cams.length) { D.fill(sel, D.el('option', { value: '', text: '(no webcam found)' })); return; }
    D.fill(sel, cams.map((c, i) => D.el('option', { value: c.deviceId, text: c.label || 'Camera ' + (i + 1) })));
  }

  async function readAutosave() {
    // project-files.js owns the working copy: it keeps an unreadable one aside before the demo house replaces it.
    return G.projectFiles.readWorkingCopy();
  }

  // ---- Start-up -----------------------------------------------------------------------------------------------------

  async function start() {
    N.who = 'control';
    N.onlog = A.onLogLine;
    try {
      let info = {};
      try {
        info = (await G.host.json('/api/info')) || {};
      } catch (e) { info = {}; }
      D.$('ver').textContent = info.version ? 'v' + info.version : '';
      log('Glimmerkin ' + (info.version || '?') + ' control window. Folder: ' + (info.dir || '?') + ', ' + navigator.userAgent);
      log('Cross-origin isolated: ' + !!self.crossOriginIsolated + ', WebGPU: ' + !!navigator.gpu + ', processor cores: ' +
        (navigator.hardwareConcurrency || '?'));

      try {
        log('Control GPU: ' + V.start());
      } catch (e) {
        log('FATAL init: ' + (e && e.message ? e.message : e));
        return;
      }

      setInterval(A.ping, 3000);
      G.projectorWindow.wire();
      await Promise.all([G.projectorWindow.refreshDisplays(), loadMedia()]);

      const saved = await readAutosave();
      if (saved) {
        await A.loadProject(saved);
        log('Restored previous session');
      } else {
        await openDemo('house', { save: false });
      }
      A.clearStale();

      wirePanels();
      wireBar();
      G.editor.wire();
      G.surfaceList.wire();
      G.looks.wire();
      G.scenes.wire();
      G.timeline.wire();
      G.tabs.wire();
      G.jobs.wire();
      G.pictureSettings.wire();
      G.tabs.apply();
      A.emit('refresh');
      V.run();
      setInterval(A.publishLive, 1000);
      await fillWebcams();

      G.shortcuts.wire();
      wrapHeavy();
      S.ready = true;
      A.takeSnapshot();
      A.emit('ready');
    } catch (e) {
      log('FATAL ' + (e && e.stack ? e.stack : e));
    }
  }

  // The graphics-heavy model calls run under the heavy-job guard (their modules may not be loaded).
  function wrapHeavy() {
    const g = G.gpu;
    const optional = G.need.optional;
    g.wrap(optional('sd'), ['load', 'generate', 'generateRaw', 'generateFor'],
      { label: 'the picture generator (SD-Turbo)', mb: 3000, guard: ['load'] });
    g.wrap(optional('depth'), ['load', 'estimate'], { label: 'the depth model', mb: 800, guard: ['load'] });
    g.wrap(optional('sam'), ['refine'], { label: 'the SAM2 outline model', mb: 1500, guard: ['refine'] });
    g.wrap(optional('rife'), ['load'], { label: 'the motion-smoothing model', mb: 600, guard: ['load'] });
  }

  const done = new Promise((ok) => {
    const go = () => start().then(ok, ok);
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go); else go();
  });

  G.boot = { done, openDemo, composeRoom, setView, panelKey, isPanelKey, setPanel, loadMedia };
})(self.Glimmerkin = self.Glimmerkin || {});
