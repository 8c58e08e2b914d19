// control/library/packs.js: scene packs: a show's scenes with their looks grouped by surface class, so
// a show made for one house can be put on another house's (or room's) surfaces.
//
// A pack from outside is untrusted: its looks go through the project model's look check (a media look may only
// name a media file), and media looks whose file is not in this media library are left out and counted.
import * as P from '../../projection/project.js';
import * as A from '../core/app.js';
import * as projectFiles from './project-files.js';

const S = A.state;

export const MARKER = 'scene-pack';
const clone = (v) => JSON.parse(JSON.stringify(v));
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const msg = (e) => (e && e.message ? e.message : String(e));

// ---- Building --------------------------------------------------------------------------------------------------

// The pack of a project. withMedia false (export to a file) leaves out media looks, whose files may not exist
// elsewhere. Looks of surfaces that no longer exist are not packed.
export function build(project, withMedia) {
  const scenes = project.scenes.map((sc) => {
    const byClass = {};
    for (const s of project.surfaces) {
      if (!Object.hasOwn(sc.assign, s.id)) continue;
      const look = sc.assign[s.id];
      if (!isObj(look) || (!withMedia && look.type === 'media')) continue;
      const cls = String(s.cls);
      if (!Object.hasOwn(byClass, cls)) byClass[cls] = [];
      byClass[cls].push(clone(look));
    }
    return { name: sc.name, duration: sc.duration, scare: !!sc.scare, byClass };
  });
  const pl = project.playlist || {};
  return {
    glimmerkin: MARKER, v: 3, scenes,
    playlist: { auto: pl.auto !== false, crossfade: pl.crossfade, shuffle: !!pl.shuffle },
    director: clone(project.director || {}),
  };
}

// ---- Importing -------------------------------------------------------------------------------------------------

// The media library name a look's URL points at, or null for addresses outside the library (built-in pictures).
function libraryName(look) {
  const m = /^\/media\/([^/?#]+)$/.exec(look.src.url);
  if (!m) return null;
  try { return decodeURIComponent(m[1]); } catch (e) { return m[1]; }
}

// Puts a pack's scenes into the project (appended, or in place of the scenes with replace). Answers
// {added, missing, refused}; throws "This is not a scene pack file." for a document without the marker.
export function apply(pack, opts) {
  const replace = !!(opts && opts.replace);
  if (!isObj(pack) || pack.glimmerkin !== MARKER) throw new Error('This is not a scene pack file.');
  const packed = Array.isArray(pack.scenes) ? pack.scenes.filter(isObj) : [];
  // The scenes as they are become an undo step of their own, so Ctrl+Z brings them back even right after an
  // edit that had not yet been recorded.
  if (S.ready) A.takeSnapshot();
  const project = S.project;
  const media = new Set(S.media.map((m) => m.name));
  let missing = 0, refused = 0;

  // Each class's usable looks, checked once per packed scene.
  const usable = (byClass, cls) => {
    if (!isObj(byClass) || !Object.hasOwn(byClass, cls) || !Array.isArray(byClass[cls])) return [];
    const out = [];
    for (const raw of byClass[cls]) {
      const look = P.repairLook(raw);
      if (!look) { refused++; continue; }
      if (look.type === 'media') {
        const name = libraryName(look);
        if (name != null && !media.has(name)) { missing++; continue; }
      }
      out.push(look);
    }
    return out;
  };

  const scenes = packed.map((ps, i) => {
    const lists = new Map();
    const met = new Map();
    const assign = {};
    for (const s of project.surfaces) {
      const cls = String(s.cls);
      if (!lists.has(cls)) lists.set(cls, usable(ps.byClass, cls));
      const list = lists.get(cls);
      const k = met.get(cls) || 0;
      met.set(cls, k + 1);
      if (list.length) assign[s.id] = clone(list[k % list.length]);
    }
    const duration = Number(ps.duration);
    return {
      id: P.uid('sc'),
      name: typeof ps.name === 'string' ? ps.name : 'Scene ' + (i + 1),
      duration: Number.isFinite(duration) ? duration : 20,
      assign,
      scare: !!ps.scare,
    };
  });

  if (replace) {
    project.scenes = scenes;
    const pl = isObj(pack.playlist) ? pack.playlist : {};
    if (typeof pl.auto === 'boolean') project.playlist.auto = pl.auto;
    if (Number.isFinite(pl.crossfade)) project.playlist.crossfade = pl.crossfade;
    if (typeof pl.shuffle === 'boolean') project.playlist.shuffle = pl.shuffle;
    if (isObj(pack.director) && Object.hasOwn(pack.director, 'minGap')) {
      const own = project.director && project.director.enabled;
      project.director = Object.assign(P.newProject().director, clone(pack.director), { enabled: !!own });
    }
    S.live.pin = null;
  } else {
    project.scenes = project.scenes.concat(scenes);
  }
  S.editIdx = 0;

  let line = 'Loaded ' + scenes.length + ' scene(s) from a show, matched to your surfaces by type';
  if (missing) line += ' (' + missing + ' picture/video(s) not in this library were skipped)';
  if (refused) line += ' (' + refused + ' look(s) with an address that is not a media file were left out)';
  A.log(line);
  A.status(line);
  A.emit('scenes');
  A.emit('refresh');
  A.publishAll();
  A.changed('scenes');
  return { added: scenes.length, missing, refused };
}

// ---- Files -----------------------------------------------------------------------------------------------------

export function exportFile() {
  const name = String(S.project.name || '').trim() || 'scenes';
  const text = JSON.stringify(build(S.project, false), null, 1);
  projectFiles.download(name + '.scenepack.json', text);
  A.status('Exported "' + name + '.scenepack.json" (' + S.project.scenes.length + ' scene(s)) to your downloads.');
}

export async function importFile(file) {
  try {
    let doc;
    try { doc = JSON.parse(await file.text()); } catch (e) { throw new Error('This is not a scene pack file.'); }
    return apply(doc, { replace: false });
  } catch (e) {
    A.log('ERROR scene pack: ' + msg(e));
    A.status('Scene pack: ' + msg(e));
    return null;
  }
}
