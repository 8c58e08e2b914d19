// control/show/motion-sense.js: the pure part of motion sensing: camera frames as grey values without their mean,
// the frame-to-frame detector that decides when a person moved, and what counts as the show's own light.
import { sceneAt } from '../../projection/frame.js';
import { inSchedule } from '../../projection/schedule.js';

export const W = 64, H = 48;
const N = W * H;
const HITS_NEEDED = 3;
const FLOOD_SHARE = 0.5;
const BEAT_FLASH_MS = 400;

// 64 x 48 RGBA pixels -> grey values with the frame's mean removed.
export function greyOf(rgba) {
  const g = new Float32Array(N);
  let sum = 0;
  for (let i = 0; i < N; i++) {
    const v = 0.3 * rgba[4 * i] + 0.59 * rgba[4 * i + 1] + 0.11 * rgba[4 * i + 2];
    g[i] = v;
    sum += v;
  }
  const mean = sum / N;
  for (let i = 0; i < N; i++) g[i] -= mean;
  return g;
}

// Compares each grey frame with the one before. step(grey, sens) -> {level, share, hit, fire, x, y, flood}.
export function detector() {
  let prev = null;
  let hits = 0;
  return {
    reset() { prev = null; hits = 0; },
    get hits() { return hits; },
    step(grey, sens) {
      const s = Number.isFinite(sens) ? Math.max(0.05, Math.min(1, sens)) : 0.5;
      const out = { level: 0, share: 0, hit: false, fire: false, x: 0.5, y: 0.5, flood: false };
      const before = prev;
      prev = grey;
      if (!before) return out;
      const thr = 30 - 22 * s;
      let count = 0, sx = 0, sy = 0;
      for (let i = 0; i < N; i++) {
        if (Math.abs(grey[i] - before[i]) > thr) {
          count++;
          sx += i % W;
          sy += (i - (i % W)) / W;
        }
      }
      out.share = count / N;
      out.level = Math.min(1, out.share / 0.08);
      if (count) { out.x = (sx / count + 0.5) / W; out.y = (sy / count + 0.5) / H; }
      if (out.share > FLOOD_SHARE) {
        out.flood = true;
        hits = 0;
        return out;
      }
      if (out.share > 0.012 - 0.008 * s) {
        out.hit = true;
        hits++;
        out.fire = hits >= HITS_NEEDED;
      } else hits = 0;
      return out;
    },
  };
}

// What the projector's light is doing now, as a text that changes whenever the show cuts, fades, blacks out,
// flashes or plays a moment; `busy` when a change is under way right now.
export function lightState(project, live, now, beatT) {
  const sel = sceneAt(project, live, now);
  const idf = live.identify && live.identify.until > now ? live.identify.id : '';
  const moment = live.moment ? live.moment.id + '@' + live.moment.t0 : '';
  const audio = project.audio || {};
  const sig = [sel && sel.a ? sel.index : -1, sel && sel.b ? 'x' : '', !!live.blackout, idf, moment,
    inSchedule(project, now)].join('|');
  const busy = !!(sel && sel.b) || !!moment || !!idf ||
    (!!audio.beat && beatT > 0 && now - beatT < BEAT_FLASH_MS);
  return { sig, busy };
}

export const numIn = (v, lo, hi, d) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) && String(v).trim() !== '' ? Math.max(lo, Math.min(hi, n)) : d;
};
