// control/show/moments.js: the Show Director panel, its once-a-second timer and fireMoment.
//
// What a moment draws is the Show Director's (projection/director.js); this file only decides when one plays and
// puts it in the live state.
import * as when from '../../projection/schedule.js';
import * as DIR from '../../projection/director.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as panels from '../core/panels.js';
import * as commands from '../core/commands.js';

const S = A.state;
const { el } = D;
const TITLE = 'Show Director: house-wide moments (new)';

export const timer = { next: null, last: null };
// Moments played this session.
export let played = 0;

const settings = () => S.project.director || (S.project.director = DIR.defaults());
const info = (text) => { const e = document.getElementById('dirInfo'); if (e) e.textContent = text; };

export function fireMoment(id) {
  if (!Object.hasOwn(DIR.BY_ID, id)) return false;
  const m = DIR.BY_ID[id];
  const n = S.project.surfaces.filter((s) => s && s.visible !== false).length;
  const secs = DIR.durationOf(id, n);
  S.live.moment = { id, t0: Date.now(), seed: Math.floor(Math.random() * 1000000) };
  timer.last = id;
  played++;
  A.publishLive();
  A.emit('live');
  A.log('Show Director: ' + m.name + ' (' + Math.round(secs) + 's)');
  info('Playing: ' + m.name);
  return true;
}

// A random moment from the pick list (none: the sentence the remote and the palette show).
export function fireRandom() {
  const m = DIR.pickMoment(settings(), Date.now(), timer.last, Math.random());
  if (!m) { A.status('No moments enabled for this theme.'); return false; }
  return fireMoment(m.id);
}

export function tick() {
  const now = Date.now();
  const live = S.live;
  const r = DIR.tick(timer, {
    settings: settings(), now, moment: live.moment, surfaceCount: S.project.surfaces.length,
    blocked: !!live.blackout || !when.inSchedule(S.project, now) || (live.scareUntil > now && live.scareIndex != null),
  });
  if (!r) return;
  if (r.end) {
    live.moment = null;
    A.publishLive();
    A.emit('live');
    info('');
  } else if (r.fire) fireMoment(r.fire.id);
}

// ---- Panel ----
const gapIn = (v, d) => {
  const n = Number(v);
  return String(v).trim() !== '' && Number.isFinite(n) ? Math.min(3600, Math.max(10, n)) : d;
};

function panel() {
  const d = settings();
  const box = el('div', { id: 'dirBox' });
  const enable = el('input', { type: 'checkbox', id: 'dirEnabled' });
  enable.checked = !!d.enabled;
  enable.addEventListener('change', () => { settings().enabled = enable.checked; A.changed('director'); });
  const num = (id, v) => el('input', { type: 'number', id, min: 10, max: 3600, class: 'num', value: String(v) });
  const min = num('dirMin', gapIn(d.minGap, 90)), max = num('dirMax', gapIn(d.maxGap, 240));
  min.addEventListener('change', () => { settings().minGap = gapIn(min.value, 90); min.value = String(settings().minGap); A.changed('director'); });
  max.addEventListener('change', () => { settings().maxGap = gapIn(max.value, 240); max.value = String(settings().maxGap); A.changed('director'); });
  const theme = D.select([{ value: 'auto', label: 'Automatic (by date)' }, { value: 'Halloween', label: 'Halloween' },
    { value: 'Christmas', label: 'Christmas' }, { value: 'Both', label: 'Both' }], d.theme || 'auto',
  (v) => { settings().theme = v; A.changed('director'); rows(); }, { id: 'dirTheme' });
  D.append(box, [
    el('label', { class: 'check' }, enable, ' Play a random moment every ', min, ' to ', max, ' seconds'),
    el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'Theme' }), theme),
    el('div', { id: 'dirThemeNote', class: 'info' }),
    el('div', { id: 'dirRows', class: 'list' }),
    el('div', { id: 'dirInfo', class: 'info' }),
  ]);
  return box;
}

// Why some moments are greyed out: only the active theme's moments play by themselves.
function themeNote(d, active) {
  if (active === 'Both') return '';
  const other = active === 'Halloween' ? 'Christmas' : 'Halloween';
  const auto = !(d.theme === 'Halloween' || d.theme === 'Christmas');
  return (auto ? 'Automatic picks ' + active + ' now (Christmas from November to January, Halloween the rest of ' +
    'the year), so only ' : 'Only ') + 'the ' + active + ' moments play by themselves; the greyed ' + other +
    ' ones play when you pick ' + other + ' or Both above. Play now works for all.';
}

function rows() {
  const list = document.getElementById('dirRows');
  if (!list) return;
  const d = settings();
  const active = DIR.activeTheme(d, Date.now());
  const off = Array.isArray(d.off) ? d.off : (d.off = []);
  const note = document.getElementById('dirThemeNote');
  if (note) note.textContent = themeNote(d, active);
  D.fill(list, DIR.MOMENTS.map((m) => {
    const on = el('input', { type: 'checkbox', class: 'dirOn' });
    on.checked = !off.includes(m.id);
    on.addEventListener('change', () => {
      const cur = settings();
      cur.off = (Array.isArray(cur.off) ? cur.off : []).filter((x) => x !== m.id);
      if (!on.checked) cur.off.push(m.id);
      A.changed('director');
    });
    const row = el('div', { class: 'dirrow', dataset: { id: m.id } }, on, ' ',
      el('span', { class: 'dirname', text: m.name }), ' ', el('span', { class: 'dirtheme', text: '(' + m.theme + ')' }),
      el('button', { class: 'dirPlay', text: 'Play now', on: { click: () => fireMoment(m.id) } }));
    if (active !== 'Both' && m.theme !== active) {
      row.style.opacity = '0.4';
      row.title = 'A ' + m.theme + ' moment: it plays by itself only when the theme is ' + m.theme + ' or Both';
    }
    return row;
  }));
}

function refresh() {
  const d = settings();
  const e = document.getElementById('dirEnabled');
  if (!e) return;
  e.checked = !!d.enabled;
  D.$('dirMin').value = String(gapIn(d.minGap, 90));
  D.$('dirMax').value = String(gapIn(d.maxGap, 240));
  D.$('dirTheme').value = d.theme || 'auto';
  rows();
}

export function wire(ctx) {
  commands.add(DIR.MOMENTS.map((m) => ({ name: 'Play moment: ' + m.name, run: () => fireMoment(m.id) })));
  ctx.onReady(() => {
    panels.body(TITLE).appendChild(panel());
    rows();
    A.on('project', refresh);
    A.on('refresh', refresh);
    setInterval(tick, 1000);
  });
}
