// A walk through every tab and panel of the control window at the two window sizes people use most, with the
// side bar's fields filled with their longest content. It fails when anything is wider than its panel or the side
// bar, when a field or a list cuts its text while it could have had more room, or when the drawing hint moves the
// preview. Screenshots of every tab, scrolled from top to bottom, go to test-results/layout-walk/ to look at.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig.js');
const F = require('./files.js');
const C = require('./control.js');

const SIZES = [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }];
const TABS = ['Start', 'Line up', 'Objects', 'Show', 'Settings', 'All'];
const SHOTS = path.join(rig.RESULTS, 'layout-walk');

// Two displays, one with the longest description the display list makes.
const DISPLAYS = [{ index: 0, x: 0, y: 0, w: 1920, h: 1080, primary: true },
  { index: 1, x: 1920, y: 0, w: 3840, h: 2160, primary: false }];

// The checked places: what the walk puts in first, so each is measured with its longest content.
// [place, how it is filled]; `fields` are typed into (never sent: the project does not change).
const PLACES = [
  ['display list', { click: '#dispRefresh', wait: () => document.querySelectorAll('#dispSel option').length === 2 }],
  ['"What should I fix?" findings', { click: '#fixCheck', wait: () => document.querySelectorAll('#fixList .fixrow').length > 0 }],
  ['AI model list', { wait: () => document.querySelectorAll('#modelRows > *').length > 0 }],
  ['phone link addresses and QR codes', { click: '#phoneGo',
    wait: () => [...document.querySelectorAll('#phoneLinks img')].filter((i) => i.complete && i.naturalWidth).length === 2 }],
  ['surface properties', { run: () => Glimmerkin.app.select(Glimmerkin.app.proj().surfaces[0].id),
    wait: () => document.querySelectorAll('#props select, #props input').length > 0 }],
  ['schedule fields', { fields: { '#schedOffset': '-120', '#schedStartTime': '23:59', '#schedEnd': '23:59', '#schedFade': '120',
    '#schedLat': '-89.99', '#schedLon': '-179.99' } }],
  ['Show Director gaps', { fields: { '#dirMin': '3600', '#dirMax': '3600' } }],
  ['scene lengths', { fields: { '#sceneList .scdur': '600' } }],
  ['scene builder count', { fields: { '#aiCount': '6' } }],
];

// Every number field with a range also gets its longest end (by text length) typed in.
function fillLongest(fields) {
  const out = [];
  for (const [sel, v] of Object.entries(fields)) {
    const got = [...document.querySelectorAll(sel)];
    if (!got.length) out.push(sel + ' is not on the page');
    for (const e of got) e.value = v;
  }
  for (const e of document.querySelectorAll('#side input[type=number]')) {
    const ends = [e.min, e.max].filter((x) => x !== '');
    const longest = ends.sort((a, b) => b.length - a.length)[0];
    if (longest && longest.length > String(e.value).length) e.value = longest;
  }
  return out;
}

// Runs in the page: everything in the side bar that does not fit, as sentences.
function measure() {
  const side = document.getElementById('side');
  const problems = [];
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const where = (e) => {
    const p = e.closest('section.panel');
    const h = p && p.querySelector(':scope > h2');
    return h ? h.textContent.trim() : e.closest('.card-row, .start-card') ? 'start card' : 'side bar';
  };
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\s+/).join('.') : '') +
    ' "' + (e.value || e.textContent || e.placeholder || '').trim().slice(0, 40) + '"';
  const say = (e, what) => problems.push(where(e) + ': ' + name(e) + ' ' + what);
  const ctx = document.createElement('canvas').getContext('2d');
  const textWidth = (e, text) => {
    const cs = getComputedStyle(e);
    ctx.font = cs.fontStyle + ' ' + cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
    return ctx.measureText(text).width;
  };
  // A field may cut its text only when it already has the whole width its row can give.
  const hasAllRoom = (e) => {
    const p = e.parentElement;
    const cs = getComputedStyle(p);
    const inner = p.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    return e.getBoundingClientRect().width >= inner - 1;
  };

  if (side.scrollWidth > side.clientWidth) problems.push('side bar: scrolls sideways (' + side.scrollWidth + ' px in ' + side.clientWidth + ')');
  const sideBox = side.getBoundingClientRect();
  const sideRight = sideBox.left + side.clientWidth;
  for (const e of side.querySelectorAll('*')) {
    if (!shown(e) || e.closest('.panel.closed > .pbody')) continue;
    const r = e.getBoundingClientRect();
    if (!r.width) continue;
    const box = e.closest('section.panel') || e.closest('.card-row') || side;
    const b = box === side ? { left: sideBox.left, right: sideRight } : box.getBoundingClientRect();
    if (r.right > b.right + 0.5 || r.left < b.left - 0.5) {
      say(e, 'reaches ' + Math.round(Math.max(r.right - b.right, b.left - r.left)) + ' px past its ' + (box === side ? 'side bar' : 'panel'));
      continue;
    }
    const tag = e.tagName;
    if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') continue;
    // Wider content than its box: cut off, or a sideways scroll bar.
    if (e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).display !== 'inline') {
      say(e, 'holds ' + e.scrollWidth + ' px of content in ' + e.clientWidth + ' px');
    }
  }
  for (const e of side.querySelectorAll('input, select')) {
    if (!shown(e) || e.closest('.panel.closed > .pbody')) continue;
    const cs = getComputedStyle(e);
    const inner = e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    let need = 0;
    let text = '';
    if (e.tagName === 'SELECT') {
      for (const o of e.options) {
        const w = textWidth(e, o.textContent);
        if (w > need) { need = w; text = o.textContent; }
      }
      need += 20;   // the drop-down arrow
    } else if (['text', 'password', 'search', 'number', ''].includes(e.getAttribute('type') || '')) {
      text = e.value || e.placeholder || '';
      need = e.type === 'password' && e.value ? 0 : textWidth(e, text);
      if (e.type === 'number') need += 16;   // the up and down arrows
    } else if (e.type === 'time') {
      text = e.value;
      need = textWidth(e, '88:88 PM') + 24;  // the hour, minute and half of day, and the clock button
    } else continue;
    if (need > inner + 1 && !hasAllRoom(e)) {
      say(e, 'cuts "' + text.slice(0, 40) + '": needs ' + Math.ceil(need) + ' px, has ' + Math.floor(inner));
    }
  }
  return problems;
}

// Runs in the page: tool bar and now-playing bar items that leave their bar or the window.
function measureBars() {
  const problems = [];
  for (const id of ['bar', 'nowbar']) {
    const bar = document.getElementById(id);
    const b = bar.getBoundingClientRect();
    if (bar.scrollWidth > bar.clientWidth) problems.push(id + ': scrolls sideways');
    for (const e of bar.children) {
      const r = e.getBoundingClientRect();
      if (!r.width) continue;
      // The drawing hint floats over the preview below the bar: it only has to stay inside the window.
      if (e.id === 'hint') {
        if (r.right > innerWidth || r.left < b.left) problems.push(id + ': the drawing hint leaves the window');
        continue;
      }
      if (r.right > Math.min(b.right, innerWidth) + 0.5 || r.bottom > b.bottom + 0.5) {
        problems.push(id + ': ' + (e.id || e.textContent.trim().slice(0, 30)) + ' leaves the bar');
      }
    }
  }
  return problems;
}

async function openAllPanels(page) {
  await page.evaluate(() => {
    for (const p of document.querySelectorAll('#side section.panel.closed')) {
      if (p.offsetParent !== null) p.querySelector(':scope > h2').click();
    }
  });
}

// Screenshots of the side bar scrolled from top to bottom, each overlapping the last (the title stays on top).
async function shootTab(page, label) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const files = [];
  const { height, step } = await page.evaluate(() => {
    const side = document.getElementById('side');
    return { height: side.scrollHeight, step: side.clientHeight - document.querySelector('#side .brand').offsetHeight - 40 };
  });
  for (let y = 0, k = 1; y === 0 || y + step < height + step; y += step, k++) {
    await page.evaluate((top) => { document.getElementById('side').scrollTop = top; }, y);
    const file = path.join(SHOTS, label + '-' + k + '.png');
    fs.writeFileSync(file, await page.screenshot());
    files.push(file);
  }
  await page.evaluate(() => { document.getElementById('side').scrollTop = 0; });
  return files;
}

async function fillPlaces(page) {
  const missing = [];
  for (const [place, how] of PLACES) {
    if (how.click) await page.locator(how.click).click();
    if (how.run) await page.evaluate(how.run);
    if (how.wait) await page.waitForFunction(how.wait, null, { timeout: 30000 });
    if (how.fields) missing.push(...(await page.evaluate(fillLongest, how.fields)).map((m) => place + ': ' + m));
  }
  return missing;
}

async function openWindow(t, browser, size, host, opts = {}) {
  const ctx = await browser.newContext({ viewport: size });
  t.after(() => ctx.close());
  await ctx.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => { document.getElementById('pvPause').checked = true; });
  });
  if (opts.night) await ctx.addInitScript(() => localStorage.setItem('glimmerkin.night', '1'));
  await ctx.route('**/api/displays', (r) => r.fulfill({ json: DISPLAYS }));
  if (opts.downloading) {
    // The program's own model list, with one model shown part way through its download (a progress bar).
    // The page asks again every second while a download runs, also while the test closes it: a request cut off
    // by the closing window is no failure.
    await ctx.route('**/api/models', async (r) => {
      try {
        const got = await (await r.fetch()).json();
        const row = got.models.find((m) => !m.builtin && !String(m.id).startsWith('pack:'));
        Object.assign(row, { state: 'downloading', percent: 40 });
        await r.fulfill({ json: got });
      } catch (e) {
        if (!/closed/.test(String(e && e.message))) throw e;
      }
    });
  }
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(host.base + '/');
  await F.ready(page);
  await page.waitForSelector('#nightBtn');
  return page;
}

// Decodes a screenshot in the page and answers where its first pixel with green or blue more than 12 above red
// is ("x,y: r,g,b"), or null.
function firstColouredPixel(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 1] > d[i] + 12 || d[i + 2] > d[i] + 12) {
        return ((i / 4) % c.width) + ',' + Math.floor(i / 4 / c.width) + ': ' + [d[i], d[i + 1], d[i + 2]].join(',');
      }
    }
    return null;
  }, png.toString('base64'));
}

const tabButton = (page, name) => page.locator('.side-tabs').getByRole('button', { name, exact: true });

for (const size of SIZES) {
  const label = size.width + 'x' + size.height;
  test('layout walk at ' + label + ': every panel of every tab fits the side bar', async (t) => {
    const host = await F.startIn(t, { env: { GLIMMERKIN_PHONE_IP: '127.0.0.1' } });
    const browser = await rig.launchBrowser();
    t.after(() => browser.close());
    const page = await openWindow(t, browser, size, host);
    await tabButton(page, 'All').click();

    // The drawing hint appears in the tool bar: the preview below must not move for it.
    const stage = () => page.$eval('#stage', (s) => JSON.stringify(s.getBoundingClientRect()));
    const before = await stage();
    await page.getByRole('button', { name: '+ Draw shape' }).click();
    await C.until('the drawing hint', () => page.$eval('#hint', (h) => h.textContent), (s) => s.length > 0);
    const problems = [];
    if (await stage() !== before) problems.push('the drawing hint moved the preview: ' + before + ' -> ' + await stage());
    problems.push(...(await page.evaluate(measureBars)).map((p) => 'with the drawing hint: ' + p));
    fs.mkdirSync(SHOTS, { recursive: true });
    fs.writeFileSync(path.join(SHOTS, label + '-drawing-hint.png'), await page.screenshot());
    // Escape ends the drawing, and its hint with it.
    await page.keyboard.press('Escape');
    await C.until('the drawing to end', () => page.evaluate(() => Glimmerkin.app.state.drawing), (d) => d === null);
    if (await page.$eval('#hint', (h) => h.textContent)) problems.push('the drawing hint stays after Escape');

    await openAllPanels(page);
    problems.push(...await fillPlaces(page));
    for (const mode of ['House', 'Room']) {
      if (mode === 'Room') await page.locator('#tabRoom').click();
      for (const tab of TABS) {
        await tabButton(page, tab).click();
        await openAllPanels(page);
        problems.push(...(await page.evaluate(measure)).map((p) => mode + ' / ' + tab + ' / ' + p));
        // "All" shows every panel of the other tabs again; in Room mode only three tabs look different.
        if (tab !== 'All' && (mode === 'House' || ['Start', 'Objects', 'Show'].includes(tab))) {
          await shootTab(page, label + '-' + mode + '-' + tab.replace(' ', '-'));
        }
      }
    }
    problems.push(...await page.evaluate(measureBars));
    assert.deepEqual([...new Set(problems)], []);
    assert.deepEqual(page.errors, []);
  });
}

// The night theme on every panel, including those filled in after start: not one pixel of the side bar leans to
// green or blue, whichever tab is open and however far it is scrolled.
test('night walk: every panel of every tab stays red', async (t) => {
  const size = SIZES[0];
  const host = await F.startIn(t, { env: { GLIMMERKIN_PHONE_IP: '127.0.0.1' } });
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const page = await openWindow(t, browser, size, host, { night: true, downloading: true });
  assert.equal(await page.evaluate(() => document.body.classList.contains('night')), true);
  await tabButton(page, 'All').click();
  await openAllPanels(page);
  await fillPlaces(page);
  await page.waitForSelector('#modelRows progress');
  // A long job's progress strip and STOP button above the preview.
  await page.evaluate(() => Glimmerkin.jobs.set('verify', true));
  await page.waitForSelector('#progress:not([hidden])');
  const bad = [];
  // "All" only repeats the panels of the other tabs.
  for (const tab of TABS.filter((x) => x !== 'All')) {
    await tabButton(page, tab).click();
    await openAllPanels(page);
    for (const file of await shootTab(page, 'night-' + tab.replace(' ', '-'))) {
      const found = await firstColouredPixel(page, fs.readFileSync(file));
      if (found) bad.push(path.basename(file) + ' at ' + found);
    }
  }
  assert.deepEqual(bad, []);
  assert.deepEqual(page.errors, []);
});
