// Local times below are those of the default show location (San Diego); pin the zone so the run does not depend
// on the machine's settings.
process.env.TZ = 'America/Los_Angeles';
import test from 'node:test';
import assert from 'node:assert/strict';

import * as P from '../../web/projection/project.js';
import * as SCH from '../../web/projection/schedule.js';
import { loadPage } from './page.mjs';

const at = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi || 0).getTime();
const hhmm = (ms) => { const d = new Date(ms); return d.getHours() * 60 + d.getMinutes() + d.getSeconds() / 60; };
function withSchedule(s) {
  const p = P.newProject('t');
  Object.assign(p.schedule, { enabled: true }, s);
  return p;
}

test('sunTimes follows the almanac and reports polar days', () => {
  // Published times for San Diego (32.72 N, 117.16 W), in minutes after local midnight, within 4 minutes.
  const cases = [
    [at(2024, 6, 21, 12), 5 * 60 + 41, 20 * 60 + 0],
    [at(2024, 12, 21, 12), 6 * 60 + 47, 16 * 60 + 46],
    [at(2024, 10, 31, 12), 7 * 60 + 5, 17 * 60 + 59],
  ];
  for (const [day, rise, set] of cases) {
    const st = SCH.sunTimes(new Date(day), 32.72, -117.16);
    assert.ok(Math.abs(hhmm(st.sunrise) - rise) < 4, `sunrise ${hhmm(st.sunrise)} vs ${rise}`);
    assert.ok(Math.abs(hhmm(st.sunset) - set) < 4, `sunset ${hhmm(st.sunset)} vs ${set}`);
  }
  assert.equal(SCH.sunTimes(new Date(at(2024, 6, 21, 12)), 78.2, 15.6), null, 'midnight sun');
  assert.equal(SCH.sunTimes(new Date(at(2024, 12, 21, 12)), 78.2, 15.6), null, 'polar night');
});

test('scheduleWindow: fixed times, windows past midnight, sunset with offset, no sunset', () => {
  const day = new Date(at(2024, 10, 31, 9));
  let w = SCH.scheduleWindow({ start: 'time', startTime: '18:30', end: '23:00' }, day);
  assert.deepEqual([w.start, w.end], [at(2024, 10, 31, 18, 30), at(2024, 10, 31, 23)]);
  w = SCH.scheduleWindow({ start: 'time', startTime: '22:00', end: '02:00' }, day);
  assert.deepEqual([w.start, w.end], [at(2024, 10, 31, 22), at(2024, 11, 1, 2)]);
  w = SCH.scheduleWindow({ start: 'time', startTime: '20:00', end: '20:00' }, day);
  assert.equal(w.end - w.start, 24 * 3600e3, 'an end equal to the start means the next day');
  const sched = { start: 'sunset', offset: 30, end: '23:00', lat: 32.79, lon: -116.96 };
  w = SCH.scheduleWindow(sched, day);
  assert.equal(w.start, SCH.sunTimes(day, 32.79, -116.96).sunset + 30 * 60000);
  assert.equal(w.end, at(2024, 10, 31, 23));
  const midsummer = new Date(at(2024, 6, 21, 9));
  w = SCH.scheduleWindow(Object.assign({}, sched, { lat: 78.2 }), midsummer);
  assert.equal(w.start, at(2024, 6, 21, 18), 'no sunset: 18:00 local');
});

test('inSchedule across midnight, with ticked and unticked days', () => {
  // 2024-11-01 is a Friday (day 5), 2024-11-02 a Saturday (day 6).
  const fridayOnly = [false, false, false, false, false, true, false];
  const p = withSchedule({ start: 'time', startTime: '22:00', end: '02:00', days: fridayOnly });
  const cases = [
    [at(2024, 11, 1, 21, 59), false],
    [at(2024, 11, 1, 22, 0), true], // the start is inside
    [at(2024, 11, 2, 1, 0), true], // Saturday is not ticked, but Friday's window runs on
    [at(2024, 11, 2, 2, 0), false], // the end is outside
    [at(2024, 11, 2, 23, 0), false], // Saturday's own window does not run
    [at(2024, 11, 8, 23, 0), true], // next Friday
    [at(2024, 11, 4, 1, 0), false], // Monday after an unticked Sunday
  ];
  for (const [now, want] of cases) assert.equal(SCH.inSchedule(p, now), want, new Date(now).toString());
  p.schedule.days = [false, false, false, false, false, false, false];
  assert.equal(SCH.inSchedule(p, at(2024, 11, 4, 1, 0)), true, 'no day ticked means every day');
  p.schedule.enabled = false;
  assert.equal(SCH.inSchedule(p, at(2024, 11, 4, 12, 0)), true, 'schedule off');
  // A sunset start in the far north on a day without sunset still runs from 18:00.
  const north = withSchedule({ start: 'sunset', lat: 78.2, lon: 15.6, end: '23:00' });
  assert.equal(SCH.inSchedule(north, at(2024, 6, 21, 18, 30)), true);
  assert.equal(SCH.inSchedule(north, at(2024, 6, 21, 17, 30)), false);
});

test('scheduleFade ramps in and out with a smoothstep', () => {
  const p = withSchedule({ start: 'time', startTime: '18:00', end: '23:00', fadeMin: 10 });
  const cases = [
    [at(2024, 11, 1, 18, 0), 0],
    [at(2024, 11, 1, 18, 5), 0.5],
    [at(2024, 11, 1, 18, 2), 0.2 * 0.2 * (3 - 0.4)],
    [at(2024, 11, 1, 20, 0), 1],
    [at(2024, 11, 1, 22, 55), 0.5],
    [at(2024, 11, 1, 23, 30), 1], // outside every window
  ];
  for (const [now, want] of cases) assert.ok(Math.abs(SCH.scheduleFade(p, now) - want) < 1e-9, `${new Date(now)}`);
  // A window shorter than two fades fades over half of it.
  const short = withSchedule({ start: 'time', startTime: '18:00', end: '18:20', fadeMin: 30 });
  assert.ok(Math.abs(SCH.scheduleFade(short, at(2024, 11, 1, 18, 5)) - 0.5) < 1e-9);
  assert.ok(Math.abs(SCH.scheduleFade(short, at(2024, 11, 1, 18, 10)) - 1) < 1e-9);
  p.schedule.fadeMin = 0;
  assert.equal(SCH.scheduleFade(p, at(2024, 11, 1, 18, 0)), 1, 'a hard cut');
  delete p.schedule.fadeMin;
  assert.ok(Math.abs(SCH.scheduleFade(p, at(2024, 11, 1, 18, 5)) - 0.5) < 1e-9, 'absent means 10 minutes');
});

test('the panel line names today only on a show day, and the next show day otherwise', async () => {
  const [panel, A] = await loadPage({ console }, 'control/show/schedule.js', 'control/core/app.js');
  const hm = (h, m) => new Date(2026, 9, 31, h, m).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  const window = hm(18, 0) + ' to ' + hm(1, 0);
  // 2026-10-31 is a Saturday; only Saturdays are ticked, 18:00 to 01:00.
  A.state.project.schedule = { enabled: true, days: [false, false, false, false, false, false, true], start: 'time',
    startTime: '18:00', end: '01:00', fadeMin: 0 };
  const cases = [
    ['Friday noon', at(2026, 10, 30, 12), 'Not a show day today. Next: Saturday ' + window + '.', 'not a show day, next Saturday ' + hm(18, 0) + ' (dark now)'],
    ['Friday evening', at(2026, 10, 30, 19), 'Not a show day today. Next: Saturday ' + window + '.', 'not a show day, next Saturday ' + hm(18, 0) + ' (dark now)'],
    ['Saturday noon', at(2026, 10, 31, 12), 'Today: ' + window + '. Dark right now.', window + ' (dark now)'],
    ['Saturday evening', at(2026, 10, 31, 19), 'Today: ' + window + '. Running now.', window + ' (running)'],
    ['Sunday 00:30, inside Saturday\'s window', at(2026, 11, 1, 0, 30), 'Today: ' + window + '. Running now.', window + ' (running)'],
    ['Sunday noon', at(2026, 11, 1, 12), 'Not a show day today. Next: Saturday ' + window + '.', 'not a show day, next Saturday ' + hm(18, 0) + ' (dark now)'],
  ];
  for (const [name, now, line, health] of cases) {
    assert.equal(panel.infoText(now), line, name);
    assert.equal(panel.healthText(now), health, name);
  }
  // No day ticked means every day.
  A.state.project.schedule.days = [false, false, false, false, false, false, false];
  assert.equal(panel.infoText(at(2026, 10, 30, 19)), 'Today: ' + window + '. Running now.');
});
