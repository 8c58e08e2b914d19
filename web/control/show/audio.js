// control/show/audio.js: sound analysis of the microphone or of the music player.
//
// Every 30 ms the analyser's spectrum becomes three bands (bass, mids, treble, each 0..1 under an automatic gain),
// a sound level, beats (a bass kick well above its running average) and, from the beats of the last 8 s, a tempo.
// State read by the rest of the page: level, bands, beatT, beats, src ("mic", "music" or null) and bpm; onBeat(fn)
// adds a function called on every beat. `analysis` is the pure part, used alone by the tests.

const FFT_SIZE = 1024;
const SMOOTHING = 0.6;
const TICK_MS = 30;
const BAND_HZ = [[40, 200], [200, 2000], [2000, 10000]];
const BEAT_MIN_GAP_MS = 280;
const BEAT_KEEP_MS = 8000;

// The spectrum analysis: analysis(sampleRate, bins).step(bytes, now) -> {level, bands, beat, bpm, raw}.
export function analysis(sampleRate, bins) {
  const width = sampleRate / 2 / bins;
  const ranges = BAND_HZ.map(([lo, hi]) => [Math.min(bins - 1, Math.max(1, Math.round(lo / width))),
    Math.min(bins - 1, Math.max(2, Math.round(hi / width)))]);
  const peak = [30, 30, 30];
  let avgBass = 20;
  let lastBeat = -Infinity;
  let times = [];
  let bpm = 0;

  function step(bytes, now) {
    const raw = ranges.map(([a, b]) => {
      let sum = 0;
      for (let i = a; i <= b; i++) sum += bytes[i] || 0;
      return sum / (b - a + 1);
    });
    const bands = raw.map((r, i) => {
      peak[i] = Math.max(0.997 * peak[i], r, 20);
      return Math.min(1, r / peak[i]);
    });
    const level = raw[0] + raw[1] + raw[2] > 12 ? Math.min(1, 0.5 * bands[0] + 0.3 * bands[1] + 0.2 * bands[2]) : 0;
    const beat = raw[0] > 45 && raw[0] > 1.35 * avgBass && now - lastBeat > BEAT_MIN_GAP_MS;
    avgBass = 0.93 * avgBass + 0.07 * raw[0];
    if (beat) {
      lastBeat = now;
      times.push(now);
      times = times.filter((t) => now - t <= BEAT_KEEP_MS);
      if (times.length > 4) {
        const gaps = [];
        for (let i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
        gaps.sort((a, b) => a - b);
        bpm = Math.round(60000 / gaps[Math.floor(gaps.length / 2)]);
      }
    }
    return { level, bands, beat, bpm, raw };
  }
  return { step, ranges };
}

// ---- The live module -------------------------------------------------------------------------------------------

export let level = 0;
export let bands = [0, 0, 0];
export let beatT = 0;
export let beats = 0;
export let src = null;
export let bpm = 0;
const listeners = [];
// Called with a sentence when the running source stops by itself (the microphone unplugged or its permission
// withdrawn); the control window shows it in the status line.
let onlost = null;

export function onBeat(fn) { listeners.push(fn); }
export function onLost(fn) { onlost = typeof fn === 'function' ? fn : null; }

let ctx = null;          // the one audio context of the page
let node = null;         // the analyser being read
let timer = 0;
let micStream = null;
let micSource = null;
let element = null;      // the one music element ever connected, and its source node
let elementSource = null;
let run = null;          // the analysis state of the current source
// Counts stops: a microphone start that was still waiting for the browser when the sound was switched off (or
// switched to the music) finds a newer count and hands its stream back unused instead of starting.
let generation = 0;

function context() {
  if (!ctx) {
    const AC = self.AudioContext || self.webkitAudioContext;
    if (!AC) throw new Error('this browser has no Web Audio');
    ctx = new AC();
  }
  if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  return ctx;
}

function newAnalyser() {
  const a = context().createAnalyser();
  a.fftSize = FFT_SIZE;
  a.smoothingTimeConstant = SMOOTHING;
  return a;
}

function read() {
  if (!node || !run) return;
  const bytes = new Uint8Array(node.frequencyBinCount);
  node.getByteFrequencyData(bytes);
  const now = Date.now();
  const r = run.step(bytes, now);
  level = r.level;
  bands = r.bands;
  bpm = r.bpm;
  if (!r.beat) return;
  beatT = now;
  beats++;
  for (const fn of listeners.slice()) {
    try { fn(now); } catch (e) { /* a listener's failure must not stop the analysis */ }
  }
}

function begin(analyser, source) {
  self.clearInterval(timer);
  node = analyser;
  run = analysis(context().sampleRate, analyser.frequencyBinCount);
  src = source;
  timer = self.setInterval(read, TICK_MS);
}

export function stop() {
  generation++;
  self.clearInterval(timer);
  timer = 0;
  if (micSource) { try { micSource.disconnect(); } catch (e) { /* already gone */ } }
  micSource = null;
  if (micStream) for (const t of micStream.getTracks()) { t.onended = null; t.stop(); }
  micStream = null;
  if (elementSource && node) { try { elementSource.disconnect(node); } catch (e) { /* not connected */ } }
  node = null;
  run = null;
  level = 0;
  bands = [0, 0, 0];
  bpm = 0;
  src = null;
}

// Answers true once the microphone is analysed, false when the sound was switched off or over to something
// else while the browser was still opening it (that stream is stopped at once).
export async function startMic() {
  stop();
  const mine = generation;
  const md = self.navigator && self.navigator.mediaDevices;
  if (!md || !md.getUserMedia) throw new Error('this browser cannot open a microphone here');
  let stream;
  try {
    stream = await md.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false,
      autoGainControl: false } });
  } catch (e) {
    // A refusal of a start that was given up meanwhile is nobody's concern any more.
    if (mine !== generation) return false;
    throw e;
  }
  if (mine !== generation) {
    for (const t of stream.getTracks()) t.stop();
    return false;
  }
  micStream = stream;
  micSource = context().createMediaStreamSource(stream);
  const a = newAnalyser();
  micSource.connect(a);
  for (const t of stream.getAudioTracks()) {
    t.onended = () => {
      if (micStream !== stream) return;
      stop();
      if (onlost) onlost('The microphone stopped (unplugged or its permission withdrawn).');
    };
  }
  begin(a, 'mic');
  return true;
}

export function startElement(el) {
  stop();
  if (element && element !== el) throw new Error('only one music player supported');
  const c = context();
  if (!elementSource) {
    elementSource = c.createMediaElementSource(el);
    element = el;
    elementSource.connect(c.destination);
  }
  const a = newAnalyser();
  elementSource.connect(a);
  begin(a, 'music');
}
