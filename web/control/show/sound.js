// control/show/sound.js: the sound options, the soundtrack player and the beat moment.
//
// The picture effects of the options (pulse, beat punch, spectrum) are part of frame composition; this panel only
// decides what is analysed. A microphone that is refused or lost turns the options off with a sentence, and the
// show runs on without sound.
import * as director from '../../projection/director.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as panels from '../core/panels.js';
import * as AU from './audio.js';
import * as moments from './moments.js';

const S = A.state;
const { el } = D;
const BEAT_MOMENT_GAP_MS = 25000;

// The soundtrack player (made when the panel is wired).
export let player = null;
let lastBeatMoment = -Infinity;

const opts = () => S.project.audio || (S.project.audio = {});

function boxes() {
  const a = opts();
  const set = (id, v) => { const e = document.getElementById(id); if (e) e.checked = !!v; };
  set('auReactive', a.reactive);
  set('auMusic', a.music);
  set('auBeat', a.beat);
  set('auSpectrum', a.spectrum);
  set('auBeatMoment', a.beatMoment);
  const g = document.getElementById('auGain');
  if (g) g.closest('.row').set(Number.isFinite(a.gain) ? a.gain : 0.8);
  const v = document.getElementById('auVolume');
  if (v) v.closest('.row').set(Number.isFinite(a.volume) ? a.volume : 0.7);
  const sel = document.getElementById('musicSel');
  if (sel) { fillMusic(); sel.value = a.name || ''; }
}

function turnOff(sentence) {
  const a = opts();
  a.reactive = false;
  a.music = false;
  boxes();
  A.changed('audio');
  A.status(sentence);
}

// Starts, switches or stops the analysis so it matches the two options.
export async function switchSound() {
  const a = opts();
  try {
    if (a.reactive) {
      // A start still waiting for the browser is dropped by the next switch, so only a start that got the
      // microphone says so.
      if (AU.src !== 'mic' && (await AU.startMic())) A.log('Microphone on for audio-reactive effects');
    } else if (a.music) {
      if (AU.src !== 'music') {
        AU.startElement(player);
        A.log('Analysing the music file for audio-reactive effects');
      }
    } else {
      // Also when nothing runs yet: a microphone the browser is still opening must not start after this.
      AU.stop();
    }
  } catch (e) {
    const refused = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError');
    const msg = refused ? 'the microphone permission was refused' : e && e.message ? e.message : String(e);
    A.log('ERROR audio: ' + msg);
    AU.stop();
    turnOff('Audio reactive could not start: ' + msg);
  }
}

function onLost(sentence) {
  A.log('WARN ' + sentence + ' Sound reaction is off; the show runs on.');
  turnOff(sentence + ' Sound reaction is off; the show runs on.');
}

// ---- Soundtrack ----
function fillMusic() {
  const sel = document.getElementById('musicSel');
  if (!sel) return;
  const files = (S.media || []).filter((m) => m.kind === 'audio');
  const want = opts().name || '';
  D.fill(sel, el('option', { value: '', text: '(no music)' }),
    files.map((m) => el('option', { value: m.name, text: m.name })));
  if (want && !files.some((m) => m.name === want)) sel.appendChild(el('option', { value: want, text: want }));
  sel.value = want;
}

export async function playMusic() {
  const name = opts().name;
  if (!name) { A.status('Add an mp3/wav in step 9 first.'); return false; }
  if (!player) return false;
  const url = '/media/' + encodeURIComponent(name);
  if (!player.src.endsWith(url)) player.src = url;
  player.volume = Math.max(0, Math.min(1, Number.isFinite(opts().volume) ? opts().volume : 0.7));
  try {
    await player.play();
    A.log('Music playing: ' + name);
    return true;
  } catch (e) {
    A.log('ERROR music: ' + (e && e.message ? e.message : e));
    return false;
  }
}

// The show pause holds the music too; resuming plays it on when it has a file and has not ended.
function onPaused(on) {
  if (!player) return;
  if (on) player.pause();
  else if (player.src && !player.ended && opts().name) player.play().catch(() => {});
}

// ---- Beat moment ----
function onBeat() {
  const a = opts(), dir = S.project.director || {};
  const now = Date.now();
  if (!a.beatMoment || !dir.enabled || (S.live.moment && S.live.moment.id)) return;
  if (!(AU.bands[0] > 0.9) || now - lastBeatMoment <= BEAT_MOMENT_GAP_MS) return;
  const m = director.pickMoment(dir, now, null, Math.random());
  if (!m) return;
  lastBeatMoment = now;
  moments.fireMoment(m.id);
}

function infoLine() {
  const line = document.getElementById('auInfo');
  if (!line) return;
  if (!AU.src) { line.textContent = ''; return; }
  const pc = (v) => Math.round(v * 100) + '%';
  line.textContent = 'Listening to ' + AU.src + ': bass ' + pc(AU.bands[0]) + ' mids ' + pc(AU.bands[1]) +
    ' treble ' + pc(AU.bands[2]) + (AU.bpm ? ', about ' + AU.bpm + ' BPM' : '');
}

// ---- Panel ----
function panel() {
  const a = opts();
  const opt = (id, label, on, fn) => D.check(label, on, fn, { id });
  const gain = D.slider('amount', { min: 0, max: 2, step: 0.05, value: Number.isFinite(a.gain) ? a.gain : 0.8,
    id: 'auGain' }, (v) => { opts().gain = v; A.changed('audio'); });
  const volume = D.slider('Volume', { min: 0, max: 1, step: 0.05, value: Number.isFinite(a.volume) ? a.volume : 0.7,
    id: 'auVolume' }, (v) => { opts().volume = v; if (player) player.volume = v; A.changed('audio'); });
  const sel = el('select', { id: 'musicSel' });
  sel.addEventListener('change', () => { opts().name = sel.value; A.changed('audio'); });
  return el('div', { id: 'soundBox' },
    el('div', { class: 'sub', text: 'Sound' }),
    opt('auReactive', 'Pulse brightness with sound (microphone)', a.reactive, (on) => {
      opts().reactive = on;
      if (on) opts().music = false;
      boxes();
      A.changed('audio');
      switchSound();
    }),
    opt('auMusic', 'React to the music file (no microphone needed)', a.music, (on) => {
      opts().music = on;
      if (on) opts().reactive = false;
      boxes();
      A.changed('audio');
      if (on && player && player.paused) playMusic();
      switchSound();
    }),
    gain,
    opt('auBeat', 'Punch brightness on every beat', a.beat, (on) => { opts().beat = on; A.changed('audio'); }),
    opt('auSpectrum', 'Spectrum across the house (bass left, mids center, treble right)', a.spectrum,
      (on) => { opts().spectrum = on; A.changed('audio'); }),
    opt('auBeatMoment', 'A big beat can trigger a Show Director moment', a.beatMoment,
      (on) => { opts().beatMoment = on; A.changed('audio'); }),
    el('div', { id: 'auInfo', class: 'info' }),
    el('div', { class: 'sub', text: 'Soundtrack' }),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Music' }), sel),
    volume,
    el('div', { class: 'btns small' },
      el('button', { id: 'musicPlay', text: 'Play music', on: { click: () => playMusic() } }),
      el('button', { id: 'musicStop', text: 'Stop', on: { click: () => { if (player) player.pause(); } } })));
}

// The microphone or the analysis must be switched on again in each run.
function offAtStart() {
  const a = opts();
  a.reactive = false;
  a.music = false;
  AU.stop();
  boxes();
}

export function wire(ctx) {
  player = typeof Audio === 'function' ? new Audio() : null;
  if (player) { player.loop = true; player.preload = 'auto'; }
  AU.onLost(onLost);
  AU.onBeat(onBeat);
  A.on('paused', onPaused);
  ctx.onReady(() => {
    panels.body('Reactive: motion, sound, music (new)').appendChild(panel());
    offAtStart();
    fillMusic();
    A.on('media', fillMusic);
    A.on('project', offAtStart);
    A.on('refresh', boxes);
    setInterval(infoLine, 300);
  });
}
