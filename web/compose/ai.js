// web/compose/ai.js: the scene composer: the offline House composer and the Gemini plan reader. The pictures it
// may put on surfaces come from the picture pack index (pack-index.js).
//
// The House composer draws every random number from a generator seeded by the
// prompt, so one prompt, project and nonce always give the same scenes; nothing here calls Math.random.
// The clock (the month decides the theme of a prompt without themed words) may be replaced with `setClock`.
import * as FXM from '../projection/fx.js';
import * as P from '../projection/project.js';
import * as H from '../link/host.js';
import { pack } from './pack-index.js';

export { pack, packBuiltin, readIndex, loadPacks, ready } from './pack-index.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fin = Number.isFinite;
const round2 = (v) => Math.round(v * 100) / 100;
const round1 = (v) => Math.round(v * 10) / 10;
const MiB = 1048576;

// Effects by id; a Map so that ids read from a plan ("constructor", "__proto__") find nothing.
const FX = new Map(FXM.CATALOG.map((e) => [e.id, e]));

// ---- Vocabulary --------------------------------------------------------------------------------------------------

export const TAGS = new Map(Object.entries({
  'fx:fire': ['fire', 'spooky', 'warm', 'intense'],
  'fx:lightning': ['storm', 'spooky', 'cold', 'intense'],
  'fx:fog': ['spooky', 'fog', 'calm', 'magic', 'cold'],
  'fx:toxic': ['slime', 'spooky', 'green'],
  'fx:pumpkin': ['pumpkin', 'warm', 'spooky', 'cozy'],
  'fx:jack': ['pumpkin', 'spooky', 'face'],
  'fx:haunted': ['ghost', 'spooky', 'window'],
  'fx:web': ['spider', 'spooky'],
  'fx:ghosts': ['ghost', 'spooky', 'magic'],
  'fx:blood': ['blood', 'spooky', 'intense'],
  'fx:eyes': ['monster', 'creepy', 'spooky'],
  'fx:heart': ['blood', 'creepy', 'intense', 'spooky'],
  'fx:bats': ['bat', 'night', 'spooky'],
  'fx:moon': ['moon', 'night', 'spooky'],
  'fx:embers': ['fire', 'warm', 'spooky'],
  'fx:outline-orange': ['spooky', 'glow'],
  'fx:snow': ['snow', 'xmas', 'cold', 'calm'],
  'fx:twinkle': ['twinkle', 'xmas', 'magic', 'party'],
  'fx:candy': ['candy', 'xmas'],
  'fx:aurora': ['aurora', 'magic', 'calm', 'xmas', 'cold'],
  'fx:chase': ['xmas', 'party', 'intense'],
  'fx:warm': ['cozy', 'warm', 'xmas', 'calm'],
  'fx:glitter': ['twinkle', 'xmas', 'magic'],
  'fx:gift': ['gift', 'xmas'],
  'fx:stars': ['night', 'xmas', 'calm', 'magic'],
  'fx:bulbs': ['xmas', 'glow', 'twinkle'],
  'fx:outline-xmas': ['xmas', 'glow'],
  'fx:icicles': ['snow', 'cold', 'xmas', 'icicle'],
  'fx:bokeh': ['xmas', 'cozy', 'magic', 'calm'],
  'fx:plasma': ['party', 'intense'],
  'fx:pulse': ['party'],
  'fx:eye': ['monster', 'creepy', 'spooky', 'react'],
  'fx:mouth': ['monster', 'creepy', 'spooky', 'react'],
  'fx:portal': ['magic', 'mirror', 'portal', 'ghost', 'spooky', 'react', 'calm'],
  'fx:frameglow': ['glow', 'gallery', 'xmas', 'spooky', 'magic', 'warm'],
  'fx:spot': ['react', 'magic'],
  'fx:flash': ['react', 'intense', 'spooky'],
}));

// Keyword rows, tested in order against the lower-cased prompt; a row adds its weights once however often it matches.
const KW = [
  [/spook|scar|creep|haunt|horror|fright|eerie|halloween|terror|nightmare/, [['spooky', 3]]],
  [/ghost|spirit|phantom|spectr/, [['ghost', 3]]],
  [/witch|potion|brew|cauldron|spell|wizard/, [['magic', 2], ['slime', 1.5], ['fog', 1]]],
  [/zombie|toxic|slime|ooze|radioact|swamp|poison/, [['slime', 3]]],
  [/pumpkin|jack|harvest|autumn/, [['pumpkin', 3], ['warm', 1]]],
  [/blood|gore|vampire|dracula/, [['blood', 3], ['intense', 1]]],
  [/spider|web/, [['spider', 3]]],
  [/\bbats?\b|night|midnight|dark/, [['bat', 2], ['night', 2]]],
  [/moon|lunar|werewolf/, [['moon', 3], ['night', 1]]],
  [/fire|flame|lava|hell|demon|burn|inferno|ember/, [['fire', 3], ['intense', 1]]],
  [/storm|thunder|lightning|electric/, [['storm', 3]]],
  [/fog|mist|smoke|graveyard|cemetery|foggy/, [['fog', 3], ['calm', 1]]],
  [/monster|creature|beast|alive|living|watching|stare/, [['monster', 3], ['creepy', 1]]],
  [/christmas|xmas|holiday|santa|noel|festive|elf|reindeer/, [['xmas', 3]]],
  [/snow|winter|frost|ice|icy|frozen|blizzard/, [['snow', 3], ['cold', 1], ['icicle', 2]]],
  [/cozy|warm|candle|fireplace|hygge/, [['cozy', 3], ['warm', 1], ['calm', 1]]],
  [/candy|peppermint|sweet|gingerbread/, [['candy', 3]]],
  [/gift|present|wrap|ribbon/, [['gift', 3]]],
  [/aurora|northern|fantasy|dream|magic/, [['aurora', 3], ['magic', 2], ['calm', 1]]],
  [/twinkle|sparkle|glitter|star|shimmer|fairy|lights/, [['twinkle', 2.5], ['stars', 1]]],
  [/party|dance|disco|rave|neon|rainbow/, [['party', 3], ['intense', 1]]],
  [/calm|gentle|soft|peaceful|relax|subtle|slow/, [['calm', 2]]],
  [/wild|crazy|intense|fast|energetic|loud|extreme|chaos/, [['intense', 2]]],
  [/react|respond|interact|motion|follow|jump|startle|trick.?or.?treat/, [['react', 3]]],
];

const COLORS = [
  [/\bred\b|crimson|scarlet/, '#ff1a1a'],
  [/orange/, '#ff7a00'],
  [/yellow|gold/, '#ffd000'],
  [/green|lime/, '#2dff4a'],
  [/\bblue\b|cyan|teal|ice/, '#2a8cff'],
  [/purple|violet|magenta/, '#a030ff'],
  [/pink/, '#ff4da6'],
  [/white|silver/, '#f0f4ff'],
];

const fxRow = (words) => words.split(' ').map((w) => 'fx:' + w);
export const POOL = new Map(Object.entries({
  roofline: 'outline-orange outline-xmas bulbs',
  trim: 'outline-orange outline-xmas bulbs chase',
  window: 'eye haunted fire pumpkin warm ghosts heart lightning twinkle bokeh candy',
  door: 'mouth heart blood jack gift pumpkin fire toxic warm candy',
  garage: 'jack gift mouth blood ghosts fire candy aurora lightning web moon chase',
  wall: 'fog lightning toxic snow aurora chase plasma fire ghosts stars bats moon embers bokeh spot icicles',
  tree: 'eyes ghosts twinkle snow glitter stars bats bokeh',
  lawn: 'fog toxic snow glitter chase twinkle embers spot',
  fence: 'web ghosts candy fire twinkle icicles',
  mirror: 'portal aurora glitter ghosts fog bokeh twinkle moon',
  frame: 'frameglow eye ghosts haunted warm twinkle candy aurora gift',
  fireplace: 'fire embers warm toxic blood',
  screen: 'pulse',
  shelf: 'frameglow web twinkle glitter bokeh embers',
  curtain: 'ghosts fog aurora snow candy lightning',
  furniture: 'spot web fog toxic twinkle snow',
  floor: 'fog toxic snow twinkle embers spot blood',
  ceiling: 'stars bats aurora moon lightning bokeh',
  ground: 'fog toxic snow twinkle embers',
  car: 'pumpkin twinkle heart',
  other: 'fog toxic snow twinkle plasma',
}).map(([k, v]) => [k, fxRow(v)]));

// Picture look-up class of a surface class; a class not listed looks for pictures of its own class.
const PCLS = new Map([
  ['lawn', 'ground'], ['floor', 'ground'], ['roofline', 'wall'], ['trim', 'wall'], ['shelf', 'frame'],
  ['furniture', 'frame'], ['screen', 'frame'], ['curtain', 'window'], ['car', 'garage'],
]);
export const lookupClass = (cls) => (PCLS.has(cls) ? PCLS.get(cls) : cls);

const OWN_PALETTE = new Set(fxRow('twinkle bulbs plasma chase gift candy glitter bokeh'));
const ROOMC = new Set(['lamp', 'mirror', 'frame', 'fireplace', 'shelf', 'curtain', 'furniture', 'floor', 'ceiling']);
const NO_PICTURE = new Set(['roofline', 'trim', 'lawn']);
export const ENDS = ['Opening', 'Build-up', 'Peak', 'Surge', 'Twist', 'Finale'];
export const CALM_ENDS = ['Slow burn', 'Drift', 'Glow', 'Stillness', 'Hush', 'Afterglow'];

export const CHIPS = [
  ['Classic haunted house', 'spooky haunted house with ghosts, fog and orange fire, make it alive'],
  ['Zombie slime', 'toxic green zombie slime with blood, bats and a full moon'],
  ['Witch party', 'witch potion party in purple and green with bats and "TRICK OR TREAT"'],
  ['Friendly Christmas', 'cozy snowy christmas with candy canes and twinkling lights'],
  ['Ice palace', 'calm frozen ice palace, icicles, aurora and snow'],
  ['Countdown', 'spooky countdown to halloween'],
];
export const CHIPS_ROOM = [
  ['Haunted portraits', 'haunted room, portraits with watching eyes, ghostly mirror portal, fireplace fire, fog'],
  ['Cozy Christmas room', 'cozy christmas room with glowing frames, warm fireplace and gentle snow'],
  ['Party room', 'party room with colourful lights, pulsing frames and a disco mirror'],
  ['Calm glow', 'calm warm glow, slow aurora on the walls, soft frame light'],
  ['Spooky mirror', 'creepy ghost portal in the mirror, eyes in every picture, cold fog on the floor'],
  ['Fireplace night', 'cozy fireplace night with embers, warm light and twinkling frames'],
];

// ---- Random source ------------------------------------------------------------------------------------------------

// 32-bit FNV-1a over the first UTF-16 unit of each character (so an emoji counts once, by its high surrogate).
export function hash(text) {
  let h = 2166136261;
  for (const ch of String(text)) {
    h ^= ch.charCodeAt(0);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function mulberry32(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6D2B79F5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---- Reading the prompt --------------------------------------------------------------------------------------------

let clock = () => new Date();

// fn() -> the Date whose month picks the theme of a prompt without themed words.
export function setClock(fn) {
  clock = typeof fn === 'function' ? fn : () => new Date();
}

export function parse(prompt) {
  const text = prompt == null ? '' : String(prompt);
  const low = text.toLowerCase();
  const w = Object.create(null);
  const add = (tag, v) => { w[tag] = (w[tag] || 0) + v; };
  for (const [re, adds] of KW) if (re.test(low)) for (const [tag, v] of adds) add(tag, v);
  const g = (tag) => w[tag] || 0;
  const spookyScore = ['spooky', 'ghost', 'blood', 'bat', 'monster', 'slime', 'pumpkin', 'spider']
    .reduce((s, t) => s + g(t), 0);
  const xmasScore = ['xmas', 'snow', 'candy', 'gift', 'cozy'].reduce((s, t) => s + g(t), 0);
  const colors = COLORS.filter(([re]) => re.test(low)).map(([, c]) => c);
  const q = /"([^"]{1,40})"|\u201c([^\u201d]{1,40})\u201d/.exec(text);
  const quoted = q ? (q[1] != null ? q[1] : q[2]) : null;
  if (spookyScore === 0 && xmasScore === 0) {
    const month = clock().getMonth() + 1;
    if (month === 9 || month === 10) w.spooky = 2;
    else if (month === 11 || month === 12 || month === 1) w.xmas = 2;
    else { w.magic = 1; w.party = 1; }
  }
  let theme;
  if (spookyScore > xmasScore) theme = 'spooky';
  else if (xmasScore > spookyScore) theme = 'xmas';
  else theme = g('spooky') ? 'spooky' : g('xmas') ? 'xmas' : 'mixed';
  return {
    w, colors, theme, quoted,
    countdown: /countdown|days (until|to)/.test(low),
    calm: g('calm') > g('intense'),
    wild: g('intense') > g('calm'),
    react: g('react') > 0 || /alive|living|watching|stare/.test(low),
    prompt: text,
  };
}

// ---- Geometry -----------------------------------------------------------------------------------------------------

const pointsOf = (s) => (s && Array.isArray(s.poly) ? s.poly.filter((p) => Array.isArray(p) && fin(p[0]) && fin(p[1])) : []);
export function area(s) {
  const pts = pointsOf(s);
  let a = 0;
  for (let i = 0; i < pts.length; i++) {
    const [x0, y0] = pts[i], [x1, y1] = pts[(i + 1) % pts.length];
    a += x0 * y1 - x1 * y0;
  }
  return Math.abs(a) / 2;
}
function box(s) {
  const pts = pointsOf(s);
  if (!pts.length) return { x0: 0, y0: 0, x1: 0, y1: 0 };
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}
const surfacesOf = (project) => (project && Array.isArray(project.surfaces) ? project.surfaces.filter(isObj) : []);
const clsOf = (s) => (typeof s.cls === 'string' ? s.cls : 'other');

// Puts a look under a surface id as an own property even for ids such as "__proto__".
function setOwn(obj, key, value) {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

// ---- Effects ------------------------------------------------------------------------------------------------------

// Chooses an effect for a surface class; null when no candidate is left.
export function pick(prof, cls, rnd, used, prev, allowReact) {
  const row = POOL.has(cls) ? POOL.get(cls) : POOL.get('other');
  const cands = row.filter((id) => FX.has(id) && (allowReact || !TAGS.get(id).includes('react')));
  if (!cands.length) return null;
  const scored = cands.map((id, i) => {
    const tags = TAGS.get(id);
    let s = 0.4;
    for (const t of tags) s += prof.w[t] || 0;
    const theme = FX.get(id).theme;
    if ((prof.theme === 'spooky' && theme === 'Christmas') || (prof.theme === 'xmas' && theme === 'Halloween')) s *= 0.04;
    if (tags.includes('react') && prof.react) s *= 2;
    s *= 0.6 + 0.9 * rnd();
    s *= Math.pow(0.55, (used && used.get(id)) || 0);
    if (id === prev) s *= 0.25;
    return { id, s, i };
  });
  scored.sort((a, b) => b.s - a.s || a.i - b.i);
  const top = scored.slice(0, 3);
  let k = rnd() * top.reduce((sum, c) => sum + c.s, 0);
  for (const c of top) {
    k -= c.s;
    if (k <= 0) return c.id;
  }
  return top[0].id;
}

export function content(id, prof, rnd, surface) {
  const e = FX.get(id);
  let c1 = e.c1, c2 = e.c2;
  if (prof.colors.length && !OWN_PALETTE.has(id)) {
    c1 = prof.colors[0];
    if (prof.colors.length > 1) c2 = prof.colors[1];
  }
  const size = surface ? Math.sqrt(area(surface)) : 0.3;
  const scale = round2(e.scale * (0.8 + 0.5 * rnd()) * (size > 0.3 ? 1 : 0.9));
  const speed = round2((prof.calm ? 0.7 : prof.wild ? 1.5 : 1) * (0.9 + 0.3 * rnd()));
  return { type: 'fx', id, c1, c2, scale, speed, inten: e.inten };
}

// ---- Pictures -----------------------------------------------------------------------------------------------------

const chosen = new Map();  // picture id -> times chosen since the page loaded

export function packContent(surface, rnd, usedPics) {
  if (!pack.length) return null;
  const lc = lookupClass(clsOf(surface));
  const cands = pack.filter((it) => it.cls.includes(lc));
  if (!cands.length) return null;
  let best = null, bestScore = -1;
  for (const it of cands) {
    const s = (0.3 + rnd()) * (it.kind === 'video' ? 5 : 1) * Math.pow(0.15, usedPics.get(it.id) || 0) *
      Math.pow(0.7, chosen.get(it.id) || 0);
    if (s > bestScore) { best = it; bestScore = s; }
  }
  usedPics.set(best.id, (usedPics.get(best.id) || 0) + 1);
  chosen.set(best.id, (chosen.get(best.id) || 0) + 1);
  const kind = best.kind === 'video' ? 'video' : 'image';
  return { type: 'media', src: { kind, url: best.url || '/pack/' + best.file }, fit: best.fit,
    anim: kind === 'video' ? 0 : best.anim, name: best.name };
}

// ---- Composing ----------------------------------------------------------------------------------------------------

export function titleOf(prompt) {
  let t = String(prompt == null ? '' : prompt).replace(/["\u201c\u201d]/g, '').trim().replace(/\s+/g, ' ');
  if (!t) t = 'AI scene';
  if (t.length > 20) {
    t = t.slice(0, 20);
    const b = t.lastIndexOf(' ');
    if (b > 8) t = t.slice(0, b);
  }
  return t;
}

function bannerSurface(surfaces) {
  const garage = surfaces.find((s) => clsOf(s) === 'garage');
  if (garage) return garage;
  let best = null, bestArea = -1;
  for (const s of surfaces) {
    if (clsOf(s) !== 'wall') continue;
    const a = area(s);
    if (a > bestArea) { best = s; bestArea = a; }
  }
  return best;
}

// opts.keep: Map (or record) surface id -> look the user wants kept; the draws run as if it were not there, so
// every other surface gets what it would get without the mark.
function keptLooks(opts) {
  const k = opts && opts.keep;
  if (k instanceof Map) return k;
  const m = new Map();
  if (isObj(k)) for (const [id, look] of Object.entries(k)) m.set(id, look);
  return m;
}
function applyKept(scenes, keep, surfaces) {
  if (!keep.size) return scenes;
  const ids = new Set(surfaces.map((s) => s.id));
  for (const sc of scenes) {
    for (const [id, look] of keep) {
      if (ids.has(id) && isObj(look)) setOwn(sc.assign, id, JSON.parse(JSON.stringify(look)));
    }
  }
  return scenes;
}

export function compose(project, prompt, count, opts) {
  const o = opts || {};
  const nonce = fin(o.nonce) ? o.nonce | 0 : 0;
  const reactive = o.reactive !== false;
  const prof = parse(prompt);
  const rnd = mulberry32((hash(prof.prompt) ^ nonce) >>> 0);
  const ends = prof.calm ? CALM_ENDS : ENDS;
  const title = titleOf(prompt);
  const surfaces = surfacesOf(project);
  const n = Math.max(0, Math.floor(fin(count) ? count : 0));
  const prev = new Map();
  const banner = prof.quoted != null || prof.countdown ? bannerSurface(surfaces) : null;
  const scenes = [];
  for (let i = 0; i < n; i++) {
    const used = new Map();
    const usedPics = new Map();
    const assign = {};
    for (const s of surfaces) {
      const cls = clsOf(s);
      let look = null;
      if (prof.theme === 'spooky' && !NO_PICTURE.has(cls) && rnd() < 0.65) {
        look = packContent(s, rnd, usedPics);
        if (look) prev.delete(s.id);
      }
      if (!look) {
        const id = pick(prof, cls, rnd, used, prev.get(s.id), reactive);
        if (id) {
          used.set(id, (used.get(id) || 0) + 1);
          prev.set(s.id, id);
          look = content(id, prof, rnd, s);
        }
      }
      if (look) setOwn(assign, s.id, look);
    }
    if (banner && i % 2 === 0) {
      setOwn(assign, banner.id, {
        type: 'text', kind: prof.countdown && prof.quoted == null ? 'countdown' : 'static',
        target: prof.theme === 'xmas' ? 'christmas' : 'halloween', text: prof.quoted || '', mode: 'scroll',
        c1: prof.colors[0] || (prof.theme === 'xmas' ? '#ff2a2a' : '#ff7a00'), c2: '#000000', speed: 1,
      });
    }
    const duration = prof.calm ? 30 : prof.wild ? 14 : 20 + Math.floor(8 * rnd());
    scenes.push({ id: P.uid('sc'), name: title + ' - ' + ends[i % 6], duration, assign });
  }
  if (reactive) {
    const living = isRoom(project) ? livingRoom(project, prof, rnd) : livingHouse(project, prof, rnd);
    if (living) scenes.push(living);
    const scare = scareScene(project, prof, rnd);
    if (scare) scenes.push(scare);
  }
  return applyKept(scenes, keptLooks(o), surfaces);
}

export function isRoom(project) {
  return !!project && (project.mode === 'room' || surfacesOf(project).some((s) => ROOMC.has(clsOf(s))));
}

// ---- Living and scare scenes ---------------------------------------------------------------------------------------

const LIVING_HOUSE = new Map([['window', 'fx:eye'], ['door', 'fx:mouth'], ['roofline', 'fx:outline-orange'],
  ['trim', 'fx:outline-orange'], ['wall', 'fx:fog'], ['tree', 'fx:eyes'], ['lawn', 'fx:spot'], ['ground', 'fx:spot'],
  ['fence', 'fx:web']]);

export function livingHouse(project, prof, rnd) {
  const surfaces = surfacesOf(project);
  if (prof.theme === 'xmas' || !surfaces.some((s) => ['window', 'door', 'garage'].includes(clsOf(s)))) return null;
  const col = prof.colors[0] || '#ffe000', col2 = prof.colors[1] || '#ff5a00';
  const hasDoor = surfaces.some((s) => clsOf(s) === 'door');
  const assign = {};
  for (const s of surfaces) {
    const cls = clsOf(s);
    const id = cls === 'garage' ? (hasDoor ? 'fx:jack' : 'fx:mouth') : LIVING_HOUSE.has(cls) ? LIVING_HOUSE.get(cls) : 'fx:fog';
    if (!FX.has(id)) continue;
    const look = content(id, prof, rnd, s);
    if (id === 'fx:eye') { look.c1 = col; look.c2 = col2; }
    if (id === 'fx:fog') look.inten = 0.5;
    setOwn(assign, s.id, look);
  }
  return { id: P.uid('sc'), name: 'Living house (windows watch, door bites)', duration: 30, assign };
}

const LIVING_ROOM = new Map(Object.entries({
  frame: ['eye', 'frameglow'], mirror: ['portal', 'glitter'], fireplace: ['fire', 'warm'], window: ['haunted', 'warm'],
  door: ['mouth', 'gift'], wall: ['fog', 'snow'], ceiling: ['bats', 'stars'], floor: ['spot', 'twinkle'],
  curtain: ['ghosts', 'candy'], shelf: ['frameglow', 'frameglow'], lamp: ['pulse', 'warm'], furniture: ['web', 'twinkle'],
  screen: ['pulse', 'pulse'],
}).map(([k, v]) => [k, v.map((w) => 'fx:' + w)]));
const hasWord = (text, words) => words.some((w) => text.includes(w));

export function livingRoom(project, prof, rnd) {
  const surfaces = surfacesOf(project);
  if (!surfaces.some((s) => ['mirror', 'frame', 'fireplace'].includes(clsOf(s)))) return null;
  const xmas = prof.theme === 'xmas';
  const col = prof.colors[0] || (xmas ? '#ff2a2a' : '#ffe000');
  const col2 = prof.colors[1] || (xmas ? '#18d040' : '#ff5a00');
  const assign = {};
  for (const s of surfaces) {
    const cls = clsOf(s);
    const entry = (LIVING_ROOM.has(cls) ? LIVING_ROOM.get(cls) : ['fx:fog', 'fx:fog'])[xmas ? 1 : 0];
    const tags = isObj(s.tags) ? s.tags : {};
    const subject = typeof tags.subject === 'string' ? tags.subject.toLowerCase() : '';
    let id = entry;
    if (!xmas) {
      if (cls === 'frame') {
        if (hasWord(subject, ['portrait', 'person', 'woman', 'man', 'girl', 'boy', 'child', 'family', 'face', 'people',
          'couple', 'wedding'])) id = 'fx:eye';
        else if (hasWord(subject, ['landscape', 'sea', 'ocean', 'mountain', 'forest', 'tree', 'sky', 'house', 'building',
          'city'])) id = 'fx:haunted';
        else if (hasWord(subject, ['abstract', 'art', 'pattern', 'modern'])) id = 'fx:plasma';
      } else if (cls === 'shelf') {
        const name = typeof s.name === 'string' ? s.name.toLowerCase() : '';
        if (hasWord(subject, ['mantel', 'mantle']) || hasWord(name, ['mantel', 'mantle'])) id = 'fx:embers';
      } else if (cls === 'window') {
        if (hasWord(subject, ['curtain', 'sheer'])) id = 'fx:ghosts';
      } else if (cls === 'mirror') id = 'fx:portal';
    } else if (cls === 'frame' && hasWord(subject, ['landscape', 'sea', 'mountain', 'forest', 'tree', 'snow'])) {
      id = 'fx:snow';
    }
    if (!FX.has(id)) id = entry;
    if (!FX.has(id)) continue;
    const look = content(id, prof, rnd, s);
    if (id === 'fx:eye' || id === 'fx:frameglow') { look.c1 = col; look.c2 = col2; }
    if (id === 'fx:fog' || id === 'fx:snow') look.inten = 0.5;
    if (tags.role === 'background') look.inten = Math.min(look.inten, 0.5);
    setOwn(assign, s.id, look);
  }
  return { id: P.uid('sc'), name: xmas ? 'Cozy room (frames glow, fireplace warm)' : 'Haunted room (portraits watch you)',
    duration: 30, assign };
}

const SCARE = new Map([['mirror', 'fx:flash'], ['window', 'fx:flash'], ['wall', 'fx:flash'], ['frame', 'fx:eye'],
  ['fireplace', 'fx:fire'], ['screen', 'fx:pulse'], ['door', 'fx:mouth'], ['garage', 'fx:mouth'],
  ['roofline', 'fx:outline-orange'], ['trim', 'fx:outline-orange']]);

export function scareScene(project, prof, rnd) {
  const surfaces = surfacesOf(project);
  if (prof.theme === 'xmas' || !surfaces.length) return null;
  const assign = {};
  for (const s of surfaces) {
    const cls = clsOf(s);
    const id = SCARE.has(cls) ? SCARE.get(cls) : 'fx:blood';
    if (!FX.has(id)) continue;
    const look = content(id, prof, rnd, s);
    if (id === 'fx:flash') look.inten = 0.8;
    setOwn(assign, s.id, look);
  }
  return { id: P.uid('sc'), name: 'SCARE (plays when motion is seen)', duration: 8, assign, scare: true };
}

// ---- Gemini --------------------------------------------------------------------------------------------------------

export function surfaceBrief(project) {
  const sw = project && project.scene && fin(project.scene.w) ? project.scene.w : 1280;
  const sh = project && project.scene && fin(project.scene.h) ? project.scene.h : 720;
  return surfacesOf(project).map((s) => {
    const b = box(s), pts = pointsOf(s);
    const mean = (k) => (pts.length ? pts.reduce((t, p) => t + p[k], 0) / pts.length : 0);
    return {
      id: s.id, kind: clsOf(s), name: typeof s.name === 'string' ? s.name : '',
      areaPct: round1(area(s) * 100),
      aspect: round2(((b.x1 - b.x0) * sw) / Math.max(1, (b.y1 - b.y0) * sh)),
      centerX: round2(mean(0)), centerY: round2(mean(1)),
    };
  });
}

const SYSTEM = [
  'You design animated projection-mapping scenes for one specific house.',
  'You receive the house\'s surfaces (id, kind, relative size as areaPct, aspect = width/height) and the list of ' +
    'available effects.',
  'Every scene must fit this house: use each surface\'s kind and shape. Windows can become eyes, doors mouths, ' +
    'rooflines get outline lights, big walls get ambient motion, small surfaces get focal effects.',
  'Vary the effects between scenes. Use only effect ids from the list. Cover every surface in every scene.',
  'Effects marked Reactive respond to motion seen by a webcam; "scare":true marks a short scene that plays when ' +
    'someone approaches.',
  'Return ONLY JSON of this form, nothing else:',
  '{"scenes":[{"name":"text","duration":10-40,"scare":false,"assign":{"SURFACE_ID":{"id":"fx:...","c1":"#rrggbb",' +
    '"c2":"#rrggbb","speed":0.5-2,"scale":0.5-2,"inten":0.3-1.5} or {"text":"WORDS","c1":"#rrggbb","c2":"#000000"}}}]}',
].join('\n');

export async function geminiPlan(project, prompt, count, reactive) {
  const effects = FXM.CATALOG.filter((e) => reactive || e.theme !== 'Reactive')
    .map((e) => [e.id, e.name, e.theme].join(' | '));
  const user = [
    'Request: ' + String(prompt),
    'Number of scenes: ' + count + (reactive ? '' : ' (no Reactive effects)'),
    '',
    'Surfaces:',
    JSON.stringify(surfaceBrief(project)),
    '',
    'Effects (id | name | theme):',
  ].concat(effects).join('\n');
  const reply = await H.post('/api/gemini/generate', { system: SYSTEM, user });
  if (!isObj(reply) || reply.ok !== true) {
    throw new Error(isObj(reply) && typeof reply.error === 'string' && reply.error ? reply.error : 'Gemini failed');
  }
  const plan = looseJSON(reply.text);
  if (!isObj(plan) || !Array.isArray(plan.scenes) || !plan.scenes.length) {
    throw new Error('Gemini answer had no usable scenes');
  }
  return { plan, model: typeof reply.model === 'string' ? reply.model : '' };
}

// Reads a model's answer as JSON however it came: in a code fence, with trailing commas, raw line breaks inside
// strings, or cut off mid-way (then the complete part before the cut). Text over 1 MiB is not read at all.
export function looseJSON(text) {
  if (typeof text !== 'string' || text.length > MiB) return undefined;
  let t = text.trim().replace(/^```(?:json)?/i, '').replace(/```$/, '').trim();
  const start = t.search(/[[{]/);
  if (start < 0) return undefined;
  const dangling = /,(?=\s*[\]}])/g;
  // eslint-disable-next-line no-control-regex -- raw control characters break JSON.parse; they become spaces
  t = t.slice(start).replace(/[\x00-\x1f]+/g, ' ').replace(dangling, '');
  try { return JSON.parse(t); } catch (e) { /* cut off: repaired below */ }
  let inStr = false, esc = false, lastPos = -1, lastStack = null;
  const stack = [];
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if (inStr) {
      if (esc) esc = false;
      else if (c === '\\') esc = true;
      else if (c === '"') inStr = false;
      continue;
    }
    if (c === '"') inStr = true;
    else if (c === '{') stack.push('}');
    else if (c === '[') stack.push(']');
    else if (c === '}' || c === ']') {
      stack.pop();
      lastPos = i + 1;
      lastStack = stack.slice();
    }
  }
  if (lastPos < 0) return undefined;
  const cut = (t.slice(0, lastPos).replace(/,\s*$/, '') + lastStack.reverse().join('')).replace(dangling, '');
  try { return JSON.parse(cut); } catch (e) { return undefined; }
}

const HEX = /^#[0-9a-fA-F]{6}$/;
const colour = (v, def) => (typeof v === 'string' && HEX.test(v) ? v : def);
const clampNum = (v, lo, hi, def) => (typeof v === 'number' && fin(v) ? Math.min(hi, Math.max(lo, v)) : def);

// A plan is outside input: every entry is checked, and surfaces the plan leaves out or gives an unknown effect are
// filled by the House composer (counted in `fixed`).
export function fromPlan(project, plan, prompt, opts) {
  const prof = parse(prompt);
  const rnd = mulberry32(hash(prof.prompt));
  const surfaces = surfacesOf(project);
  const list = isObj(plan) && Array.isArray(plan.scenes) ? plan.scenes.slice(0, 8) : [];
  let fixed = 0;
  const scenes = list.map((raw, index) => {
    const ps = isObj(raw) ? raw : {};
    const entries = isObj(ps.assign) ? ps.assign : {};
    const used = new Map();
    const assign = {};
    for (const s of surfaces) {
      const e = Object.hasOwn(entries, s.id) && isObj(entries[s.id]) ? entries[s.id] : null;
      let look = null;
      if (e && typeof e.text === 'string' && e.text.trim()) {
        look = { type: 'text', kind: 'static', text: e.text.trim().slice(0, 40), mode: 'scroll',
          c1: colour(e.c1, '#ff7a00'), c2: colour(e.c2, '#000000'), speed: 1 };
      } else if (e && typeof e.id === 'string' && FX.has(e.id)) {
        const d = FX.get(e.id);
        look = { type: 'fx', id: e.id, c1: colour(e.c1, d.c1), c2: colour(e.c2, d.c2),
          scale: round2(clampNum(e.scale, 0.3, 4, 1)), speed: round2(clampNum(e.speed, 0.3, 3, 1)),
          inten: clampNum(e.inten, 0.2, 2, d.inten) };
      } else {
        const id = pick(prof, clsOf(s), rnd, used, null, true);
        if (id) look = content(id, prof, rnd, s);
        fixed++;
      }
      if (look) setOwn(assign, s.id, look);
    }
    const name = (typeof ps.name === 'string' && ps.name.trim()) || (typeof ps.name === 'number' && fin(ps.name))
      ? String(ps.name).trim().slice(0, 40) : 'AI scene ' + (index + 1);
    const sc = { id: P.uid('sc'), name, duration: clampNum(ps.duration, 6, 90, 20), assign };
    if (ps.scare === true) sc.scare = true;
    return sc;
  });
  return { scenes: applyKept(scenes, keptLooks(opts), surfaces), fixed };
}
