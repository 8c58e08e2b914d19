// web/projection/project.js: adds Glimmerkin.proj, the project document and frame composition.
//
// Both windows load this module and call the same pure functions with the same project, live state and wall clock,
// so the preview and the projector agree on the playing scene, the crossfade and the shuffled order without
// exchanging frames. The only state kept here is per window: the mapping revision and the mapping cache.
// Reads Glimmerkin.math (required), Glimmerkin.fx and Glimmerkin.net when present, and the optional Show Director
// through its hook (need.hook('director', 'overlay')).
(function (G) {
  'use strict';
  const { math: M } = G.need('projection/project.js', 'math');

  const has = (o, k) => o != null && typeof o === 'object' && Object.hasOwn(o, k);
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const fin = Number.isFinite;
  const IDENT = Object.freeze(M.I());

  // ---- Classes -------------------------------------------------------------------------------------------------

  // Null-prototype tables: a class read from a document ("constructor", "__proto__") finds nothing instead of an
  // inherited member.
  const table = (pairs) => Object.freeze(Object.assign(Object.create(null), Object.fromEntries(pairs)));

  const CLASS_COLORS = table([
    ['wall', '#4da3ff'], ['window', '#ffd24a'], ['door', '#ff7a3d'], ['garage', '#ff4da6'], ['roofline', '#b06cff'],
    ['tree', '#3ddc84'], ['lawn', '#9be15d'], ['fence', '#c8a27a'], ['trim', '#7ee0e0'], ['ground', '#aaaaaa'],
    ['car', '#ff6060'], ['other', '#dddddd'], ['mirror', '#7fe3ff'], ['frame', '#ffb347'], ['fireplace', '#ff5a36'],
    ['screen', '#8888aa'], ['shelf', '#c49a6c'], ['curtain', '#d98cff'], ['furniture', '#6fcf97'],
    ['floor', '#999966'], ['ceiling', '#9999cc'],
  ]);
  const ROOM_CLASSES = Object.freeze(['mirror', 'frame', 'fireplace', 'screen', 'shelf', 'curtain', 'furniture',
    'floor', 'ceiling']);
  const CUT_CLASSES = Object.freeze(['window', 'door', 'garage', 'mirror', 'frame', 'fireplace', 'shelf', 'screen']);
  const CUT_SET = new Set(CUT_CLASSES);

  // ---- Document ------------------------------------------------------------------------------------------------

  const DEFAULTS = {
    scene: () => ({ image: null, w: 1280, h: 720, source: 'none', lit: false }),
    map: () => ({
      mode: 'identity', manual: [[0.05, 0.05], [0.95, 0.05], [0.95, 0.95], [0.05, 0.95]], pairs: [],
      local: true, sigma: 0.3, rms: null, projRes: [1920, 1080],
    }),
    playlist: () => ({ auto: true, crossfade: 1.5, index: 0, shuffle: false }),
    output: () => ({ brightness: 1, gamma: 1, edge: [0, 0, 0, 0], scale: 1, autostart: false, display: -1,
      displayName: '' }),
    schedule: () => ({ enabled: false, days: [false, false, false, false, false, false, false], start: 'sunset',
      offset: 0, startTime: '18:00', end: '23:00', fadeMin: 10, lat: 32.79, lon: -116.96 }),
    director: () => ({ enabled: false, theme: 'auto', minGap: 90, maxGap: 240, off: [] }),
    motion: () => ({ enabled: false, sens: 0.5, scare: true, scareSec: 8, cooldown: 20 }),
    audio: () => ({ name: '', volume: 0.7, reactive: false, gain: 0.8, music: false, beat: false, spectrum: false,
      beatMoment: false }),
    correction: () => ({ enabled: false, interval: 20, deadband: 1.2, strength: 0.6, hide: false, refC: null }),
  };

  function newProject(name) {
    return {
      version: 1,
      name: name || 'My house',
      created: Date.now(),
      scene: DEFAULTS.scene(),
      map: DEFAULTS.map(),
      surfaces: [],
      scenes: [{ id: 's1', name: 'Scene 1', duration: 20, assign: {} }],
      playlist: DEFAULTS.playlist(),
      output: DEFAULTS.output(),
      mode: 'house',
      schedule: DEFAULTS.schedule(),
      director: DEFAULTS.director(),
      motion: DEFAULTS.motion(),
      audio: DEFAULTS.audio(),
      alignHist: [],
      correction: DEFAULTS.correction(),
    };
  }

  let idCounter = 0;
  const uid = (prefix) => prefix + Date.now().toString(36) + (idCounter++).toString(36);

  function touch(surface) {
    surface.rev = (fin(surface.rev) ? surface.rev : 0) + 1;
    return surface;
  }

  // ---- Media addresses -----------------------------------------------------------------------------------------

  // Looks come from other machines (scene packs, shared projects), and the renderer loads their URLs from the local
  // host, where some routes act on GET. So a look may only name a medium: a file of the media library, a picture of
  // the built-in pack, a file of an installed pack, or an inline picture.
  const PLAIN = /^[A-Za-z0-9_][A-Za-z0-9 _.,()+-]*$/;
  function safeMediaUrl(url) {
    if (typeof url !== 'string') return null;
    if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(url)) return url;
    let m = /^\/media\/([^/\\?#]+)$/.exec(url);
    if (m) {
      let name;
      try { name = decodeURIComponent(m[1]); } catch (e) { return null; }
      if (/[/\\\x00-\x1f]/.test(name) || name.startsWith('.')) return null;
      return url;
    }
    m = /^\/pack\/([^/]+)\.svg$/.exec(url);
    if (m && PLAIN.test(m[1]) && !m[1].includes('..')) return url;
    m = /^\/packs\/([A-Za-z0-9][A-Za-z0-9_-]*)\/([^/]+)$/.exec(url);
    if (m && PLAIN.test(m[2]) && !m[2].includes('..')) return url;
    return null;
  }

  const reported = new Set();
  function logLine(line, log) {
    const f = log || (G.net && typeof G.net.log === 'function' ? G.net.log : null);
    if (f) f(line); else console.warn(line);
  }

  // ---- Mapping ---------------------------------------------------------------------------------------------------

  let mapRev = 0;
  const cache = new Map();
  const bumpMap = () => ++mapRev;

  const isPt = (p) => Array.isArray(p) && fin(p[0]) && fin(p[1]);
  const isPair = (q) => isObj(q) && isPt(q.c) && isPt(q.p);

  function fitPairs(pairs) {
    const ok = pairs.filter(isPair);
    return M.fitH(ok.map((q) => q.c), ok.map((q) => q.p));
  }

  function outlineOf(s) {
    if (Array.isArray(s.quad) && s.quad.length === 4 && s.quad.every(isPt)) return s.quad;
    return Array.isArray(s.poly) ? s.poly.filter(isPt) : [];
  }

  function cached(key, make) {
    if (cache.has(key)) return cache.get(key) || IDENT;
    const H = make();
    if (cache.size > 400) cache.clear();
    cache.set(key, H ? Object.freeze(H) : null);
    return H ? cache.get(key) : IDENT;
  }

  // The scene -> projector homography of a surface. Results are shared and frozen: callers must not change them.
  function sceneH(project, surface) {
    const map = project && project.map;
    if (!isObj(map)) return IDENT;
    const pairs = Array.isArray(map.pairs) ? map.pairs : [];
    const id = surface && surface.id, rev = surface && surface.rev;
    if (map.mode === 'camera') {
      const cal = surface && surface.cal;
      if (isObj(cal) && Array.isArray(cal.pairs) && cal.pairs.length >= 5) {
        return cached(`c|${id}|${rev}|${cal.t}|${mapRev}|${cal.pairs.length}`, () => fitPairs(cal.pairs));
      }
      if (pairs.length >= 4) {
        if (map.local) {
          const sigma = fin(map.sigma) ? map.sigma : 0.3;
          return cached(`l|${id}|${rev}|${mapRev}|${sigma}|${pairs.length}`, () => {
            const ok = pairs.filter(isPair), src = ok.map((q) => q.c), dst = ok.map((q) => q.p);
            const o = outlineOf(surface || {});
            const c = o.length ? M.centroid(o) : [0.5, 0.5];
            return M.localH(src, dst, c[0], c[1], sigma) || M.fitH(src, dst);
          });
        }
        return cached(`g|${mapRev}|${pairs.length}`, () => fitPairs(pairs));
      }
    }
    if (map.mode === 'manual' && Array.isArray(map.manual) && map.manual.length === 4) {
      const q = map.manual;
      return cached('m|' + q.join('|'), () => (q.every(isPt) ? M.homographyFrom4(UNIT, q) : null));
    }
    return IDENT;
  }
  const UNIT = [[0, 0], [1, 0], [1, 1], [0, 1]];

  // ---- Looks and cut-outs ----------------------------------------------------------------------------------------

  // The look of a surface in a scene, or null. A picture look whose address is not a medium counts as no look.
  function contentFor(project, scene, surface) {
    if (!scene || !surface || !isObj(scene.assign) || typeof surface.id !== 'string') return null;
    if (!Object.hasOwn(scene.assign, surface.id)) return null;
    const c = scene.assign[surface.id];
    if (!isObj(c)) return null;
    if (c.type === 'media' && !safeMediaUrl(c.src && c.src.url)) {
      const url = String(c.src && c.src.url);
      if (!reported.has(url)) {
        reported.add(url);
        logLine('WARN look refused: ' + url.slice(0, 120) + ' is not a media file address', null);
      }
      return null;
    }
    return c;
  }

  function bboxOf(s) {
    const pts = Array.isArray(s.poly) && s.poly.length ? s.poly : s.quad;
    if (!Array.isArray(pts)) return null;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const p of pts) {
      if (!isPt(p)) continue;
      if (p[0] < x0) x0 = p[0]; if (p[0] > x1) x1 = p[0];
      if (p[1] < y0) y0 = p[1]; if (p[1] > y1) y1 = p[1];
    }
    return x0 <= x1 ? [x0, y0, x1, y1] : null;
  }

  // A cut-out finder over one project: bounding boxes are measured once, so a frame with many surfaces stays cheap.
  function cutter(project) {
    const all = Array.isArray(project && project.surfaces) ? project.surfaces.filter(isObj) : [];
    const boxes = new Map(all.map((s) => [s, bboxOf(s)]));
    const memo = new Map();
    return (surface) => {
      if (!surface || !surface.cutouts) return [];
      if (memo.has(surface)) return memo.get(surface);
      const a = boxes.has(surface) ? boxes.get(surface) : bboxOf(surface);
      const out = [];
      if (a) {
        for (const o of all) {
          if (o === surface || !CUT_SET.has(o.cls) || (o.visible === false && o.cls !== 'screen')) continue;
          const b = boxes.get(o);
          if (b && a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]) out.push(o);
        }
      }
      memo.set(surface, out);
      return out;
    };
  }
  const cutPolysFor = (project, surface) => cutter(project)(surface);

  // ---- Scene selection -------------------------------------------------------------------------------------------

  const durOf = (s) => (fin(s.duration) ? Math.max(1, s.duration) : 1);

  // Fisher-Yates driven by a 32-bit LCG, in exact modular arithmetic so every window derives the same order.
  function shuffleOrder(list, cycle) {
    const out = list.slice();
    let state = (Math.imul(cycle, 2654435761 | 0) + 12345) >>> 0;
    for (let i = out.length - 1; i >= 1; i--) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      const j = state % (i + 1);
      const t = out[i]; out[i] = out[j]; out[j] = t;
    }
    return out;
  }

  const NOTHING = () => ({ a: null, b: null, fade: 0, index: -1, scare: false });
  const alone = (scenes, i, scare) => ({ a: scenes[i], b: null, fade: 1, index: i, scare: !!scare });

  function sceneAt(project, live, now) {
    const scenes = (Array.isArray(project && project.scenes) ? project.scenes : []);
    const n = scenes.length;
    if (!n) return NOTHING();
    live = live || {};
    const si = live.scareIndex;
    if (fin(live.scareUntil) && live.scareUntil > now && Number.isInteger(si) && si >= 0 && si < n && scenes[si]) {
      return alone(scenes, si, true);
    }
    if (live.hold != null && fin(live.hold)) return alone(scenes, Math.max(0, Math.min(n - 1, Math.floor(live.hold))));
    let play = [];
    for (let i = 0; i < n; i++) if (isObj(scenes[i]) && !scenes[i].scare) play.push(i);
    if (!play.length) play = scenes.map((s, i) => i).filter((i) => isObj(scenes[i]));
    if (!play.length) return NOTHING();
    const pl = isObj(project.playlist) ? project.playlist : {};
    if (!pl.auto || play.length === 1) {
      const k = fin(pl.index) ? Math.max(0, Math.min(play.length - 1, Math.floor(pl.index))) : 0;
      return alone(scenes, play[k]);
    }
    let L = 0;
    for (const i of play) L += durOf(scenes[i]);
    const start = fin(live.playStart) ? live.playStart : 0;
    const elapsed = Math.max(0, now - start) / 1000;
    const cycle = Math.floor(elapsed / L);
    let pos = elapsed - cycle * L;
    const shuffled = pl.shuffle && play.length > 2;
    const order = shuffled ? shuffleOrder(play, cycle) : play;
    let k = 0;
    while (k < order.length - 1 && pos >= durOf(scenes[order[k]])) { pos -= durOf(scenes[order[k]]); k++; }
    const i = order[k];
    const cf = fin(pl.crossfade) ? Math.max(0, pl.crossfade) : 0;
    const xf = Math.min(cf, durOf(scenes[i]) / 2);
    if (pos < xf) {
      // The first scene of a cycle fades in from the scene that really played last: with shuffle on that is the
      // last of the previous cycle's order, not of this one.
      let prev;
      if (k > 0) prev = order[k - 1];
      else prev = (shuffled ? shuffleOrder(play, cycle - 1) : order)[order.length - 1];
      return { a: scenes[i], b: scenes[prev], fade: pos / xf, index: i, scare: false };
    }
    return alone(scenes, i);
  }

  // ---- Schedule --------------------------------------------------------------------------------------------------

  // NOAA general solar position approximation. Returns {sunrise, sunset} in ms since the epoch for the calendar day
  // of `date` (local), or null when the sun does not set (or rise) that day.
  function sunTimes(date, lat, lon) {
    const d = new Date(date);
    const y = d.getFullYear(), mo = d.getMonth(), da = d.getDate();
    const mid = Date.UTC(y, mo, da);
    const n = Math.round((mid - Date.UTC(y, 0, 1)) / 86400000) + 1;
    const g = 2 * Math.PI / 365 * (n - 1);
    const eq = 229.18 * (0.000075 + 0.001868 * Math.cos(g) - 0.032077 * Math.sin(g) - 0.014615 * Math.cos(2 * g)
      - 0.040849 * Math.sin(2 * g));
    const decl = 0.006918 - 0.399912 * Math.cos(g) + 0.070257 * Math.sin(g) - 0.006758 * Math.cos(2 * g)
      + 0.000907 * Math.sin(2 * g) - 0.002697 * Math.cos(3 * g) + 0.00148 * Math.sin(3 * g);
    const rad = Math.PI / 180, phi = lat * rad;
    const cosHa = Math.cos(90.833 * rad) / (Math.cos(phi) * Math.cos(decl)) - Math.tan(phi) * Math.tan(decl);
    if (!(cosHa >= -1 && cosHa <= 1)) return null;
    const ha = Math.acos(cosHa) / rad;
    // Longitude is positive east; the sun rises ha degrees before solar noon and sets ha degrees after it.
    const rise = 720 - 4 * (lon + ha) - eq, set = 720 - 4 * (lon - ha) - eq;
    return { sunrise: mid + rise * 60000, sunset: mid + set * 60000 };
  }

  function hm(text, fallback) {
    const m = /^(\d{1,2}):(\d{2})$/.exec(typeof text === 'string' ? text.trim() : '');
    if (m && +m[1] < 24 && +m[2] < 60) return [+m[1], +m[2]];
    return fallback;
  }

  // {start, end} in ms for the window that begins on the local calendar day of `date`.
  function scheduleWindow(schedule, date) {
    const s = schedule || {};
    const d = new Date(date);
    const y = d.getFullYear(), mo = d.getMonth(), da = d.getDate();
    let start;
    if (s.start === 'sunset') {
      const st = sunTimes(d, fin(s.lat) ? s.lat : 32.79, fin(s.lon) ? s.lon : -116.96);
      start = st ? st.sunset + (fin(s.offset) ? s.offset : 0) * 60000 : new Date(y, mo, da, 18, 0).getTime();
    } else {
      const [h, m] = hm(s.startTime, [18, 0]);
      start = new Date(y, mo, da, h, m).getTime();
    }
    const [eh, em] = hm(s.end, [23, 0]);
    let end = new Date(y, mo, da, eh, em).getTime();
    if (end <= start) end = new Date(y, mo, da + 1, eh, em).getTime();
    return { start, end };
  }

  function activeWindow(s, now) {
    const days = Array.isArray(s.days) ? s.days : [];
    const anyDay = days.some(Boolean);
    const d = new Date(now);
    for (const back of [0, 1]) {
      const day = new Date(d.getFullYear(), d.getMonth(), d.getDate() - back, 12);
      if (anyDay && !days[day.getDay()]) continue;
      const w = scheduleWindow(s, day);
      if (now >= w.start && now < w.end) return w;
    }
    return null;
  }

  function inSchedule(project, now) {
    const s = project && project.schedule;
    if (!isObj(s) || !s.enabled) return true;
    return !!activeWindow(s, now);
  }

  function scheduleFade(project, now) {
    const s = project && project.schedule;
    if (!isObj(s) || !s.enabled) return 1;
    const fm = s.fadeMin == null ? 10 : s.fadeMin;
    if (!(fm > 0)) return 1;
    const w = activeWindow(s, now);
    if (!w) return 1;
    const f = Math.min(fm * 60000, (w.end - w.start) / 2);
    const k = Math.min((now - w.start) / f, (w.end - now) / f, 1);
    return k * k * (3 - 2 * k);
  }

  // ---- Frame composition -----------------------------------------------------------------------------------------

  const isMatrix = (m) => Array.isArray(m) && m.length === 9 && m.every(fin);
  const IDENTIFY_LOOK = Object.freeze({ type: 'fx', id: 'fx:pulse', c1: '#ffffff', c2: '#000000', speed: 3,
    inten: 1 });

  function bandsOf(b) {
    const v = Array.isArray(b) ? b : isObj(b) ? [b.bass, b.mids, b.treble] : null;
    return v && v.length >= 3 && fin(v[0]) && fin(v[1]) && fin(v[2]) ? v : null;
  }

  function buildFrame(project, live, now, view, opts) {
    live = live || {};
    opts = opts || {};
    const onProj = view === 'projector';
    const sel = sceneAt(project, live, now);
    const C = onProj && isMatrix(live.C) ? live.C : IDENT;
    const gate = onProj && !live.noSched ? inSchedule(project, now) : true;
    const surfaces = Array.isArray(project.surfaces) ? project.surfaces.filter(isObj) : [];
    const only = opts.onlyId != null ? opts.onlyId : null;
    const cuts = cutter(project);
    const Hs = new Map();
    const Hof = (s) => {
      if (!onProj) return IDENT;
      let H = Hs.get(s);
      if (!H) { H = C === IDENT ? sceneH(project, s) : M.mul(C, sceneH(project, s)); Hs.set(s, H); }
      return H;
    };
    const items = [];
    const idf = live.identify;
    const target = onProj && isObj(idf) && fin(idf.until) && idf.until > now
      ? surfaces.find((s) => s.id === idf.id) : null;
    if (target) {
      if (only == null || target.id === only) {
        items.push({ surf: target, cutPolys: [], content: IDENTIFY_LOOK, opacity: 1, H: Hof(target) });
      }
    } else if (!live.blackout && gate) {
      const add = (scene, w) => {
        if (!scene || !(w > 0)) return;
        for (const s of surfaces) {
          if (s.visible === false || (only != null && s.id !== only)) continue;
          const content = contentFor(project, scene, s);
          if (!content || content.type === 'none') continue;
          items.push({ surf: s, cutPolys: cuts(s), content, opacity: w * (fin(s.opacity) ? s.opacity : 1),
            H: Hof(s) });
        }
      };
      add(sel.a, sel.fade);
      if (sel.b) add(sel.b, 1 - sel.fade);
    }
    // Moments come from the Show Director, which may not be loaded in this window.
    let dim = 1;
    const overlay = onProj && live.moment && !live.blackout && gate ? G.need.hook('director', 'overlay') : null;
    if (overlay) {
      const ov = overlay(project, live.moment, now);
      if (ov) {
        for (const e of Array.isArray(ov.list) ? ov.list : []) {
          if (!e || !isObj(e.surf) || (only != null && e.surf.id !== only)) continue;
          items.push({ surf: e.surf, cutPolys: cuts(e.surf), content: e.content, opacity: e.op, H: Hof(e.surf) });
        }
        if (fin(ov.dim)) dim = ov.dim;
      }
    }
    const audio = isObj(project.audio) ? project.audio : {};
    const gain = fin(audio.gain) ? audio.gain : 0.8;
    const bands = bandsOf(live.bands);
    if (onProj && audio.spectrum && bands && items.length) {
      const xs = items.map((it) => { const o = outlineOf(it.surf); return o.length ? M.centroid(o)[0] : 0.5; });
      const lo = Math.min(0.5, ...xs), hi = Math.max(0.5, ...xs);
      const amt = Math.min(1.5, 0.6 + gain);
      items.forEach((it, i) => {
        const r = hi > lo ? (xs[i] - lo) / (hi - lo) : 0.5;
        const band = r <= 0.5 ? bands[0] + (bands[1] - bands[0]) * r * 2
          : bands[1] + (bands[2] - bands[1]) * (r - 0.5) * 2;
        it.opacity *= 0.35 + 0.9 * band * amt;
      });
    }
    const beat = audio.beat && fin(live.beatT) && live.beatT > 0
      ? 1 + 0.9 * Math.max(0.3, gain) * Math.exp(-(now - live.beatT) / 170) : 1;
    let sound = (audio.reactive || audio.music) && fin(live.audio) ? 1 + gain * live.audio : 1;
    if (onProj && !live.noSched) sound *= scheduleFade(project, now);
    const out = isObj(project.output) ? project.output : {};
    const m = live.motion;
    return {
      time: (now - (fin(live.t0) ? live.t0 : now)) / 1000,
      motion: Array.isArray(m) && m.length >= 3 && m.every(fin) ? m : [0.5, 0.5, 0],
      output: {
        brightness: (fin(out.brightness) ? out.brightness : 1) * sound * beat * dim,
        gamma: fin(out.gamma) ? out.gamma : 1,
        edge: Array.isArray(out.edge) ? out.edge : [0, 0, 0, 0],
      },
      items,
      backdrop: opts.backdrop || null,
      sceneIndex: sel.index,
    };
  }

  // ---- Theme presets -------------------------------------------------------------------------------------------

  const THEMES = Object.freeze(['Halloween', 'Christmas']);
  const THEME_COLS = ['window', 'door', 'garage', 'wall', 'roofline', 'tree', 'lawn', 'fence', 'trim', 'ground',
    'car', 'other'];
  const THEME_SCENES = {
    Halloween: [
      ['Haunted house', 25, 'haunted heart jack fog outline-orange eyes fog web outline-orange toxic pumpkin fog'],
      ['Lightning storm', 20,
        'haunted blood blood lightning outline-orange eyes fog ghosts outline-orange fog heart lightning'],
      ['Slime and fire', 20, 'fire toxic fire toxic outline-orange ghosts toxic fire outline-orange fire toxic fire'],
      ['Ghost party', 20, 'ghosts jack ghosts fog outline-orange ghosts fog web outline-orange fog pumpkin fog'],
    ],
    Christmas: [
      ['Classic lights', 25, 'warm gift gift snow bulbs twinkle glitter candy bulbs glitter twinkle snow'],
      ['Snowy night', 20, 'warm warm aurora snow outline-xmas twinkle snow candy outline-xmas snow stars snow'],
      ['Red and green', 20, 'warm gift candy chase bulbs twinkle chase candy bulbs chase twinkle chase'],
    ],
  };
  // Default colours and intensity of the effects the presets use, for windows that load no effect library; the
  // library's own catalogue wins when it is present.
  const FX_DEFAULTS = table(Object.entries({
    haunted: '#ffb347 #7a2a00 1', heart: '#ff0000 #000000 1', jack: '#ff8a00 #b02800 1', fog: '#5fd89a #1a0033 0.55',
    'outline-orange': '#ff7a00 #9b30ff 1.2', eyes: '#ffe000 #000000 1', web: '#e8f0ff #000000 1',
    toxic: '#3dff2a #0a3d00 1', pumpkin: '#ff7a00 #802000 1', blood: '#e00000 #600000 1',
    lightning: '#bfd4ff #5a2d8c 1', ghosts: '#d8f6ff #101040 1', fire: '#ff3a00 #ffd000 1.1',
    warm: '#ffc860 #c06000 1', gift: '#d40000 #ffd24a 1', snow: '#ffffff #000000 1', bulbs: '#ffffff #000000 1',
    twinkle: '#ffffff #000000 1', glitter: '#ffd24a #301800 1', candy: '#ff1a1a #ffffff 1',
    aurora: '#40ff90 #a040ff 1', 'outline-xmas': '#ff1a1a #18d040 1.2', stars: '#ffffff #000000 1',
    chase: '#ff1010 #10c030 1',
  }).map(([k, v]) => { const [c1, c2, i] = v.split(' '); return ['fx:' + k, { c1, c2, inten: +i }]; }));

  function fxLook(word) {
    const id = 'fx:' + word;
    const byId = G.fx && G.fx.BY_ID;
    const e = (byId instanceof Map ? byId.get(id) : has(byId, id) ? byId[id] : null) || FX_DEFAULTS[id];
    return { type: 'fx', id, c1: e.c1, c2: e.c2, scale: 1, speed: 1, inten: e.inten };
  }

  function applyTheme(project, theme) {
    if (!has(THEME_SCENES, theme)) return project;
    const surfaces = Array.isArray(project.surfaces) ? project.surfaces.filter(isObj) : [];
    project.scenes = THEME_SCENES[theme].map(([name, duration, cells]) => {
      const words = cells.split(' ');
      const assign = {};
      for (const s of surfaces) {
        if (typeof s.id !== 'string' || s.id === '__proto__') continue;
        const col = THEME_COLS.indexOf(s.cls);
        assign[s.id] = fxLook(words[col >= 0 ? col : THEME_COLS.length - 1]);
      }
      return { id: uid('sc'), name, duration, assign };
    });
    if (!isObj(project.playlist)) project.playlist = DEFAULTS.playlist();
    project.playlist.auto = true;
    project.playlist.index = 0;
    // A softer edge changes the mask, and masks are redrawn only when the surface's revision moves.
    for (const s of surfaces) {
      if ((s.cls === 'roofline' || s.cls === 'trim') && s.feather !== 1) { s.feather = 1; touch(s); }
    }
    return project;
  }


  // ---- Loading a stored document -------------------------------------------------------------------------------

  // Documents come from disk, from other machines (shared projects, scene packs) and from older versions. Loading
  // builds the document over the defaults, keeps everything it can use, and repairs what would break drawing
  // (numbers that are not finite, points that are not pairs, quads without four corners, null where a list
  // belongs), logging each repair. A surface is dropped only when it has no usable point at all.
  const MERGED = ['map', 'correction', 'output', 'schedule', 'motion', 'audio', 'director'];

  function ownEntries(o) {
    return Object.keys(o).filter((k) => k !== '__proto__').map((k) => [k, o[k]]);
  }

  function toPt(p) {
    if (Array.isArray(p) && fin(p[0]) && fin(p[1])) return [p[0], p[1]];
    if (isObj(p) && fin(p.x) && fin(p.y)) return [p.x, p.y];
    return null;
  }

  function points(list, fix, what) {
    if (!Array.isArray(list)) return null;
    const out = list.map(toPt).filter(Boolean);
    if (out.length !== list.length || list.some((p) => !Array.isArray(p) || p.length !== 2)) {
      fix(what + ': points that were not number pairs were mended or left out');
    }
    return out;
  }

  function numbers(rec, defs, fix, where) {
    for (const [k, v] of Object.entries(defs)) {
      if (typeof v === 'number' && has(rec, k) && !fin(rec[k])) { fix(`${where}.${k} was not a number`); rec[k] = v; }
    }
  }

  function cleanPairs(list, fix, where) {
    if (!Array.isArray(list)) { fix(where + ' was not a list'); return []; }
    const ok = list.filter(isPair).map((q) => Object.assign({}, q, { c: [q.c[0], q.c[1]], p: [q.p[0], q.p[1]] }));
    if (ok.length !== list.length) fix(`${where}: ${list.length - ok.length} broken calibration pair(s) left out`);
    return ok;
  }

  // A look read from outside: null when it cannot be used (not a record, or a picture address that is not a
  // medium), else the look with unusable numbers removed so their defaults apply.
  function repairLook(look, fix, where) {
    fix = fix || (() => {});
    if (!isObj(look)) { fix(where + ': a look that was not a record was left out'); return null; }
    const out = Object.fromEntries(ownEntries(look));
    if (out.type === 'media') {
      const url = isObj(out.src) ? out.src.url : undefined;
      if (!safeMediaUrl(url)) {
        fix(`${where}: look with address ${String(url).slice(0, 120)} refused (not a media file)`);
        return null;
      }
      out.src = Object.fromEntries(ownEntries(out.src));
    }
    for (const k of ['scale', 'speed', 'inten', 'brightness', 'anim']) {
      // `anim` may also be a word ("breathe", "flicker", "drift").
      const bad = k === 'anim' ? out[k] === null || (typeof out[k] === 'number' && !fin(out[k])) : !fin(out[k]);
      if (has(out, k) && bad) { fix(`${where}.${k} was not a number`); delete out[k]; }
    }
    return out;
  }

  function repairSurface(s, i, fix, seen) {
    const where = `surface ${i + 1}`;
    if (!isObj(s)) { fix(where + ' was not a record and was left out'); return null; }
    s = Object.fromEntries(ownEntries(s));
    if (s.name != null && typeof s.name !== 'string') s.name = String(s.name);
    let poly = points(s.poly, fix, where + ' outline') || [];
    let quad = points(s.quad, fix, where + ' quad') || [];
    if (s.poly != null && !Array.isArray(s.poly)) fix(where + ': outline was not a list');
    if (quad.length !== 4) {
      const base = poly.length >= 3 ? poly : quad.length ? quad : poly;
      if (!base.length) {
        fix(where + ` (${String(s.name || s.id).slice(0, 60)}) has no usable point and was left out`);
        return null;
      }
      fix(where + (base === poly ? ': quad rebuilt from its outline' : ': quad rebuilt from its corners'));
      quad = M.quadOf(base);
    }
    if (poly.length < 3) { fix(where + ': outline rebuilt from its quad'); poly = quad.map((p) => p.slice()); }
    s.poly = poly;
    s.quad = quad;
    if (typeof s.id !== 'string' || !s.id || s.id === '__proto__' || seen.has(s.id)) {
      const id = uid('sf');
      fix(`${where}: id ${JSON.stringify(s.id)} replaced by ${id}`);
      s.id = id;
    }
    seen.add(s.id);
    if (typeof s.cls !== 'string') { fix(where + ': class missing, set to other'); s.cls = 'other'; }
    if (has(s, 'edgePath')) {
      const e = points(s.edgePath, fix, where + ' edge path');
      if (e && e.length >= 2) s.edgePath = e; else { fix(where + ': unusable edge path removed'); delete s.edgePath; }
    }
    if (has(s, 'uvRange') && !(Array.isArray(s.uvRange) && fin(s.uvRange[0]) && fin(s.uvRange[1]))) {
      fix(where + ': unusable uvRange removed'); delete s.uvRange;
    }
    for (const k of ['feather', 'brightness', 'opacity', 'rev']) {
      if (has(s, k) && !fin(s[k])) { fix(`${where}.${k} was not a number`); delete s[k]; }
    }
    if (has(s, 'cal')) {
      if (!isObj(s.cal)) { fix(where + ': unusable calibration removed'); delete s.cal; }
      else {
        s.cal = Object.fromEntries(ownEntries(s.cal));
        s.cal.pairs = cleanPairs(s.cal.pairs, fix, where + ' calibration');
      }
    }
    return s;
  }

  function repairScene(sc, i, fix) {
    const where = `scene ${i + 1}`;
    if (!isObj(sc)) { fix(where + ' was not a record and was left out'); return null; }
    sc = Object.fromEntries(ownEntries(sc));
    if (typeof sc.id !== 'string' || !sc.id) { sc.id = uid('sc'); fix(where + ': id replaced by ' + sc.id); }
    if (typeof sc.name !== 'string') sc.name = sc.name == null ? 'Scene ' + (i + 1) : String(sc.name);
    if (!fin(sc.duration)) { fix(where + ': duration was not a number, set to 20'); sc.duration = 20; }
    const assign = {};
    if (isObj(sc.assign)) {
      if (Object.hasOwn(sc.assign, '__proto__')) fix(where + ': a look keyed "__proto__" was left out');
      for (const [id, look] of ownEntries(sc.assign)) {
        const l = repairLook(look, fix, `${where} look for ${id}`);
        if (l) assign[id] = l;
      }
    } else if (sc.assign != null) fix(where + ': looks were not a record');
    sc.assign = assign;
    return sc;
  }

  // loadDoc(stored, {log}) -> a complete project. `log` receives one "WARN ..." line per repair (default: the page
  // link's log, else the console).
  function loadDoc(doc, opts) {
    const log = opts && opts.log;
    const fix = (what) => logLine('WARN project repaired: ' + what, log);
    const p = newProject();
    if (!isObj(doc)) { fix('the document was not a record; a new project was started'); return p; }
    for (const [k, v] of ownEntries(doc)) if (!MERGED.includes(k)) p[k] = v;
    for (const k of MERGED) {
      if (!has(doc, k) || doc[k] == null) continue;
      if (!isObj(doc[k])) { fix(k + ' was not a record; defaults used'); continue; }
      Object.assign(p[k], Object.fromEntries(ownEntries(doc[k])));
      numbers(p[k], DEFAULTS[k](), fix, k);
    }
    if (typeof p.name !== 'string') p.name = p.name == null ? 'My house' : String(p.name);
    if (!fin(p.created)) p.created = Date.now();

    if (!isObj(p.scene)) { if (p.scene != null) fix('scene was not a record'); p.scene = DEFAULTS.scene(); }
    else {
      p.scene = Object.fromEntries(ownEntries(p.scene));
      if (!(fin(p.scene.w) && p.scene.w > 0 && fin(p.scene.h) && p.scene.h > 0)) {
        fix('picture size was not a number; 1280 x 720 used');
        p.scene.w = 1280; p.scene.h = 720;
      }
      if (p.scene.image != null && !safeMediaUrl(p.scene.image)) {
        fix('picture address refused (not a picture)');
        p.scene.image = null;
      }
    }

    const map = p.map;
    const dm = DEFAULTS.map();
    const manual = Array.isArray(map.manual) ? map.manual : [];
    if (manual.length !== 4 || !manual.every(isPt)) {
      fix('manual corners were not four points; defaults filled in');
      map.manual = dm.manual.map((d, i) => toPt(manual[i]) || d);
    }
    map.pairs = cleanPairs(map.pairs, fix, 'map pairs');
    if (has(map, 'offPairs')) map.offPairs = cleanPairs(map.offPairs, fix, 'map offPairs');
    if (!(map.sigma > 0)) { fix('map sigma was not a positive number; 0.3 used'); map.sigma = 0.3; }
    const isSize = (v) => Array.isArray(v) && v.length === 2 && v.every(fin) && v[0] > 0 && v[1] > 0;
    if (!isSize(map.projRes)) { fix('projector size was not two numbers; 1920 x 1080 used'); map.projRes = dm.projRes; }
    if (has(map, 'calRes') && !isSize(map.calRes)) { fix('unusable calibration size removed'); delete map.calRes; }
    if (map.rms != null && !fin(map.rms)) map.rms = null;

    const out = p.output;
    if (!(Array.isArray(out.edge) && out.edge.length === 4 && out.edge.every(fin))) {
      fix('output edge widths were not four numbers');
      out.edge = [0, 1, 2, 3].map((i) => (Array.isArray(out.edge) && fin(out.edge[i]) ? out.edge[i] : 0));
    }
    const sch = p.schedule;
    if (!Array.isArray(sch.days)) {
      fix('schedule days were not a list; every day used');
      sch.days = DEFAULTS.schedule().days;
    }
    else sch.days = [0, 1, 2, 3, 4, 5, 6].map((i) => !!sch.days[i]);
    if (!hm(sch.startTime)) { fix('schedule start time was not HH:MM; 18:00 used'); sch.startTime = '18:00'; }
    if (!hm(sch.end)) { fix('schedule end time was not HH:MM; 23:00 used'); sch.end = '23:00'; }
    if (!Array.isArray(p.director.off)) {
      if (p.director.off != null) fix('director off list was not a list');
      p.director.off = [];
    }

    if (!isObj(p.playlist)) {
      if (p.playlist != null) fix('playlist was not a record');
      p.playlist = DEFAULTS.playlist();
    }
    else {
      p.playlist = Object.fromEntries(ownEntries(p.playlist));
      numbers(p.playlist, DEFAULTS.playlist(), fix, 'playlist');
    }
    for (const k of ['surfaces', 'scenes', 'alignHist']) {
      if (!Array.isArray(p[k])) { if (p[k] != null || has(doc, k)) fix(k + ' was not a list'); p[k] = []; }
    }
    const seen = new Set();
    p.surfaces = p.surfaces.map((s, i) => repairSurface(s, i, fix, seen)).filter(Boolean);
    p.scenes = p.scenes.map((sc, i) => repairScene(sc, i, fix)).filter(Boolean);
    return p;
  }

  // The house picture behind the projector view while manual alignment runs: the picture mapped from the unit
  // square onto the manual corners (the identity when they do not fit), at the alignment's opacity (0.6 by
  // default). Null when no alignment runs or no picture is there. The projector page and the preview share it.
  function alignBackdrop(project, align, hasPicture) {
    if (!isObj(align) || !hasPicture) return null;
    const q = project && isObj(project.map) ? project.map.manual : null;
    const H = Array.isArray(q) && q.length === 4 && q.every(isPt) ? M.homographyFrom4(UNIT, q) : null;
    return { H: Array.isArray(H) && H.length === 9 && H.every(fin) ? H : IDENT.slice(),
      opacity: fin(align.opacity) ? align.opacity : 0.6 };
  }

  G.proj = {
    alignBackdrop,
    newProject, uid, touch, bumpMap, sceneH, contentFor, cutPolysFor, sceneAt, sunTimes, scheduleWindow,
    inSchedule, scheduleFade, buildFrame, THEMES, applyTheme, CLASS_COLORS, ROOM_CLASSES, CUT_CLASSES,
    safeMediaUrl, loadDoc, repairLook, shuffleOrder,
    get mapRev() { return mapRev; },
  };
})(self.Glimmerkin = self.Glimmerkin || {});
