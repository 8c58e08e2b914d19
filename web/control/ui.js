// web/control/ui.js: adds Glimmerkin.toast, and with it the control window's polish: the night and big themes,
// toasts and the status-line watcher, the tabbed side bar with its start card and setup checklist, the command
// palette (Glimmerkin.openPalette) and the shortcut sheet (Glimmerkin.openSheet); extends Glimmerkin.commands and
// Glimmerkin.keys.
//
// Needs Glimmerkin.app, .dom, .commands and .boot. It changes none of the control window's logic: every palette
// entry presses the control window's own button of the same meaning, and a button that is missing, hidden or
// disabled is reported as a failure instead of doing nothing.
//
// Keys go through one order, each key handled once: an open in-page dialog (dom.js), then the palette or the sheet
// (here), then the show mode screen (showmode.js, its own capture listener registered after this one), then the
// control window's keys (shortcuts.js). This listener runs in the capture phase on window, before all of them.
//
// The Night button (#nightBtn) is the one night switch: the palette, the show screen and the remote's `night`
// command press it, so every road stores the choice and toasts.
(function (G) {
  'use strict';
  const A = G.app, D = G.dom;
  if (!A || !D || !Array.isArray(G.commands) || !G.boot) {
    throw new Error('ui.js needs Glimmerkin.app, .dom, .commands and .boot loaded first.');
  }
  const { el } = D;

  // ---- Local storage (a failing storage is ignored) ----------------------------------------------------------------
  function load(key, dflt) {
    try { const v = localStorage.getItem('glimmerkin.' + key); return v == null ? dflt : v; } catch (e) { return dflt; }
  }
  function store(key, value) {
    try { localStorage.setItem('glimmerkin.' + key, value); } catch (e) { /* private mode or full: keep going */ }
  }

  // ---- Toasts ------------------------------------------------------------------------------------------------------
  const MAX_TOASTS = 4;
  let toastBox = null;
  function toast(text, kind) {
    if (!toastBox) {
      toastBox = el('div', { class: 'toasts', attrs: { role: 'status', 'aria-live': 'polite' } });
      document.body.appendChild(toastBox);
    }
    const k = kind === 'ok' || kind === 'bad' ? kind : 'plain';
    const t = el('div', { class: 'toast ' + k, text: String(text) });
    toastBox.appendChild(t);
    while (toastBox.childElementCount > MAX_TOASTS) toastBox.firstElementChild.remove();
    setTimeout(() => t.remove(), k === 'bad' ? 9000 : 4000);
    return t;
  }

  const BAD = /fail|error|cannot|can't|could not|refus|denied|no scare|not found|timed out/i;
  const GOOD = /saved|done|ready|installed|started|updated|added|loaded|live|created|removed|copied/i;
  let lastStatus = '';
  function watchStatus() {
    const s = D.$('status');
    const check = () => {
      const text = s.textContent;
      if (text === lastStatus) return;
      lastStatus = text;
      if (!text.trim()) return;
      if (BAD.test(text)) toast(text, 'bad');
      else if (GOOD.test(text)) toast(text, 'ok');
    };
    new MutationObserver(check).observe(s, { childList: true, characterData: true, subtree: true });
    lastStatus = s.textContent;
  }

  // ---- Themes ------------------------------------------------------------------------------------------------------
  const THEMES = {
    night: { cls: 'night', word: 'Night mode ' },
    big: { cls: 'big', word: 'Big controls ' },
  };
  function applyTheme(name, on) {
    document.body.classList.toggle(THEMES[name].cls, on);
    const b = document.getElementById(name + 'Btn');
    if (b) { b.classList.toggle('on', on); b.setAttribute('aria-pressed', String(on)); }
  }
  function toggleTheme(name) {
    const on = !document.body.classList.contains(THEMES[name].cls);
    store(name, on ? '1' : '0');
    applyTheme(name, on);
    toast(THEMES[name].word + (on ? 'on' : 'off'));
  }

  // ---- Modal layers: while the palette, the sheet or the show screen is open, the rest of the page is inert -------
  // Returns a function that restores what was there, focus included. Layers stack: the palette opened over the show
  // screen makes the show screen inert too, and closing it gives the show screen back.
  function modal(layer) {
    const prevFocus = document.activeElement;
    const before = [];
    for (const c of document.body.children) {
      if (c === layer || c === toastBox || c.classList.contains('dlg-shade')) continue;
      before.push([c, c.inert]);
      c.inert = true;
    }
    return () => {
      for (const [c, was] of before) c.inert = was;
      if (prevFocus && prevFocus.isConnected && typeof prevFocus.focus === 'function') prevFocus.focus();
    };
  }

  // ---- Pressing the control window's buttons -------------------------------------------------------------------------
  // find: an id, or a function returning the element. Throws a sentence naming the button when it cannot be used.
  function press(find, label) {
    const b = typeof find === 'function' ? find() : document.getElementById(find);
    if (!b) throw new Error('the "' + label + '" button is not in this version of the control window.');
    if (b.closest('[hidden]')) throw new Error('the "' + label + '" button is hidden in this mode.');
    if (b.disabled) throw new Error('the "' + label + '" button is switched off right now.');
    b.click();
    return b;
  }
  // The first button in the side bar whose label matches.
  const byLabel = (re) => () => [...document.querySelectorAll('#side button, #bar button, #main button')]
    .find((b) => re.test(b.textContent.trim()));
  const byIdOrLabel = (id, re) => () => document.getElementById(id) || byLabel(re)();

  function sendKey(key) {
    document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  }

  function panelByTitle(prefix) {
    return topPanels().find((p) => titleOf(p).startsWith(prefix)) || null;
  }

  function createShow() {
    const p = panelByTitle('Show Studio');
    if (!p) throw new Error('the Show Studio panel is not in this version of the control window.');
    choosePanel(p, 'Show');
    const field = p.querySelector('textarea, input[type=text]');
    if (!field) throw new Error('the Show Studio description field is not in this version of the control window.');
    field.focus();
  }

  const OWN_COMMANDS = [
    ['Start show', () => press('startShow', 'Start show')],
    ['Blackout on/off', () => press('npBlack', 'Blackout')],
    ['Next scene', () => sendKey('n')],
    ['Previous scene', () => sendKey('p')],
    ['Resume playlist', () => press('resumeScene', 'Resume playlist')],
    ['Pin scene on projector', () => press('pinScene', 'Pin on projector')],
    ['Save project', () => press('projSave', 'Save')],
    ['Undo', () => press('undo', 'Undo')],
    ['Redo', () => press('redo', 'Redo')],
    ['Projector view', () => press('vProj', 'Projector view')],
    ['Picture view', () => press('vScene', 'Picture view')],
    ['House tab', () => press('tabHouse', 'House')],
    ['Room tab', () => press('tabRoom', 'Room')],
    ['Check for updates', () => press(byIdOrLabel('updCheck', /^Check for updates/i), 'Check for updates')],
    ['Auto setup', () => press(byIdOrLabel('autoSetup', /^Auto setup/i), 'Auto setup')],
    ['Show mode (big dark control screen)', () => press('showModeBtn', 'Show mode')],
    ['Tap to select an object (AI)', () => press(byIdOrLabel('tapAI', /^Tap to select.*\(AI\)/i), 'Tap to select (AI)')],
    ['Tap to select (magic wand)', () => press(byIdOrLabel('tapWand', /magic wand/i), 'Magic wand')],
    ['Save this alignment', () => press(byIdOrLabel('saveAlign', /^Save this alignment/i), 'Save this alignment')],
    ['Create a show (Show Studio)', createShow],
    ['Play a Show Director moment now (first in list)', () => press(() => document.querySelector('.dirPlay'),
      'Play now (Show Director)')],
    ['Toggle night (red) mode', () => press('nightBtn', 'Night')],
    ['Toggle big controls', () => press('bigBtn', 'Big')],
    ['Keyboard shortcuts', () => press('sheetBtn', '?')],
  ];
  // Ours come first; entries other scripts added before this one loaded (the moments) keep their place after them.
  G.commands.splice(0, 0, ...OWN_COMMANDS.map(([name, run]) => ({ name, run })));

  const OWN_KEYS = [
    ['B', 'Blackout on/off'], ['N or Right', 'Next scene (pins it)'], ['P or Left', 'Previous scene'],
    ['R', 'Resume playlist'], ['Space', 'Pause preview'], ['I', 'Flash selected surface on projector'],
    ['L', 'Lock/unlock surface'], ['Delete', 'Delete selected surface'], ['Ctrl+Z / Ctrl+Y', 'Undo / redo'],
    ['Ctrl+D', 'Duplicate surface'], ['Ctrl+S', 'Save'], ['Ctrl+K', 'Command palette'], ['? or F1', 'This sheet'],
    ['Esc', 'Close'],
  ];
  G.keys = Array.isArray(G.keys) ? G.keys : [];
  G.keys.splice(0, 0, ...OWN_KEYS.map(([key, meaning]) => ({ key, meaning })));

  // ---- Command palette -----------------------------------------------------------------------------------------------
  let pal = null;   // { shade, input, list, shown, sel, restore }

  function matches(query) {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    return G.commands.filter((c) => c && typeof c.name === 'string' && typeof c.run === 'function' &&
      words.every((w) => c.name.toLowerCase().includes(w)));
  }

  function drawPalette() {
    const { list } = pal;
    pal.shown = matches(pal.input.value);
    pal.sel = Math.min(pal.sel, Math.max(0, pal.shown.length - 1));
    if (!pal.shown.length) {
      D.fill(list, el('li', { class: 'none', text: 'Nothing matches.' }));
      pal.input.removeAttribute('aria-activedescendant');
      return;
    }
    D.fill(list, pal.shown.map((c, i) => el('li', {
      id: 'palItem' + i, class: i === pal.sel ? 'sel' : '', text: c.name,
      attrs: { role: 'option', 'aria-selected': String(i === pal.sel) },
      on: { mousedown: (e) => e.preventDefault(), click: () => runEntry(c) },
    })));
    pal.input.setAttribute('aria-activedescendant', 'palItem' + pal.sel);
    const cur = list.children[pal.sel];
    if (cur && cur.scrollIntoView) cur.scrollIntoView({ block: 'nearest' });
  }

  function openPalette() {
    if (pal) return;
    const input = el('input', { type: 'text', class: 'pal-input', placeholder: 'Type a command (blackout, next, night, save...)',
      attrs: { 'aria-label': 'Command', role: 'combobox', 'aria-controls': 'palList', 'aria-expanded': 'true',
        autocomplete: 'off', spellcheck: 'false' } });
    const list = el('ul', { id: 'palList', class: 'pal-list', attrs: { role: 'listbox', 'aria-label': 'Commands' } });
    const box = el('div', { class: 'pal-box', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Command palette' } },
      input, list);
    const shade = el('div', { class: 'pal-shade' }, box);
    shade.addEventListener('mousedown', (e) => { if (e.target === shade) closePalette(); });
    input.addEventListener('input', () => { pal.sel = 0; drawPalette(); });
    document.body.appendChild(shade);
    pal = { shade, input, list, shown: [], sel: 0, restore: modal(shade) };
    drawPalette();
    input.focus();
  }

  function closePalette() {
    if (!pal) return;
    const p = pal;
    pal = null;
    p.shade.remove();
    p.restore();
  }

  // The palette is closed and focus is back where it was before the entry runs, so a key the entry sends (N, P)
  // reaches the page instead of the palette's own field.
  async function runEntry(c) {
    closePalette();
    try {
      const r = await c.run();
      if (r === false) throw new Error('"' + c.name + '" could not run right now.');
    } catch (e) {
      toast('Command failed: ' + (e && e.message ? e.message : String(e)), 'bad');
    }
  }

  function paletteKey(e) {
    const k = e.key;
    if (k === 'Escape') { e.preventDefault(); closePalette(); return; }
    if (k === 'ArrowDown' || k === 'ArrowUp') {
      e.preventDefault();
      if (pal.shown.length) {
        pal.sel = (pal.sel + (k === 'ArrowDown' ? 1 : -1) + pal.shown.length) % pal.shown.length;
        drawPalette();
      }
      return;
    }
    if (k === 'Enter') {
      e.preventDefault();
      const c = pal.shown[pal.sel];
      if (c) runEntry(c);
      return;
    }
    // Everything else types into the field; a key aimed elsewhere does nothing.
    if (!pal.shade.contains(e.target)) e.preventDefault();
  }

  // ---- Shortcut sheet ------------------------------------------------------------------------------------------------
  let sheet = null;   // { shade, restore }

  function openSheet() {
    if (sheet) return;
    const rows = G.keys.filter((r) => r && r.key != null).map((r) => el('tr', {},
      el('th', { attrs: { scope: 'row' } }, el('kbd', { text: String(r.key) })), el('td', { text: String(r.meaning) })));
    const close = el('button', { class: 'primary', text: 'Close', on: { click: () => closeSheet() } });
    const box = el('div', { class: 'pal-box', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'sheetTitle' } },
      el('h3', { id: 'sheetTitle', text: 'Keyboard shortcuts' }),
      el('div', { class: 'pal-list' }, el('table', { class: 'sheet-table' }, el('tbody', {}, rows))),
      el('div', { class: 'dlg-buttons' }, close));
    const shade = el('div', { class: 'pal-shade' }, box);
    shade.addEventListener('mousedown', (e) => { if (e.target === shade) closeSheet(); });
    document.body.appendChild(shade);
    sheet = { shade, restore: modal(shade) };
    close.focus();
  }

  function closeSheet() {
    if (!sheet) return;
    const s = sheet;
    sheet = null;
    s.shade.remove();
    s.restore();
  }

  // ---- One key order ---------------------------------------------------------------------------------------------------
  function typing(t) {
    if (!t || !t.tagName) return false;
    if (t.isContentEditable || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
    return t.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range', 'color'].includes(t.type);
  }

  function onKey(e) {
    if (D.dialogOpen) return;   // the dialog's own listener takes every key
    const ctrl = e.ctrlKey || e.metaKey;
    const isK = ctrl && !e.altKey && (e.key === 'k' || e.key === 'K');
    if (pal) {
      e.stopImmediatePropagation();
      if (isK) { e.preventDefault(); closePalette(); return; }
      paletteKey(e);
      return;
    }
    if (sheet) {
      e.stopImmediatePropagation();
      if (e.key === 'Escape') { e.preventDefault(); closeSheet(); return; }
      if (isK) { e.preventDefault(); closeSheet(); openPalette(); return; }
      if (!sheet.shade.contains(e.target) || !['Tab', 'Enter', ' '].includes(e.key)) e.preventDefault();
      return;
    }
    if (isK) { e.preventDefault(); e.stopImmediatePropagation(); openPalette(); return; }
    if (!ctrl && !e.altKey && (e.key === '?' || e.key === 'F1') && !typing(e.target)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      openSheet();
    }
  }
  window.addEventListener('keydown', onKey, true);

  // ---- Tabbed side bar ---------------------------------------------------------------------------------------------------
  const GROUPS = [
    ['Start', ['1.', '2.'], 'Connect the projector and the webcam. Then press Auto setup above.'],
    ['Line up', ['3.', '7.', '8.'], 'Make the picture land exactly on the wall. Auto setup does this; come here to ' +
      'fine-tune or re-check.'],
    ['Objects', ['4.', '5.'], 'The windows, mirrors, frames and walls the show paints. The AI finds them; fix them by ' +
      'hand here.'],
    ['Show', ['Show Studio', '6.', 'AI scene builder', 'Show Director', 'Reactive', 'Schedule', '9.', 'Living photo'],
      'Pick, describe or build the scenes, and set how and when the show runs.'],
    ['Settings', ['Settings', 'AI models', 'Extra AI tools', 'Updates', '10.'],
      'Rarely needed: Gemini key, AI model downloads, updates, saving, extra AI tools.'],
    ['All', null, 'Every panel in one long list.'],
  ];
  const GROUP = new Map(GROUPS.map(([name, prefixes, desc]) => [name, { prefixes, desc }]));

  let tab = load('tab2', 'Start');
  if (!GROUP.has(tab)) tab = 'Start';
  const byHand = new Set();   // panel keys the user opened or closed by hand on this page

  const side = () => D.$('side');
  function topPanels() {
    return [...side().querySelectorAll('section.panel')].filter((p) => !p.parentElement.closest('section.panel'));
  }
  function titleOf(p) {
    const h = p.querySelector(':scope > h2');
    return h ? h.textContent.replace(/\s+/g, ' ').trim() : '';
  }
  // Prefixes are plain text compared with the start of the title: "1." never takes "10. Project and log".
  function inGroup(p, name) {
    const g = GROUP.get(name);
    if (!g.prefixes) return true;
    const t = titleOf(p);
    return g.prefixes.some((pre) => t.startsWith(pre));
  }
  const modeHidden = (p) => !!p.closest('[hidden]');

  function showPanels() {
    for (const p of topPanels()) p.classList.toggle('tab-out', !inGroup(p, tab));
  }

  // In a tab other than All, the first shown panel the user has not touched by hand opens and the others close.
  // This is the tab's doing, not the user's: it is not recorded as a panel choice.
  function autoOpen() {
    if (tab === 'All') return;
    let first = true;
    for (const p of topPanels()) {
      if (p.classList.contains('tab-out') || modeHidden(p) || byHand.has(G.boot.panelKey(p))) continue;
      p.classList.toggle('closed', !first);
      first = false;
    }
  }

  function chooseTab(name, opts) {
    if (!GROUP.has(name)) return;
    tab = name;
    if (!(opts && opts.silent)) store('tab2', name);
    for (const b of document.querySelectorAll('.side-tabs button')) {
      const on = b.dataset.tab === name;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', String(on));
    }
    const desc = document.getElementById('tabDesc');
    if (desc) desc.textContent = GROUP.get(name).desc;
    showPanels();
    autoOpen();
  }

  // Opens a panel in its tab (the checklist, the palette): switches to the tab, opens it and scrolls to it.
  function choosePanel(p, tabName) {
    const name = tabName && inGroup(p, tabName) ? tabName : (GROUPS.find(([n]) => n !== 'All' && inGroup(p, n)) || ['All'])[0];
    chooseTab(name);
    p.classList.remove('closed');
    if (p.scrollIntoView) p.scrollIntoView({ block: 'start' });
  }

  function buildTabs() {
    const bar = el('div', { class: 'side-tabs', attrs: { role: 'group', 'aria-label': 'Side bar sections' } },
      GROUPS.map(([name]) => el('button', { text: name, attrs: { 'data-tab': name }, on: { click: () => chooseTab(name) } })));
    return [bar, el('div', { id: 'tabDesc', class: 'tab-desc' })];
  }

  // Panels added later (by other scripts, at any time) are grouped as they appear.
  function watchPanels() {
    let queued = false;
    new MutationObserver((recs) => {
      const added = recs.some((r) => [...r.addedNodes].some((n) => n.nodeType === 1 &&
        (n.matches('section.panel') || n.querySelector('section.panel'))));
      if (!added || queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        showPanels();
        for (const p of topPanels()) wirePanelHand(p);
      });
    }).observe(side(), { childList: true, subtree: true });
  }

  function wirePanelHand(p) {
    if (p.dataset.handWatched) return;
    p.dataset.handWatched = '1';
    const h = p.querySelector(':scope > h2');
    if (!h) return;
    // The control window's own toggle marks the choice; this listener only remembers that it came from the user.
    const mark = () => byHand.add(G.boot.panelKey(p));
    h.addEventListener('click', mark);
    h.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') mark(); });
  }

  // ---- Start card and setup checklist ----------------------------------------------------------------------------------
  const STEPS = [
    ['Open the projector window', () => !!A.health().projectorOk, '1.', 'Start'],
    ['Take a picture of the house or room', (p) => !!(p.scene && p.scene.image && p.scene.source !== 'demo'), '2.', 'Start'],
    ['Line the picture up with the projector', (p) => !!(p.map && Array.isArray(p.map.pairs) && p.map.pairs.length >= 4),
      '3.', 'Line up'],
    ['Mark your windows, doors and walls (AI can do it)', (p) => (p.surfaces || []).length > 0, '4.', 'Objects'],
    ['Pick or build the show scenes', (p) => (p.scenes || []).length > 0, '6.', 'Show'],
    ['Set when it runs (optional)', (p) => !!(p.schedule && p.schedule.enabled), 'Schedule', 'Show'],
  ];
  let checkState = '';

  function openStep(prefix, tabName) {
    const p = topPanels().find((x) => titleOf(x).startsWith(prefix) && !modeHidden(x));
    if (!p) { toast('That panel is not in this version of the control window.', 'bad'); return; }
    choosePanel(p, tabName);
  }

  // Redrawn only when a step changes, so a keyboard user's focus on a step survives the 2 s refresh.
  function drawChecklist() {
    const box = document.getElementById('checkSteps');
    if (!box) return;
    let done;
    try {
      const p = A.proj();
      done = STEPS.map(([, test]) => { try { return !!test(p); } catch (e) { return false; } });
    } catch (e) {
      return;
    }
    const key = done.join(',');
    if (key === checkState) return;
    checkState = key;
    const next = done.indexOf(false);
    const items = STEPS.map(([text, , prefix, tabName], i) => {
      const cls = done[i] ? 'done' : i === next ? 'next' : '';
      const mark = done[i] ? '\u2714' : i === next ? '\u25b6' : '\u25cb';
      const state = done[i] ? 'done' : i === next ? 'next' : 'to do';
      return el('li', {}, el('button', { class: 'ckstep ' + cls, attrs: { 'aria-label': text + ' (' + state + ')' },
        on: { click: () => openStep(prefix, tabName) } },
      el('span', { class: 'ckmark', attrs: { 'aria-hidden': 'true' }, text: mark }), el('span', { text })));
    });
    D.fill(box, items, next < 0 ? el('li', { class: 'ckdone', text: 'All set. Use Show mode (top bar) to run the show.' }) : null);
  }

  function buildStartCard() {
    const card = el('div', { id: 'startCard', class: 'card-row start-card' }, el('h2', { text: 'Start here' }));
    for (const id of ['modeTabs', 'autoRow']) {
      const part = document.getElementById(id);
      if (part) card.appendChild(part);
    }
    const adv = document.getElementById('advInfo');
    if (adv && !adv.textContent.trim()) {
      adv.textContent = 'Progress and results of Auto setup / Auto advanced show here. Hover the big button for what it does.';
    }
    card.appendChild(el('details', { class: 'checklist', attrs: { open: '' } },
      el('summary', { text: 'Setup checklist (what is done, what is next)' }),
      el('ol', { id: 'checkSteps' })));
    // The room guide stays with the House/Room switch it belongs to (it sits inside modeTabs).
    const brand = side().querySelector('.brand');
    if (brand) brand.after(card); else side().prepend(card);
    card.after(...buildTabs());
  }

  // ---- Tool-bar buttons -------------------------------------------------------------------------------------------------
  function buildBar() {
    const bar = D.$('bar');
    bar.append(
      el('button', { id: 'nightBtn', text: 'Night', title: 'Dim red screen that will not light up the yard (N is next scene; ' +
        'use the button or Ctrl+K)', attrs: { 'aria-pressed': 'false' }, on: { click: () => toggleTheme('night') } }),
      el('button', { id: 'bigBtn', text: 'Big', title: 'Bigger buttons and text for working in the dark',
        attrs: { 'aria-pressed': 'false' }, on: { click: () => toggleTheme('big') } }),
      el('button', { id: 'palBtn', text: 'Ctrl+K', title: 'Command palette: type what you want to do',
        attrs: { 'aria-label': 'Ctrl+K: command palette' }, on: { click: () => openPalette() } }),
      el('button', { id: 'sheetBtn', text: '?', title: 'Keyboard shortcuts', attrs: { 'aria-label': 'Keyboard shortcuts' },
        on: { click: () => openSheet() } }));
  }

  // The Blackout button follows the live state, whoever changed it (B, the phone, the show screen).
  function syncBlackout() {
    const b = document.getElementById('npBlack');
    if (!b) return;
    const on = !!A.live().blackout;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }

  // Themes apply before the first paint of the panels, so a night user never sees a bright flash.
  applyTheme('night', load('night', '0') === '1');
  applyTheme('big', load('big', '0') === '1');

  G.boot.done.then(() => {
    buildBar();
    applyTheme('night', load('night', '0') === '1');
    applyTheme('big', load('big', '0') === '1');
    buildStartCard();
    for (const p of topPanels()) wirePanelHand(p);
    watchPanels();
    chooseTab(tab, { silent: true });
    A.on('mode', () => { showPanels(); autoOpen(); });
    watchStatus();
    setTimeout(drawChecklist, 800);
    setInterval(drawChecklist, 2000);
    setInterval(syncBlackout, 500);
    A.on('live', syncBlackout);
  });

  G.toast = toast;
  G.openPalette = openPalette;
  G.openSheet = openSheet;
  // For the show screen (showmode.js) and tests: the modal layer helper and the tab switch.
  toast.modal = modal;
  toast.chooseTab = (name) => chooseTab(name);
  // For tests: one checklist pass now, as the 2 s timer runs it.
  toast.checklistPass = () => drawChecklist();
})(self.Glimmerkin = self.Glimmerkin || {});
