// Sound analysis on synthetic spectra: bands under the automatic gain, the level, beats and the tempo.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as AU from '../../web/control/show/audio.js';
import { loadPage } from './page.mjs';

const RATE = 48000, BINS = 512, TICK = 30;

// One spectrum: every bass bin at `bass`, mids at `mids`, treble at `treble` (byte magnitudes).
function spectrum(bass, mids, treble) {
  const b = new Uint8Array(BINS);
  const w = RATE / 2 / BINS;
  for (let i = 0; i < BINS; i++) {
    const hz = i * w;
    b[i] = hz < 200 ? bass : hz < 2000 ? mids : hz < 10000 ? treble : 0;
  }
  return b;
}

// Feeds `secs` seconds of a kick drum at `bpm` (each kick one 30 ms read of loud bass), read every 30 ms as the
// page does.
function play(bpm, secs) {
  const a = AU.analysis(RATE, BINS);
  const period = 60000 / bpm;
  const beats = [];
  let last;
  for (let t = 0; t <= secs * 1000; t += TICK) {
    const kick = (t % period) < TICK;
    last = a.step(spectrum(kick ? 200 : 10, 60, 30), t);
    if (last.beat) beats.push(t);
  }
  return { beats, bpm: last.bpm, kicks: Math.floor(secs * 1000 / period) + 1 };
}

test('band ranges follow the bin width', () => {
  // 46.875 Hz per bin: bass 1..4, mids 4..43, treble 43..213.
  assert.deepEqual(AU.analysis(RATE, BINS).ranges, [[1, 4], [4, 43], [43, 213]]);
  // A low sample rate caps the treble at the last bin.
  assert.deepEqual(AU.analysis(8000, 512).ranges[2], [256, 511]);
});

test('tempo of a kick drum', () => {
  const cases = [
    // bpm, expected tempo, share of kicks seen as beats
    [120, 120, 1],
    [200, 200, 1],      // 300 ms apart: every kick is a beat
    [240, 120, 0.5],    // 250 ms apart: inside the 280 ms rest, so every other kick
  ];
  for (const [bpm, want, share] of cases) {
    const r = play(bpm, 10);
    assert.ok(Math.abs(r.bpm - want) <= 4, `${bpm} BPM read as ${r.bpm}`);
    assert.ok(Math.abs(r.beats.length / r.kicks - share) < 0.1, `${bpm} BPM: ${r.beats.length} beats of ${r.kicks}`);
    for (let i = 1; i < r.beats.length; i++) assert.ok(r.beats[i] - r.beats[i - 1] > 280);
  }
});

test('no tempo before five beats, no beats in steady sound, level and bands under the gain', () => {
  const a = AU.analysis(RATE, BINS);
  let r;
  for (let t = 0; t < 3000; t += TICK) r = a.step(spectrum(120, 120, 120), t);
  assert.equal(r.bpm, 0);
  assert.deepEqual(r.bands, [1, 1, 1], 'a steady sound reaches full scale under the automatic gain');
  assert.equal(r.level, 1);
  const quiet = AU.analysis(RATE, BINS);
  const q = quiet.step(spectrum(3, 3, 3), 0);
  assert.equal(q.level, 0, 'below the noise floor the level is 0');
  assert.equal(q.beat, false);
  const short = play(120, 1.6);
  assert.equal(short.bpm, 0, 'four beats are not enough for a tempo');
});

// A Web Audio stand-in whose analyser hears a kick drum at 150 BPM (100 ms of loud bass every 400 ms), and a wait
// for a condition of the module.
class KickContext {
  constructor() { this.state = 'running'; this.sampleRate = RATE; this.destination = {}; }
  createAnalyser() {
    const read = (b) => b.set(spectrum(Date.now() % 400 < 100 ? 200 : 10, 60, 30));
    return { fftSize: 0, smoothingTimeConstant: 0, frequencyBinCount: BINS, getByteFrequencyData: read };
  }
  createMediaElementSource() { return { connect() {}, disconnect() {} }; }
}
async function until(what, test) {
  for (const end = Date.now() + 20000; !test();) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((ok) => setTimeout(ok, 5));
  }
}

test('the live module starts empty and stop resets it', async () => {
  for (const fn of [AU.startMic, AU.startElement, AU.stop, AU.onBeat, AU.onLost]) assert.equal(typeof fn, 'function');
  assert.deepEqual({ level: AU.level, bands: AU.bands, beatT: AU.beatT, beats: AU.beats, src: AU.src, bpm: AU.bpm },
    { level: 0, bands: [0, 0, 0], beatT: 0, beats: 0, src: null, bpm: 0 });
  // The music player analysed for a moment, so there is something to reset.
  globalThis.self = { AudioContext: KickContext, setInterval, clearInterval };
  AU.startElement({});
  await until('a tempo', () => AU.bpm > 0);
  assert.ok(AU.level > 0 && AU.beats >= 5);
  assert.equal(AU.src, 'music');
  AU.stop();
  assert.equal(AU.level, 0);
  assert.equal(AU.bpm, 0);
  assert.equal(AU.src, null);
  assert.deepEqual(AU.bands, [0, 0, 0]);
});

// A page whose microphone opens only when the test says so (a permission question, a slow device). Each analyser
// counts how often it is read, so an analysis left running shows up.
function slowMicPage() {
  const analysers = [];
  const asks = [];
  class Ctx {
    constructor() { this.state = 'running'; this.sampleRate = RATE; this.destination = {}; }
    createAnalyser() {
      const a = { fftSize: 0, smoothingTimeConstant: 0, frequencyBinCount: BINS, reads: 0, source: null,
        getByteFrequencyData(b) { a.reads++; b.set(spectrum(10, 60, 30)); } };
      analysers.push(a);
      return a;
    }
    createMediaStreamSource() { return { connect(a) { a.source = 'mic'; }, disconnect() {} }; }
    createMediaElementSource() { return { connect(a) { if (a && 'reads' in a) a.source = 'music'; }, disconnect() {} }; }
  }
  const getUserMedia = () => new Promise((ok, fail) => {
    const track = { readyState: 'live', onended: null, stop() { this.readyState = 'ended'; } };
    const stream = { getTracks: () => [track], getAudioTracks: () => [track] };
    asks.push({ track, open: () => ok(stream), refuse: () => fail(Object.assign(new Error('denied'), { name: 'NotAllowedError' })) });
  });
  // The page's timers, counted, and never keeping the test process alive.
  const timers = new Set();
  const env = {
    AudioContext: Ctx, navigator: { mediaDevices: { getUserMedia } },
    setInterval(fn, ms) { const id = setInterval(fn, ms); id.unref(); timers.add(id); return id; },
    clearInterval(id) { timers.delete(id); clearInterval(id); },
  };
  return { env, analysers, asks, timers };
}

test('a microphone that opens after the sound was switched off or over to the music is handed back unused', async () => {
  const cases = [
    // what the panel does while the browser still opens the microphone, how the browser answers, the source after
    { name: 'switched off', meanwhile: (AU) => AU.stop(), answer: 'open', src: null },
    { name: 'switched to the music', meanwhile: (AU) => AU.startElement({}), answer: 'open', src: 'music' },
    { name: 'switched off, then the browser refuses', meanwhile: (AU) => AU.stop(), answer: 'refuse', src: null },
  ];
  for (const c of cases) {
    const page = slowMicPage();
    const [AU] = await loadPage(page.env, 'control/show/audio.js');
    const started = AU.startMic();
    await until('the microphone request', () => page.asks.length === 1);
    c.meanwhile(AU);
    page.asks[0][c.answer]();
    assert.equal(await started, false, c.name + ': the late start must say it did not start');
    assert.equal(page.asks[0].track.readyState, c.answer === 'open' ? 'ended' : 'live', c.name + ': microphone track');
    assert.equal(AU.src, c.src, c.name);
    // Whatever runs now is read, and nothing reads the microphone.
    const music = page.analysers.find((a) => a.source === 'music');
    if (music) await until('the music analysis', () => music.reads >= 5);
    assert.deepEqual(page.analysers.filter((a) => a.source === 'mic').map((a) => a.reads), [], c.name);
    assert.equal(page.timers.size, c.src ? 1 : 0, c.name + ': analysis timers running');
    AU.stop();
    assert.equal(page.timers.size, 0, c.name + ': a timer nothing can clear');
  }
});

test('a microphone start that is not overtaken analyses the microphone', async () => {
  const page = slowMicPage();
  const [AU] = await loadPage(page.env, 'control/show/audio.js');
  const started = AU.startMic();
  await until('the microphone request', () => page.asks.length === 1);
  page.asks[0].open();
  assert.equal(await started, true);
  assert.equal(AU.src, 'mic');
  const mic = page.analysers.find((a) => a.source === 'mic');
  await until('the microphone analysis', () => mic.reads >= 3);
  AU.stop();
  assert.equal(page.asks[0].track.readyState, 'ended');
  const after = mic.reads;
  // A music analysis started after the stop is the only one that runs.
  AU.startElement({});
  const music = page.analysers.find((a) => a.source === 'music');
  await until('the music analysis', () => music.reads >= 5);
  assert.equal(mic.reads, after, 'the stopped microphone analysis ran on');
  AU.stop();
});
