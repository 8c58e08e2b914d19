// control/maintenance/system.js: the start-up choices and system toggles (keep-awake, start at sign-in, phone
// remote, projector window), the automatic start, and the "What should I fix?" check.
//
// The automatic start opens the projector window on the remembered display, then starts the webcam (motion
// watching or live correction on) and the project's music file, each through its own panel's starter.
import * as HOST from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as prefs from '../core/prefs.js';
import * as projectorWindow from '../desktop/projector-window.js';
import * as power from '../desktop/power.js';
import * as phone from '../phone/phone.js';
import * as motion from '../show/motion.js';
import * as sound from '../show/sound.js';

const S = A.state;
const { el } = D;
const msg = (e) => (e && e.message ? e.message : String(e));

// ---- Projector display and automatic start ------------------------------------------------------------------------

function sameGeometry(a, b) {
  return !!a && !!b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
}

export async function autoStart() {
  const pj = projectorWindow;
  const last = prefs.get('lastDisplay');
  if (last && typeof last === 'object') {
    pj.state.lastDisplay = { x: last.x, y: last.y, w: last.w, h: last.h, index: last.index };
    const pick = pj.preferred();
    if (pick) D.$('dispSel').value = String(pick.index);
  }
  const on = prefs.get('autoOpen') !== false;
  D.$('sysAutoOpen').checked = on;
  S.project.output.autostart = on;
  if (!on) return;
  const remembered = last ? pj.state.displays.find((d) => sameGeometry(d, last)) : null;
  if (remembered) {
    D.$('dispSel').value = String(remembered.index);
    A.log('Auto-start: opening projector window on display ' + (remembered.index + 1) + ' (last used)');
    try {
      if (!(await pj.open(remembered.index))) throw new Error('the window did not open (see the line above)');
    } catch (e) {
      A.log('ERROR auto-start: ' + msg(e));
      return;
    }
    // The show is on from here: the weekly automatic backup is due at a show start like any other.
    A.emit('show-started');
    const p = S.project;
    if ((p.motion && p.motion.enabled) || (p.correction && p.correction.enabled)) {
      try {
        if (!(await motion.startWebcam())) throw new Error(motion.cameraNote() || 'the webcam did not start');
        A.status('Webcam started automatically');
      } catch (e) {
        A.log('WARN auto-start webcam: ' + msg(e));
      }
    }
    if (p.audio && p.audio.name) {
      try {
        if (!(await sound.playMusic())) throw new Error('the music file did not play (see the line above)');
      } catch (e) {
        A.log('WARN auto-start music: ' + msg(e));
      }
    }
  } else if (!last) {
    A.log('Auto-start: no remembered projector display yet. Pick the projector in step 1 and press Open on ' +
      'projector once; after that it opens there by itself.');
  }
}

function setAutoOpen(on) {
  prefs.set('autoOpen', !!on);
  S.project.output.autostart = !!on;
  A.changed('output');
}

function setPhoneAuto(on) {
  prefs.set('phoneAuto', !!on);
}

async function startPhone() {
  try { await phone.start(); } catch (e) { A.log('WARN phone link: ' + msg(e)); }
}

// ---- "What should I fix?" ---------------------------------------------------------------------------------------

const LEVELS = [{ word: 'info', colour: '#9c9' }, { word: 'check', colour: '#ca3' }, { word: 'FIX', colour: '#e66' }];
const one = (v) => Number(v).toFixed(1);

const getJSON = (url) => HOST.json(url);

// The findings as [{level, text}], highest level first.
export async function findings() {
  const out = [];
  const add = (level, text) => out.push({ level, text });
  const p = S.project, map = p.map;
  const hello = projectorWindow.hello();
  const projectorOk = projectorWindow.health().projectorOk;

  if (!hello || !projectorOk) {
    add(2, 'The projector window is not open or not connected. Press "Open on projector" (or Start show), then ' +
      'run this check again.');
  }
  if (map.mode !== 'camera' && map.mode !== 'manual') {
    add(2, 'Not calibrated yet, so pictures fill the projector instead of landing on your house. In step 3 use ' +
      '"Auto-calibrate with webcam", or "Manual photo alignment" (no webcam needed).');
  }
  if (map.mode === 'camera') {
    const n = Array.isArray(map.pairs) ? map.pairs.length : 0;
    const err = Number.isFinite(map.rms) ? map.rms : null;
    if (err != null && err > 8) {
      add(2, 'Calibration error is high (' + one(err) + ' px). Re-run it with the camera not moving, room lights ' +
        'off, and the projector window in true fullscreen. If it stays high, the wall may not be flat: try the ' +
        'multi-pass option.');
    } else if (err != null && err > 4) {
      add(1, 'Calibration error is ' + one(err) + ' px: usable, but edges may be a few pixels off. Re-running once ' +
        'with the lights off often helps.');
    } else {
      add(0, 'Calibration looks good (' + n + ' dots, error ' + (err != null ? one(err) : '?') + ' px).');
    }
    if (n >= 1 && n <= 11) {
      add(1, 'Only ' + n + ' calibration dots matched. More matches give a better fit: move the camera so it sees ' +
        'the whole lit area, or lower the room light.');
    }
    const made = Array.isArray(map.calRes) ? map.calRes : map.projRes;
    if (hello && Array.isArray(made) && (hello.w !== made[0] || hello.h !== made[1])) {
      add(2, 'The projector window is ' + hello.w + ' x ' + hello.h + ' but the calibration was made at ' + made[0] +
        ' x ' + made[1] + '. Re-calibrate (or put the projector window back on the same display).');
    }
  }
  if (!p.surfaces.length) {
    add(2, 'There are no surfaces yet. Add them in step 5 (+ Rectangle or + Draw shape), or let step 4 find them.');
  }
  if (!p.scenes.length) add(1, 'There are no scenes yet. Use the AI scene builder or + Scene in step 6.');
  if (S.live.blackout) add(1, 'Blackout is ON, so the projector shows nothing. Press Blackout again.');
  if (S.live.pin != null) {
    add(0, 'Scene ' + (S.live.pin + 1) + ' is pinned, so the playlist is not advancing. Use Resume playlist (or ' +
      'Start show).');
  }
  try {
    const got = await getJSON('/api/models');
    const rows = got && Array.isArray(got.models) ? got.models : [];
    // A download is advised only where the model list offers one (a build without a download site has none).
    for (const m of rows) {
      if (m.state !== 'corrupt') continue;
      add(2, m.name + ' failed its checksum.' + (m.canDownload ? ' Download it again in AI models.' : ''));
    }
    const depth = rows.find((m) => m.id === 'depth');
    if (depth && depth.state === 'missing' && depth.canDownload) {
      add(0, 'The depth model is not downloaded (optional, helps find real room corners). Download it in AI models.');
    }
    for (const m of rows) {
      if (String(m.id).startsWith('pack:') && m.state === 'missing' && m.canDownload) {
        add(0, m.name + ' is not downloaded (optional). Downloading it in AI models makes spooky scenes richer.');
      }
    }
  } catch (e) {
    add(1, 'Could not read the model list: ' + msg(e));
  }
  try {
    const st = await getJSON('/api/settings');
    if (st && !st.keySet) {
      add(0, 'No Gemini key set (optional). Everything works offline without it; a key adds the smarter scene builder.');
    }
  } catch (e) { /* without the settings route there is nothing to say about a key */ }
  if (!out.some((f) => f.level > 0)) add(0, 'Nothing needs fixing right now.');
  out.sort((a, b) => b.level - a.level);
  return out;
}

export async function fixCheck() {
  const list = await findings();
  const serious = list.filter((f) => f.level > 0).length;
  A.log('Fix-it check: ' + serious + ' items to look at');
  D.fill(D.$('fixList'), list.map((f) => el('div', { class: 'fixrow' },
    el('span', { class: 'fixlvl', text: LEVELS[f.level].word, style: { color: LEVELS[f.level].colour } }),
    el('span', { text: f.text }))));
  return list;
}

// ---- Panels ------------------------------------------------------------------------------------------------------

function build() {
  D.fill(D.$('sysBox'),
    D.check('Keep this PC awake (no sleep or screen blanking) while the app runs', false,
      (on) => power.sysSet('keepawake', on), { id: 'sysAwake' }),
    D.check('Start Glimmerkin when I sign in', false, (on) => power.sysSet('startup', on), { id: 'sysStartup' }),
    D.check('Optional extra: start the phone remote when the app opens (off by default)', false, setPhoneAuto,
      { id: 'sysPhone' }),
    D.check('Start the projector window automatically when this app opens', true, setAutoOpen, { id: 'sysAutoOpen' }));
  D.fill(D.$('fixBox'),
    el('div', { class: 'btns' }, el('button', { id: 'fixCheck', text: 'What should I fix?', on: { click: fixCheck } })),
    el('div', { id: 'fixList', class: 'fixlist' }));
}

export async function start() {
  await prefs.loaded();
  D.$('sysPhone').checked = prefs.get('phoneAuto') === true;
  prefs.restorePanels();
  // Keep-awake is switched on at every start unless the user switched it off last time; then it is only read.
  await power.sysCall(prefs.get('keepAwake') === false ? '' : 'keepawake=1');
  await autoStart();
  if (prefs.get('phoneAuto') === true) await startPhone();
}

export function wire(ctx) {
  build();
  ctx.onReady(() => { start().catch((e) => A.log('ERROR start-up choices: ' + msg(e))); });
}
