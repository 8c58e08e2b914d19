// control/show/schedule.js: the "Schedule: when the show runs" panel and its info line.
//
// The gate itself (dark outside the window, fading in and out) is computed by the project model in both windows;
// this panel edits `schedule` and says what today looks like.
import * as when from '../../projection/schedule.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as panels from '../core/panels.js';

const S = A.state;
const { el } = D;
const TITLE = 'Schedule: when the show runs (new)';
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

const sched = () => S.project.schedule || (S.project.schedule = {});
const hm = (ms) => new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
const numOr = (v, d) => { const n = Number(v); return String(v).trim() !== '' && Number.isFinite(n) ? n : d; };

const dayName = (ms) => new Date(ms).toLocaleDateString([], { weekday: 'long' });

// Whether the show runs on the calendar day of `date` (no day ticked means every day).
function showDay(s, date) {
  const days = Array.isArray(s.days) ? s.days : [];
  return !days.some(Boolean) || !!days[date.getDay()];
}

// Today's window as the panel words it: the one running now (it may have begun yesterday evening), else today's
// when today is a show day, else null with the next show day's window in `next`.
function today(now) {
  const s = sched(), d = new Date(now);
  const at = (back) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + back, 12);
  const shown = (w) => ({ start: hm(w.start), end: hm(w.end), running: when.inSchedule(S.project, now) });
  const yesterday = at(-1);
  if (showDay(s, yesterday)) {
    const w = when.scheduleWindow(s, yesterday);
    if (now >= w.start && now < w.end) return shown(w);
  }
  if (showDay(s, d)) return shown(when.scheduleWindow(s, d));
  for (let ahead = 1; ahead <= 7; ahead++) {
    const day = at(ahead);
    if (!showDay(s, day)) continue;
    const w = when.scheduleWindow(s, day);
    return { next: { day: dayName(w.start), start: hm(w.start), end: hm(w.end) } };
  }
  return { next: null };
}

export function infoText(now) {
  if (!sched().enabled) return 'Schedule off: the show runs whenever the projector window is open.';
  const t = today(now);
  if (t.next !== undefined) {
    return 'Not a show day today.' + (t.next ? ' Next: ' + t.next.day + ' ' + t.next.start + ' to ' + t.next.end + '.' : '');
  }
  return 'Today: ' + t.start + ' to ' + t.end + '. ' + (t.running ? 'Running now.' : 'Dark right now.');
}

// The schedule as the health report words it.
export function healthText(now) {
  if (!sched().enabled) return 'always on';
  const t = today(now);
  if (t.next !== undefined) return 'not a show day' + (t.next ? ', next ' + t.next.day + ' ' + t.next.start : '') + ' (dark now)';
  return t.start + ' to ' + t.end + ' (' + (t.running ? 'running' : 'dark now') + ')';
}

export function info() {
  const e = document.getElementById('schedInfo');
  if (e) e.textContent = infoText(Date.now());
}

function edit(fn) {
  fn(sched());
  A.changed('schedule');
  info();
}

function field(id, type, value, onChange, extra) {
  const input = el('input', Object.assign({ type, id, class: type === 'number' ? 'num' : '' }, extra || {}));
  input.value = String(value);
  input.addEventListener('change', () => onChange(input));
  return input;
}

function panel() {
  const s = sched();
  const days = Array.isArray(s.days) ? s.days : [];
  const dayBoxes = DAYS.map((name, i) => D.check(name, !!days[i], (on) => edit((x) => {
    const d = Array.isArray(x.days) && x.days.length === 7 ? x.days : [false, false, false, false, false, false, false];
    d[i] = on;
    x.days = d;
  }), { className: 'schedDay' }));
  const startSel = D.select([{ value: 'sunset', label: 'Start at sunset' }, { value: 'time', label: 'Start at a time' }],
    s.start === 'time' ? 'time' : 'sunset', (v) => edit((x) => { x.start = v; }), { id: 'schedStart' });
  const offset = field('schedOffset', 'number', numOr(s.offset, 0), (i) => edit((x) => {
    x.offset = numOr(i.value, 0); i.value = String(x.offset);
  }), { min: -120, max: 240 });
  const startTime = field('schedStartTime', 'time', s.startTime || '18:00', (i) => edit((x) => { x.startTime = i.value; }));
  const end = field('schedEnd', 'time', s.end || '23:00', (i) => edit((x) => { x.end = i.value; }));
  const fade = field('schedFade', 'number', s.fadeMin == null ? 10 : numOr(s.fadeMin, 0), (i) => edit((x) => {
    x.fadeMin = Math.max(0, numOr(i.value, 0)); i.value = String(x.fadeMin);
  }), { min: 0 });
  const lat = field('schedLat', 'number', numOr(s.lat, 32.79), (i) => edit((x) => {
    x.lat = Math.max(-90, Math.min(90, numOr(i.value, 32.79))); i.value = String(x.lat);
  }), { step: 0.01 });
  const lon = field('schedLon', 'number', numOr(s.lon, -116.96), (i) => edit((x) => {
    x.lon = Math.max(-180, Math.min(180, numOr(i.value, -116.96))); i.value = String(x.lon);
  }), { step: 0.01 });
  return el('div', { id: 'schedBox' },
    D.check('Only run at these times (screen is dark otherwise)', !!s.enabled, (on) => edit((x) => { x.enabled = on; }),
      { id: 'schedOn' }),
    el('div', { class: 'chips' }, dayBoxes, el('span', { class: 'hint', text: '(none ticked = every day)' })),
    el('label', { class: 'row' }, startSel, ' +min ', offset, ' ', startTime),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'End' }), end),
    el('label', { class: 'row' }, 'Fade in and out over ', fade, ' minutes (0 = hard on/off)'),
    el('label', { class: 'row' }, 'Lat ', lat, ' Lon ', lon),
    el('div', { id: 'schedInfo', class: 'info' }));
}

function refresh() {
  const box = document.getElementById('schedBox');
  if (!box) return;
  box.replaceWith(panel());
  info();
}

export function wire(ctx) {
  ctx.onReady(() => {
    const body = panels.body(TITLE);
    body.insertBefore(panel(), body.firstChild);
    info();
    A.on('project', refresh);
    A.on('refresh', refresh);
    setInterval(info, 30000);
  });
}
