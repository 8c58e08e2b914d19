// The show mode screen and the interface polish against the real program, driven by visible labels and keys:
// toasts from the status line, the tabbed side bar, themes that survive a reload, the command palette, the setup
// checklist, the show screen's buttons and keys (a presenter clicker included), accessible names, and a night
// theme that keeps every pixel red.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const rig = require('./rig.js');
const C = require('./control.js');
const SM = require('./showmode.js');

const status = (page, text) => page.evaluate((t) => Glimmerkin.app.status(t), text);
const isBlue = (px) => px[2] > 150 && px[0] < 60 && px[1] < 60;
const isGreen = (px) => px[1] > 150 && px[0] < 60 && px[2] < 60;
const isDark = (px) => Math.max(...px) < 30;

test('status texts become toasts; at most four stay; a bad one lasts 9 s', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page } = await SM.open(t, browser);
  const cases = [
    ['Saved project Demo', 'ok'],
    ['Upload failed: the disk is full', 'bad'],
    ['Undo', null],
    ['Could not reach the camera', 'bad'],
    ['Webcam started automatically', 'ok'],
    ['Preview paused.', null],
  ];
  for (const [text, kind] of cases) {
    await page.evaluate(() => document.querySelectorAll('.toasts .toast').forEach((x) => x.remove()));
    await status(page, text);
    const got = await SM.toasts(page);
    assert.deepEqual(got, kind ? [{ text, kind }] : [], text);
  }
  // The same text again is not news.
  await page.evaluate(() => document.querySelectorAll('.toasts .toast').forEach((x) => x.remove()));
  await status(page, 'Preview paused.');
  assert.deepEqual(await SM.toasts(page), []);

  for (let i = 1; i <= 5; i++) await page.evaluate((n) => Glimmerkin.toast('Toast ' + n), i);
  assert.deepEqual((await SM.toasts(page)).map((x) => x.text), ['Toast 2', 'Toast 3', 'Toast 4', 'Toast 5']);

  await page.evaluate(() => document.querySelectorAll('.toasts .toast').forEach((x) => x.remove()));
  const t0 = Date.now();
  await page.evaluate(() => { Glimmerkin.toast('plain one'); Glimmerkin.toast('bad one', 'bad'); });
  await C.until('the plain toast to go', () => SM.toasts(page), (ts) => !ts.some((x) => x.text === 'plain one'), 8000);
  assert.ok((await SM.toasts(page)).some((x) => x.text === 'bad one'), 'the bad toast outlives the plain one');
  await C.until('the bad toast to go', () => SM.toasts(page), (ts) => ts.length === 0, 15000);
  assert.ok(Date.now() - t0 >= 8500, 'a bad toast stays about 9 s');
  assert.deepEqual(page.errors, []);
});

test('panel titles land in their tabs; hand-closed panels stay closed; tab and themes survive a reload', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page } = await SM.open(t, browser);
  const tab = (name) => page.locator('.side-tabs').getByRole('button', { name, exact: true }).click();

  // A panel added after start-up, with a title outside every group.
  await page.evaluate(() => {
    const s = document.createElement('section');
    s.className = 'panel closed';
    const h = document.createElement('h2');
    h.textContent = 'Zebra tools (later)';
    s.append(h, Object.assign(document.createElement('div'), { className: 'pbody', textContent: 'stripes' }));
    document.getElementById('side').appendChild(s);
  });
  const table = [
    // Safe mode and the backups have a tab of their own; panels of features this window does not have (Show
    // Studio, live correction) are in none.
    ['Start', ['1. Projector display', 'Safe mode', '2. Picture of the house (photo or webcam)'], ['10. Project and log']],
    ['Line up', ['3. Line up with the projector', '8. Projector picture settings'], ['7. Live error correction (webcam)']],
    ['Objects', ['4. AI auto-detect surfaces', '5. Surfaces and content'], ['4. Room objects (AI)']],
    ['Show', ['6. Show: scenes and playlist', 'AI scene builder', 'Show Director: house-wide moments (new)',
      'Reactive: motion, sound, music (new)', 'Schedule: when the show runs (new)', '9. Your own videos and pictures',
      'Living photo: a still picture that moves'], ['Show Studio']],
    ['Settings', ['Settings: Gemini key (optional)', 'AI models: what is installed',
      'Extra AI tools: living photo, smoothing, local pictures, room kit', 'Updates', 'Backups and diagnostics',
      '10. Project and log'], []],
  ];
  for (const [name, want, notThere] of table) {
    await tab(name);
    await C.until('the panels of ' + name, () => SM.visiblePanels(page), (v) => v.length === want.length);
    assert.deepEqual((await SM.visiblePanels(page)).sort(), [...want].sort(), name);
    for (const n of notThere) assert.ok(!(await SM.visiblePanels(page)).includes(n), n + ' is not under ' + name);
  }
  await tab('All');
  const all = await SM.visiblePanels(page);
  assert.ok(all.includes('Zebra tools (later)') && all.includes('4. AI auto-detect surfaces'));
  assert.ok(!all.includes('Show Studio'), 'a panel with nothing in it is not even under All');
  assert.ok(all.includes('Updates'), 'the Updates panel has its content');
  assert.ok(!all.includes('4. Room objects (AI)'), 'a room-only panel stays hidden in House mode, even under All');

  // The tab opened "1." for us; closing it by hand keeps it closed across tabs.
  await tab('Start');
  const p1 = page.locator('#side section.panel', { hasText: '1. Projector display' });
  assert.equal(await p1.evaluate((p) => p.classList.contains('closed')), false);
  await p1.locator('h2').click();
  await tab('Show');
  await tab('Start');
  assert.equal(await p1.evaluate((p) => p.classList.contains('closed')), true, 'closed by hand stays closed');
  // The tab's own opening and closing is not remembered as a panel choice.
  const remembered = await page.evaluate(() => Object.keys(Glimmerkin.prefs.data.panels));
  assert.deepEqual(remembered, ['display']);

  await tab('Line up');
  await page.getByRole('button', { name: 'Night', exact: true }).click();
  await page.getByRole('button', { name: 'Big', exact: true }).click();
  assert.deepEqual((await SM.toasts(page)).map((x) => x.text).slice(-2), ['Night mode on', 'Big controls on']);
  await SM.reload(page);
  assert.deepEqual(await page.evaluate(() => [...document.body.classList].filter((c) => c === 'night' || c === 'big')),
    ['night', 'big']);
  assert.deepEqual(await SM.visiblePanels(page), ['3. Line up with the projector', '8. Projector picture settings']);
  assert.equal(await page.$eval('#tabDesc', (e) => e.textContent), 'Make the picture land exactly on the wall: with the ' +
    'webcam, or by hand with manual alignment.');
  // The big theme's measures.
  const big = await page.evaluate(() => ({ side: document.getElementById('side').getBoundingClientRect().width,
    font: getComputedStyle(document.getElementById('undo')).fontSize,
    h: document.getElementById('undo').getBoundingClientRect().height }));
  assert.equal(big.side, 470);
  assert.equal(big.font, '16px');
  assert.ok(big.h >= 40);
  assert.deepEqual(page.errors, []);
});

test('command palette: search, nothing matches, Next scene steps, no entry for a missing feature, a switched-off button fails aloud', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out } = await SM.open(t, browser, { show: SM.colourShow(), projector: true });
  await C.until('the blue scene on the projector', () => SM.centre(out), isBlue);
  const field = page.getByRole('combobox', { name: 'Command' });
  const items = () => page.$$eval('#palList li', (ls) => ls.map((l) => l.textContent));

  await page.locator('#vProj').focus();
  await page.keyboard.press('Control+k');
  await field.fill('sav proj');
  assert.deepEqual(await items(), ['Save project']);
  await field.fill('zzz');
  assert.deepEqual(await items(), ['Nothing matches.']);
  await field.fill('');
  const names = await items();
  assert.deepEqual(names.slice(0, 4), ['Start show', 'Blackout on/off', 'Next scene', 'Previous scene']);
  assert.ok(names.indexOf('Keyboard shortcuts') < names.findIndex((n) => n.startsWith('Play moment: ')));
  assert.equal(names[names.length - 1], 'Show mode (big buttons)');

  await field.fill('next scene');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.pal-shade').count(), 0, 'the palette closed');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'vProj', 'focus came back');
  await C.until('the green scene on the projector', () => SM.centre(out), isGreen);
  assert.equal(await page.evaluate(() => Glimmerkin.app.live().pin), 1);

  // Features this window does not have are not offered at all.
  await page.keyboard.press('Control+k');
  for (const missing of ['auto setup', 'create a show']) {
    await field.fill(missing);
    assert.deepEqual(await items(), ['Nothing matches.'], missing);
  }
  await page.keyboard.press('Escape');
  // A button that is there but switched off still says so when its entry is chosen.
  await page.evaluate(() => { document.getElementById('redo').disabled = true; });
  await page.keyboard.press('Control+k');
  await field.fill('redo');
  await page.keyboard.press('Enter');
  const bad = (await SM.toasts(page)).filter((x) => x.kind === 'bad').map((x) => x.text);
  assert.deepEqual(bad, ['Command failed: the "Redo" button is switched off right now.']);
  await page.evaluate(() => { document.getElementById('redo').disabled = false; });

  // Up and Down move the selection; a click outside the box closes it.
  await page.keyboard.press('Control+k');
  await field.fill('tab');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#palList li.sel', (l) => l.textContent), 'Room tab');
  await page.mouse.click(5, 5);
  assert.equal(await page.locator('.pal-shade').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('setup checklist: the projector ticks its step; the line-up step opens panel 3 under Line up', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, host } = await SM.open(t, browser);
  const step = (name) => page.locator('#checkSteps .ckstep', { hasText: name });
  await C.until('the checklist', () => step('Open the projector window').count(), (n) => n === 1);
  assert.equal(await step('Open the projector window').evaluate((b) => b.className), 'ckstep next');
  const focusKept = await step('Open the projector window').evaluate((b) => { b.focus(); return true; });
  assert.ok(focusKept);

  const out = await C.openProjector(browser, host);
  t.after(() => out.close());
  await C.until('the projector step to tick', () => step('Open the projector window').evaluate((b) => b.className),
    (c) => c === 'ckstep done', 20000);
  // The demo house has a picture, surfaces and scenes, but no camera map: lining up is next.
  assert.equal(await step('Line the picture up').evaluate((b) => b.className), 'ckstep next');
  assert.equal(await step('Mark your windows').evaluate((b) => b.className), 'ckstep done');

  // Between two changes the list is left alone: a focused step keeps the focus.
  await step('Mark your windows').focus();
  const kept = await step('Mark your windows').elementHandle();
  await page.evaluate(() => Glimmerkin.toast.checklistPass());
  assert.equal(await kept.evaluate((b) => b.isConnected && document.activeElement === b), true);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '\u2714Mark your windows, doors and walls (AI can do it)');

  await step('Line the picture up').click();
  assert.equal(await page.$eval('.side-tabs button.on', (b) => b.textContent), 'Line up');
  const p3 = page.locator('#side section.panel', { hasText: '3. Line up with the projector' });
  assert.equal(await p3.evaluate((p) => !p.classList.contains('closed') && p.offsetParent !== null), true);
  assert.deepEqual(page.errors, []);
});

test('show screen keys: N once, Escape over the palette, Ctrl+S without a scare, Delete keeps the surface, held B once', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out } = await SM.open(t, browser, { show: SM.colourShow(), projector: true });
  await C.until('the blue scene on the projector', () => SM.centre(out), isBlue);
  await page.evaluate(() => Glimmerkin.app.select('sfwall'));
  await page.getByRole('button', { name: 'Show mode', exact: true }).click();
  const screen = page.getByRole('dialog', { name: 'Show mode' });
  await screen.waitFor();
  assert.equal(await page.evaluate(() => document.getElementById('main').inert), true);
  assert.match(await screen.locator('.ss-clock').textContent(), /^20:1\d$/);

  // N: one step, shown on the projector.
  await page.keyboard.press('n');
  await C.until('the green scene', () => SM.centre(out), isGreen);
  assert.equal(await page.evaluate(() => Glimmerkin.app.live().pin), 1, 'one step, not two');
  await C.until('the scene label', () => screen.locator('.ss-scene').textContent(), (s) => s === 'Green (pinned)');
  // A presenter clicker's PageUp steps back.
  await page.keyboard.press('PageUp');
  await C.until('the blue scene', () => SM.centre(out), isBlue);

  // Escape over the palette closes only the palette.
  await page.keyboard.press('Control+k');
  await page.getByRole('combobox', { name: 'Command' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.pal-shade').count(), 0);
  assert.equal(await screen.count(), 1, 'the show screen stays');

  // Ctrl+S saves and plays no scare; Delete, L and Ctrl+Z leave the project alone.
  await page.keyboard.press('Control+s');
  await C.until('the save', () => page.$eval('#status', (s) => s.textContent), (s) => /^Saved/.test(s));
  assert.equal(await page.evaluate(() => Glimmerkin.motion.scares), 0);
  await page.keyboard.press('Delete');
  await page.keyboard.press('l');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await page.evaluate(() => Glimmerkin.app.proj().surfaces.map((s) => [s.id, !!s.locked])), [['sfwall', false]]);

  // A held B (the key repeating) blacks out once.
  await page.keyboard.down('b');
  // Three repeats: were each one a press, the blackout would end up off again.
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', repeat: true, bubbles: true })));
  }
  await page.keyboard.up('b');
  assert.equal(await page.evaluate(() => Glimmerkin.app.live().blackout), true);
  await C.until('the dark projector', () => SM.centre(out), isDark);
  await C.until('the blackout button', () => screen.locator('button.ss-black').textContent(),
    (s) => s === 'BLACKOUT ON - tap to resume');
  await screen.getByRole('button', { name: 'BLACKOUT ON - tap to resume' }).click();
  await C.until('the blue scene again', () => SM.centre(out), isBlue);

  await page.keyboard.press('Escape');
  assert.equal(await screen.count(), 0);
  assert.equal(await page.evaluate(() => document.getElementById('main').inert), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'showModeBtn', 'focus came back');
  assert.deepEqual(page.errors, []);
});

test('show screen: Blackout blacks out the projector; a blackout from elsewhere shows; an error line stays text', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page, out } = await SM.open(t, browser, { projector: true });
  await C.until('the demo house on the projector', () => SM.centre(out), (px) => !isDark(px));
  await page.evaluate(() => Glimmerkin.showMode.open());
  const screen = page.getByRole('dialog', { name: 'Show mode' });
  await screen.getByRole('button', { name: 'Blackout', exact: true }).click();
  await C.until('the dark projector', () => SM.centre(out), isDark);
  assert.equal(await screen.locator('button.ss-black').textContent(), 'BLACKOUT ON - tap to resume');
  // A blackout ended from the phone remote (the same command table) shows within half a second.
  await page.evaluate(() => Glimmerkin.remote.doCmd('blackout'));
  await C.until('the button to follow', () => screen.locator('button.ss-black').textContent(), (s) => s === 'Blackout', 1500);
  assert.equal(await page.$eval('#npBlack', (b) => b.classList.contains('on')), false);

  await page.evaluate(() => Glimmerkin.app.log('ERROR camera <b>lost</b> <img src=x onerror="window.__pwned=1">'));
  await C.until('the error chip', () => screen.locator('.ss-chip.alarm').allTextContents(), (c) => c.includes('1 errors in log'));
  assert.equal(await screen.locator('.ss-err').textContent(), 'ERROR camera <b>lost</b> <img src=x onerror="window.__pwned=1">');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#showScreen b, #showScreen img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.match(await screen.locator('.ss-foot').textContent(), /Keys: B blackout, N next, P back, S scare, M moment, Esc exit$/);

  // Night is one switch: the show screen's button and the remote's `night` both store it and toast.
  const night = () => page.evaluate(() => [document.body.classList.contains('night'), localStorage.getItem('glimmerkin.night')]);
  await screen.getByRole('button', { name: 'Night off/on' }).click();
  assert.deepEqual(await night(), [true, '1']);
  await page.evaluate(() => Glimmerkin.remote.doCmd('night'));
  assert.deepEqual(await night(), [false, '0']);
  const texts = (await SM.toasts(page)).map((x) => x.text);
  assert.deepEqual(texts.filter((x) => x.startsWith('Night mode')), ['Night mode on', 'Night mode off']);
  assert.deepEqual(page.errors, []);
});

test('accessible names on the control window, show screen, palette and sheet', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page } = await SM.open(t, browser);
  assert.deepEqual(await SM.nameViolations(page), [], 'control window');
  await page.keyboard.press('Control+k');
  assert.deepEqual(await SM.nameViolations(page), [], 'palette');
  await page.keyboard.press('Escape');
  await page.locator('#vProj').focus();
  await page.keyboard.press('?');
  await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
  const rows = await page.$$eval('.sheet-table tr', (rs) => rs.map((r) => r.textContent));
  assert.equal(rows[0], 'BBlackout on/off');
  assert.ok(rows.includes('Show modebig dark screen: B, N, P, S, M, Esc'));
  assert.deepEqual(await SM.nameViolations(page), [], 'sheet');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'vProj');
  await page.getByRole('button', { name: 'Show mode', exact: true }).click();
  assert.deepEqual(await SM.nameViolations(page), [], 'show screen');
  assert.deepEqual(page.errors, []);
});

// Relative luminance of a CSS rgb() colour (WCAG 2).
function lum(css) {
  const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

test('night theme: readable red text, and not one green or blue pixel, preview, notices, palette and show screen included', async (t) => {
  const browser = await rig.launchBrowser();
  t.after(() => browser.close());
  const { page } = await SM.open(t, browser, { preview: true });
  await page.getByRole('button', { name: 'Night', exact: true }).click();
  await page.evaluate(() => document.querySelectorAll('.toasts .toast').forEach((x) => x.remove()));
  const pairs = await page.evaluate(() => {
    const bgOf = (e) => {
      for (let n = e; n; n = n.parentElement) {
        const c = getComputedStyle(n).backgroundColor;
        if (!/rgba\(.*, 0\)$/.test(c) && c !== 'transparent') return c;
      }
      return 'rgb(0, 0, 0)';
    };
    const out = [];
    for (const e of document.querySelectorAll('#side *, #main *')) {
      if (!e.offsetParent || e.closest('canvas')) continue;
      const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (!own) continue;
      const cs = getComputedStyle(e);
      if (cs.filter !== 'none') continue;   // pictures in a look's colours go through the red filter
      out.push({ text: e.textContent.trim().slice(0, 30), fg: cs.color, bg: bgOf(e) });
    }
    return out;
  });
  assert.ok(pairs.length > 50);
  for (const p of pairs) {
    const [a, b] = [lum(p.fg), lum(p.bg)].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05);
    assert.ok(ratio >= 3, p.text + ': ' + p.fg + ' on ' + p.bg + ' is ' + ratio.toFixed(2) + ':1');
  }
  // Let the preview draw a frame, then look at every pixel of the window: with a notice of each kind on screen,
  // then with the palette open, then with the show screen open.
  await C.until('a preview frame', () => C.canvasPixel(page, 'pv', 0.5, 0.5), (px) => Math.max(...px) > 0);
  const notices = [['Night mode on', 'plain'], ['Saved project Demo', 'ok'], ['Upload failed: the disk is full', 'bad']];
  const look = async (name) => {
    // A plain notice lasts 4 s: the picture counts only when all three were still up after it was taken.
    for (let tries = 0; ; tries++) {
      await page.evaluate((list) => {
        document.querySelectorAll('.toasts .toast').forEach((x) => x.remove());
        for (const [text, kind] of list) Glimmerkin.toast(text, kind);
      }, notices);
      const png = await page.screenshot();
      if ((await SM.toasts(page)).length === 3 || tries === 4) {
        assert.deepEqual((await SM.toasts(page)).map((x) => x.kind), ['plain', 'ok', 'bad'], name + ': the notices');
        SM.saveScreen(name, png);
        const { w, data } = await SM.pixels(page, png);
        let worst = null;
        for (let i = 0; i < data.length; i += 4) {
          const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
          if (g > r + 12 || b > r + 12) { worst = [r, g, b, 'at', (i / 4) % w, Math.floor(i / 4 / w)]; break; }
        }
        assert.equal(worst, null, name + ': a pixel with green or blue above red: ' + JSON.stringify(worst));
        return;
      }
    }
  };
  await look('night');
  // The preview has been looked at; pausing it keeps the next pictures quick enough for the 4 s notices.
  await page.check('#pvPause');
  await page.locator('#vProj').focus();
  await page.keyboard.press('Control+k');
  await page.getByRole('combobox', { name: 'Command' }).fill('s');
  await look('night-palette');
  await page.keyboard.press('Escape');
  await page.evaluate(() => Glimmerkin.showMode.open());
  const screen = page.getByRole('dialog', { name: 'Show mode' });
  await screen.waitFor();
  await look('night-show');
  // On the show screen the key legend is as easy to read as the buttons: 4.5:1 at least.
  const legend = await page.evaluate(() => {
    const out = [];
    for (const e of document.querySelectorAll('#showScreen .ss-foot, #showScreen button')) {
      out.push({ text: e.textContent.trim().slice(0, 30), fg: getComputedStyle(e).color,
        bg: getComputedStyle(e).backgroundColor.startsWith('rgba(0, 0, 0, 0') ? getComputedStyle(e.closest('#showScreen')).backgroundColor
          : getComputedStyle(e).backgroundColor });
    }
    return out;
  });
  assert.ok(legend.some((p) => p.text.includes('Keys: B blackout')));
  for (const p of legend) {
    const [a, b] = [lum(p.fg), lum(p.bg)].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05);
    assert.ok(ratio >= 4.5, p.text + ': ' + p.fg + ' on ' + p.bg + ' is ' + ratio.toFixed(2) + ':1');
  }
  assert.deepEqual(page.errors, []);
});
