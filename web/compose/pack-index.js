// web/compose/pack-index.js: the picture pack index: the built-in pictures (/pack/index.json) and those of every
// installed pack (/packs/ID/index.json), each item checked before the composer may put it on a surface.
//
// Nothing is read at import: `ready()` reads the built-in index and the installed packs the first time it is called
// (later calls answer the same promise), and `loadPacks()` reads the installed packs again (after a pack download).
import * as P from '../projection/project.js';
import * as H from '../link/host.js';
import { log } from '../link/net.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fin = Number.isFinite;
const msg = (e) => (e && e.message ? e.message : String(e));
const MiB = 1048576;

// The built-in items (null until read) and every item the composer may use now (live bindings).
export let packBuiltin = null;
export let pack = [];
let first = null;

const PACK_ID = /^[A-Za-z0-9][A-Za-z0-9_-]*$/;
const ITEM_ID = /^[A-Za-z0-9-]+$/;
const FITS = new Set(['contain', 'cover']);
const KINDS = new Set(['image', 'video']);

// The checked items of one index (built-in when packId is null). Items that fail a check are skipped and logged;
// ids already in `seen` are duplicates.
export function readIndex(doc, packId, seen) {
  const where = packId == null ? 'built-in pack' : 'pack ' + packId;
  if (!isObj(doc) || !Array.isArray(doc.items)) throw new Error('its index.json has no list of items');
  const out = [];
  doc.items.forEach((it, i) => {
    const skip = (why) => log('WARN ' + where + ': picture ' + (i + 1) + ' skipped (' + why + ')');
    if (!isObj(it)) return skip('not a record');
    if (typeof it.id !== 'string' || !ITEM_ID.test(it.id)) return skip('its id is not a plain word');
    if (seen.has(it.id)) return skip('the id "' + it.id + '" is already loaded');
    if (!Array.isArray(it.cls) || !it.cls.every((c) => typeof c === 'string')) return skip('cls is not a list of words');
    const fit = it.fit === undefined ? 'contain' : it.fit;
    if (!FITS.has(fit)) return skip('fit is not contain or cover');
    const anim = it.anim === undefined ? 0 : it.anim;
    if (![0, 1, 2, 3].includes(anim)) return skip('anim is not 0, 1, 2 or 3');
    if (it.kind !== undefined && !KINDS.has(it.kind)) return skip('kind is not image or video');
    const file = it.file;
    if (typeof file !== 'string' || !file || /[/\\%?#]|\.\./.test(file)) return skip('its file name is not a plain name');
    const url = packId == null ? '/pack/' + file : '/packs/' + packId + '/' + file;
    if (!P.safeMediaUrl(url)) return skip('its address is not a pack picture');
    seen.add(it.id);
    const item = { id: it.id, name: typeof it.name === 'string' ? it.name.slice(0, 80) : it.id, file,
      cls: it.cls.slice(), fit, anim };
    if (it.kind === 'video') item.kind = 'video';
    if (packId != null) item.url = url;
    out.push(item);
  });
  return out;
}

async function fetchIndex(path) {
  const r = await H.request(path);
  const declared = Number(r.headers && r.headers.get ? r.headers.get('content-length') : NaN);
  if (fin(declared) && declared > MiB) throw new Error('its index.json is larger than 1 MiB and was not read');
  const text = await r.text();
  if (new TextEncoder().encode(text).length > MiB) throw new Error('its index.json is larger than 1 MiB and was not read');
  try { return JSON.parse(text); } catch (e) { throw new Error('its index.json is not valid JSON'); }
}

let loadGen = 0;
export async function loadPacks() {
  if (!packBuiltin) return pack;
  const gen = ++loadGen;
  let installed;
  try {
    const list = await H.json('/api/packs/list');
    installed = isObj(list) && Array.isArray(list.installed) ? list.installed : [];
  } catch (e) {
    // Only the built-in pictures this time (a host without pack downloads answers 404 here).
    log('Picture packs: the list of installed packs could not be read (' + msg(e) + ')');
    installed = [];
  }
  const merged = packBuiltin.slice();
  const seen = new Set(merged.map((it) => it.id));
  for (const id of installed) {
    if (typeof id !== 'string' || !PACK_ID.test(id)) { log('WARN picture packs: a pack id that is not a plain word was skipped'); continue; }
    try {
      merged.push(...readIndex(await fetchIndex('/packs/' + id + '/index.json'), id, seen));
    } catch (e) {
      log('ERROR pack ' + id + ': ' + msg(e));
    }
  }
  if (gen !== loadGen) return pack;
  pack = merged;
  const extra = merged.length - packBuiltin.length;
  log('Pictures: ' + packBuiltin.length + ' built-in drawn' + (extra ? ' + ' + extra + ' downloaded photos' : '') + ' loaded');
  return pack;
}

async function loadBuiltin() {
  try {
    packBuiltin = readIndex(await fetchIndex('/pack/index.json'), null, new Set());
    pack = packBuiltin.slice();
  } catch (e) {
    return pack;  // no built-in pictures this time: effects only
  }
  return loadPacks();
}

export function ready() {
  if (!first) first = loadBuiltin();
  return first;
}
