// control/show/composer.js: the AI scene builder panel (prompt, chips, Build / Another take (in place of the last
// take) / Replace all), the room mood buttons, the room scenes (`composeRoom`) and the "keep my look" mark of a surface.
//
// The scenes it makes go into the project in one step that Undo
// takes back. A Gemini build may take up to 90 s: presses meanwhile are ignored, and a result whose surfaces were
// replaced meanwhile (another project, the demo, a detection) is dropped with a sentence.
import * as H from '../../link/host.js';
import * as frame from '../../projection/frame.js';
import * as AI from '../../compose/ai.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as tabs from '../edit/tabs.js';

const S = A.state;
const log = A.log;
const msg = (e) => (e && e.message ? e.message : String(e));

const ROOM_PROMPT = 'spooky haunted room with ghosts and fog';
const MOODS = [
  ['mdHaunt', 'spooky haunted room with ghosts and fog', 'haunted'],
  ['mdXmas', 'cozy christmas room with twinkling lights and snow', 'cozy christmas'],
  ['mdParty', 'colourful party room with disco lights and pulsing', 'party'],
  ['mdCalm', 'calm warm glow with slow aurora', 'calm'],
];
const LOCAL_ENGINE = 'built-in house composer (offline)';

// ---- Result line --------------------------------------------------------------------------------------------------

function say(text, kind) {
  const out = document.getElementById('aiOut');
  if (!out) return;
  out.textContent = text;
  out.classList.toggle('bad', kind === 'bad');
  out.style.color = kind === 'good' ? 'var(--ok)' : '';
}

// ---- Keep my look -------------------------------------------------------------------------------------------------

// The looks the user marked to keep, taken from the scene being edited: surface id -> look.
export function keptLooks() {
  const keep = new Map();
  const scene = A.editScene();
  for (const s of S.project.surfaces) {
    if (s.keepLook !== true) continue;
    const look = scene ? frame.contentFor(S.project, scene, s) : null;
    keep.set(s.id, look ? JSON.parse(JSON.stringify(look)) : { type: 'none' });
  }
  return keep;
}

function showKeep() {
  const box = document.getElementById('aiKeep');
  if (!box) return;
  const s = A.selected();
  box.disabled = !s;
  box.checked = !!(s && s.keepLook === true);
  const label = document.getElementById('aiKeepName');
  if (label) label.textContent = s ? '"' + String(s.name || s.id) + '"' : 'the selected surface (select one first)';
}

function setKeep(on) {
  const s = A.selected();
  if (!s) return;
  if (on) s.keepLook = true; else delete s.keepLook;
  A.changed('surface');
  log((on ? 'Keep my look on ' : 'Composer may change ') + String(s.name || s.id));
}

// ---- Putting scenes in -------------------------------------------------------------------------------------------

// replace: true for all scenes; a Set of scene ids for the scenes of an earlier take (the new ones go where the
// first of them was); otherwise the new scenes are added at the end.
function putScenes(scenes, replace) {
  A.takeSnapshot();
  if (replace instanceof Set) {
    const list = S.project.scenes;
    const at = Math.max(0, list.findIndex((sc) => replace.has(sc.id)));
    S.project.scenes = list.filter((sc) => !replace.has(sc.id));
    S.project.scenes.splice(at, 0, ...scenes);
    A.forgetTextures();
    A.setEditIdx(at);
    A.emit('refresh');
    A.changed('scenes');
  } else if (replace) {
    A.replaceShow(null, scenes);
  } else {
    const first = S.project.scenes.length;
    S.project.scenes.push(...scenes);
    A.setEditIdx(first);
    A.emit('refresh');
    A.changed('scenes');
  }
  S.live.pin = null;
  A.publishLive();
  A.emit('live');
}

// The demo room, room detection and the room scenes button: three composed scenes in place of the project's.
// One undo step brings the scenes back that the composed ones replaced.
export function composeRoom() {
  A.takeSnapshot();
  const scenes = AI.compose(S.project, ROOM_PROMPT, 3, { nonce: 0, keep: keptLooks() });
  if (!scenes.length) throw new Error('the composer made no scenes');
  putScenes(scenes, true);
  return scenes;
}

export function mood(prompt, label) {
  if (!S.project.surfaces.length) { say('Add surfaces first (AI detect, or the Demo room).', 'bad'); return; }
  A.takeSnapshot();
  tabs.setMode('room');
  putScenes(AI.compose(S.project, prompt, 3, { nonce: Date.now() & 255, keep: keptLooks() }), true);
  log('Room mood: ' + label);
  say('Room mood: ' + label + '. Undo brings the earlier scenes back.', 'good');
}

// ---- The builder --------------------------------------------------------------------------------------------------

let running = false;
let lastPrompt = null;
let nonce = 0;
// The scenes the last build put in ({project, ids, n}): "Another take" puts its scenes in their place (Undo brings
// them back), as long as all of them are still in that project.
let lastTake = null;

function previousTake(project) {
  if (!lastTake || lastTake.project !== project || !lastTake.ids.length) return null;
  const have = new Set(project.scenes.map((sc) => sc.id));
  return lastTake.ids.every((id) => have.has(id)) ? lastTake : null;
}

async function keySaved() {
  try {
    const s = await H.json('/api/settings');
    return !!(s && s.keySet === true);
  } catch (e) {
    return false;  // no settings route in this version, or the host did not answer: build offline
  }
}

const surfaceSig = () => S.project.surfaces.map((s) => s.id).join('\n');

// press: "build" (append), "again" (the next variation, in place of the last take) or "replace".
export async function build(press) {
  if (running) return null;
  // The prompt exactly as typed seeds the composer; only the check for an empty box ignores blanks.
  const prompt = D.$('aiPrompt').value;
  if (!S.project.surfaces.length) { say('Add surfaces first (AI detect, or the Demo house).', 'bad'); return null; }
  if (!prompt.trim()) { say('Type a description first.', 'bad'); return null; }
  const n = Number(D.$('aiCount').value);
  const count = Number.isFinite(n) && D.$('aiCount').value !== '' ? Math.max(1, Math.min(6, Math.round(n))) : 3;
  const reactive = D.$('aiReactive').checked;
  nonce = press === 'again' && prompt === lastPrompt ? nonce + 1 : 0;
  lastPrompt = prompt;
  const engineChoice = D.$('aiEngine').value;
  const project = S.project, sig = surfaceSig();
  const keep = keptLooks();
  running = true;
  try {
    let scenes = null, engine = LOCAL_ENGINE, note = '';
    if (engineChoice === 'auto' && await keySaved()) {
      say('Asking Gemini...');
      try {
        const { plan, model } = await AI.geminiPlan(project, prompt, count, reactive);
        const r = AI.fromPlan(project, plan, prompt, { keep });
        if (!r.scenes.length) throw new Error('Gemini returned no scenes');
        scenes = r.scenes;
        engine = 'Gemini (' + model + ')';
        if (r.fixed) note = ' ' + r.fixed + ' item(s) used an unknown effect and were replaced by the built-in composer.';
        if (reactive && !scenes.some((s) => s.scare)) {
          const scare = AI.scareScene(project, AI.parse(prompt), () => 0.5);
          if (scare) scenes.push(scare);
        }
      } catch (e) {
        log('Gemini scene plan unusable, using the built-in composer (' + msg(e) + ')');
        note = ' (Gemini did not give a usable plan this time, so the built-in composer made them; press Build again to retry.)';
        scenes = null;
      }
    }
    if (S.project !== project || surfaceSig() !== sig) {
      const text = 'The surfaces changed while the scenes were being made (another project, the demo or a ' +
        'detection), so they were not added. Press Build again for these surfaces.';
      say(text, 'bad');
      log('WARN AI scenes dropped: ' + text);
      return null;
    }
    if (!scenes) scenes = AI.compose(project, prompt, count, { nonce, reactive, keep });
    const before = press === 'again' ? previousTake(project) : null;
    putScenes(scenes, before ? new Set(before.ids) : press === 'replace');
    const n = before ? before.n + 1 : 1;
    lastTake = { project, ids: scenes.map((sc) => sc.id), n };
    const what = before ? 'Take ' + n + ': built ' + scenes.length + ' scene(s) in place of take ' + before.n +
      ' (Undo brings take ' + before.n + ' back)' : 'Built ' + scenes.length + ' scene(s)';
    say(what + ' with the ' + engine + '.' + note + ' Click a scene to see it in the preview; tweak any surface by ' +
      'hand.', 'good');
    log('AI scenes: ' + scenes.length + ' via ' + engine + ' for "' + prompt + '"');
    return scenes;
  } catch (e) {
    say('Could not build scenes: ' + msg(e), 'bad');
    log('ERROR AI scenes: ' + msg(e));
    return null;
  } finally {
    running = false;
  }
}

// ---- Panel --------------------------------------------------------------------------------------------------------

export function renderChips() {
  const row = document.getElementById('aiChips');
  if (!row) return;
  const chips = S.project.mode === 'room' ? AI.CHIPS_ROOM : AI.CHIPS;
  D.fill(row, chips.map(([label, prompt]) => D.el('button', {
    class: 'small', text: label, title: prompt,
    on: { click: () => { D.$('aiPrompt').value = prompt; } },
  })));
}

export function wire() {
  if (!document.getElementById('aiBuild')) return;
  D.$('aiBuild').addEventListener('click', () => build('build'));
  D.$('aiAgain').addEventListener('click', () => build('again'));
  D.$('aiReplace').addEventListener('click', () => build('replace'));
  for (const [id, prompt, label] of MOODS) {
    const b = document.getElementById(id);
    if (b) b.addEventListener('click', () => mood(prompt, label));
  }
  const rs = document.getElementById('roomScenes');
  if (rs) {
    rs.addEventListener('click', () => {
      try {
        composeRoom();
        say('Built 3 room scenes. Undo brings the earlier scenes back.', 'good');
      } catch (e) { log('WARN room compose: ' + msg(e)); }
    });
  }
  const keep = document.getElementById('aiKeep');
  if (keep) keep.addEventListener('change', () => setKeep(keep.checked));
  A.on('mode', renderChips);
  A.on('project', () => { renderChips(); showKeep(); });
  A.on('selection', showKeep);
  A.on('refresh', showKeep);
  renderChips();
  showKeep();
}

export const busy = () => running;
