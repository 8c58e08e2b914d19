// web/projection/schedule.js: when the show runs: sunset, the nightly window of a project's schedule and the fade
// at its ends. Pure functions of the project and the clock, shared by both windows.
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fin = Number.isFinite;

// NOAA general solar position approximation. Returns {sunrise, sunset} in ms since the epoch for the calendar day
// of `date` (local), or null when the sun does not set (or rise) that day.
export function sunTimes(date, lat, lon) {
  const d = new Date(date);
  const y = d.getFullYear(), mo = d.getMonth(), da = d.getDate();
  const mid = Date.UTC(y, mo, da);
  const n = Math.round((mid - Date.UTC(y, 0, 1)) / 86400000) + 1;
  const g = 2 * Math.PI / 365 * (n - 1);
  const eq = 229.18 * (0.000075 + 0.001868 * Math.cos(g) - 0.032077 * Math.sin(g) - 0.014615 * Math.cos(2 * g)
    - 0.040849 * Math.sin(2 * g));
  const decl = 0.006918 - 0.399912 * Math.cos(g) + 0.070257 * Math.sin(g) - 0.006758 * Math.cos(2 * g)
    + 0.000907 * Math.sin(2 * g) - 0.002697 * Math.cos(3 * g) + 0.00148 * Math.sin(3 * g);
  const rad = Math.PI / 180, phi = lat * rad;
  const cosHa = Math.cos(90.833 * rad) / (Math.cos(phi) * Math.cos(decl)) - Math.tan(phi) * Math.tan(decl);
  if (!(cosHa >= -1 && cosHa <= 1)) return null;
  const ha = Math.acos(cosHa) / rad;
  // Longitude is positive east; the sun rises ha degrees before solar noon and sets ha degrees after it.
  const rise = 720 - 4 * (lon + ha) - eq, set = 720 - 4 * (lon - ha) - eq;
  return { sunrise: mid + rise * 60000, sunset: mid + set * 60000 };
}

export function hm(text, fallback) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(typeof text === 'string' ? text.trim() : '');
  if (m && +m[1] < 24 && +m[2] < 60) return [+m[1], +m[2]];
  return fallback;
}

// {start, end} in ms for the window that begins on the local calendar day of `date`.
export function scheduleWindow(schedule, date) {
  const s = schedule || {};
  const d = new Date(date);
  const y = d.getFullYear(), mo = d.getMonth(), da = d.getDate();
  let start;
  if (s.start === 'sunset') {
    const st = sunTimes(d, fin(s.lat) ? s.lat : 32.79, fin(s.lon) ? s.lon : -116.96);
    start = st ? st.sunset + (fin(s.offset) ? s.offset : 0) * 60000 : new Date(y, mo, da, 18, 0).getTime();
  } else {
    const [h, m] = hm(s.startTime, [18, 0]);
    start = new Date(y, mo, da, h, m).getTime();
  }
  const [eh, em] = hm(s.end, [23, 0]);
  let end = new Date(y, mo, da, eh, em).getTime();
  if (end <= start) end = new Date(y, mo, da + 1, eh, em).getTime();
  return { start, end };
}

function activeWindow(s, now) {
  const days = Array.isArray(s.days) ? s.days : [];
  const anyDay = days.some(Boolean);
  const d = new Date(now);
  for (const back of [0, 1]) {
    const day = new Date(d.getFullYear(), d.getMonth(), d.getDate() - back, 12);
    if (anyDay && !days[day.getDay()]) continue;
    const w = scheduleWindow(s, day);
    if (now >= w.start && now < w.end) return w;
  }
  return null;
}

export function inSchedule(project, now) {
  const s = project && project.schedule;
  if (!isObj(s) || !s.enabled) return true;
  return !!activeWindow(s, now);
}

export function scheduleFade(project, now) {
  const s = project && project.schedule;
  if (!isObj(s) || !s.enabled) return 1;
  const fm = s.fadeMin == null ? 10 : s.fadeMin;
  if (!(fm > 0)) return 1;
  const w = activeWindow(s, now);
  if (!w) return 1;
  const f = Math.min(fm * 60000, (w.end - w.start) / 2);
  const k = Math.min((now - w.start) / f, (w.end - now) / f, 1);
  return k * k * (3 - 2 * k);
}
