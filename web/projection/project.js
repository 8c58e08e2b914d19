// web/projection/project.js: the project document: its classes, a new project, ids, the media addresses a look may
// name, the theme presets, and loading a stored document (repairing what would break drawing).
import * as M from './math.js';
import { BY_ID as FX_BY_ID } from './fx.js';
import { hm } from './schedule.js';
import { log as pageLog } from '../link/net.js';

const has = (o, k) => o != null && typeof o === 'object' && Object.hasOwn(o, k);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fin = Number.isFinite;
const isPt = (p) => Array.isArray(p) && fin(p[0]) && fin(p[1]);
const isPair = (q) => isObj(q) && isPt(q.c) && isPt(q.p);

// ---- Classes -------------------------------------------------------------------------------------------------

// Null-prototype tables: a class read from a document ("constructor", "__proto__") finds nothing instead of an
// inherited member.
const table = (pairs) => Object.freeze(Object.assign(Object.create(null), Object.fromEntries(pairs)));

export const CLASS_COLORS = table([
  ['wall', '#4da3ff'], ['window', '#ffd24a'], ['door', '#ff7a3d'], ['garage', '#ff4da6'], ['roofline', '#b06cff'],
  ['tree', '#3ddc84'], ['lawn', '#9be15d'], ['fence', '#c8a27a'], ['trim', '#7ee0e0'], ['ground', '#aaaaaa'],
  ['car', '#ff6060'], ['other', '#dddddd'], ['mirror', '#7fe3ff'], ['frame', '#ffb347'], ['fireplace', '#ff5a36'],
  ['screen', '#8888aa'], ['shelf', '#c49a6c'], ['curtain', '#d98cff'], ['furniture', '#6fcf97'],
  ['floor', '#999966'], ['ceiling', '#9999cc'],
]);
export const ROOM_CLASSES = Object.freeze(['mirror', 'frame', 'fireplace', 'screen', 'shelf', 'curtain', 'furniture',
  'floor', 'ceiling']);
export const CUT_CLASSES = Object.freeze(['window', 'door', 'garage', 'mirror', 'frame', 'fireplace', 'shelf', 'screen']);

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

export function newProject(name) {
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
export const uid = (prefix) => prefix + Date.now().toString(36) + (idCounter++).toString(36);

export function touch(surface) {
  surface.rev = (fin(surface.rev) ? surface.rev : 0) + 1;
  return surface;
}

// ---- Media addresses -----------------------------------------------------------------------------------------

// Looks come from other machines (scene packs, shared projects), and the renderer loads their URLs from the local
// host, where some routes act on GET. So a look may only name a medium: a file of the media library, a picture of
// the built-in pack, a file of an installed pack, or an inline picture.
const PLAIN = /^[A-Za-z0-9_][A-Za-z0-9 _.,()+-]*$/;
export function safeMediaUrl(url) {
  if (typeof url !== 'string') return null;
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(url)) return url;
  let m = /^\/media\/([^/\\?#]+)$/.exec(url);
  if (m) {
    let name;
    try { name = decodeURIComponent(m[1]); } catch (e) { return null; }
    // eslint-disable-next-line no-control-regex -- a file name with control characters is refused on purpose
    if (/[/\\\x00-\x1f]/.test(name) || name.startsWith('.')) return null;
    return url;
  }
  m = /^\/pack\/([^/]+)\.svg$/.exec(url);
  if (m && PLAIN.test(m[1]) && !m[1].includes('..')) return url;
  m = /^\/packs\/([A-Za-z0-9][A-Za-z0-9_-]*)\/([^/]+)$/.exec(url);
  if (m && PLAIN.test(m[2]) && !m[2].includes('..')) return url;
  return null;
}

// Repairs are logged through `log` when the caller gives one, else to the page link (the session log).
function logLine(line, log) {
  (log || pageLog)(line);
}

// ---- Theme presets -------------------------------------------------------------------------------------------

export const THEMES = Object.freeze(['Halloween', 'Christmas']);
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

// A preset's look: the effect with its catalogue colours and intensity.
function fxLook(word) {
  const id = 'fx:' + word;
  const e = FX_BY_ID[id];
  return { type: 'fx', id, c1: e.c1, c2: e.c2, scale: 1, speed: 1, inten: e.inten };
}

export function applyTheme(project, theme) {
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
export function repairLook(look, fix, where) {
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
export function loadDoc(doc, opts) {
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
