// web/control/align.js: adds Glimmerkin.align, the control window's alignment flows: the webcam and the phone as
// picture source and camera, the camera picture under a white screen, the auto-calibration with its residual
// picture, the projector size check, saved alignments, manual four-corner alignment, per-surface calibration and
// the wall-plane refit. Needs Glimmerkin.app, .proj, .math, .dom, .calib, .projector, .jobs, .picture and .host.
//
// The phone link (control/phone.js, when loaded) can hand its picture stream to the camera rig: see phoneCamera.
(function (G) {
  'use strict';
  const A = G.app, P = G.proj, M = G.math, D = G.dom, C = G.calib;
  for (const [name, m] of [['app', A], ['proj', P], ['math', M], ['dom', D], ['calib', C], ['projectorWindow', G.projectorWindow],
    ['jobs', G.jobs], ['picture', G.picture], ['host', G.host]]) {
    if (!m) throw new Error('align.js needs Glimmerkin.' + name + ' loaded first.');
  }
  const S = A.state;
  const { el } = D;
  const PR = G.projectorWindow, J = G.jobs;
  const msg = (e) => (e && e.message ? e.message : String(e));
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);


  const rig = new C.Rig(document.getElementById('cam'), { log: (l) => A.log(l) });
  C.rig = rig;

  const W = {
    firstPicture: true,     // the long white-screen settle happens once per page life
    sizeWarn: false,
    sizeAsked: false,
    last: null,             // the last calibration result, for the residual picture
    phone: { isCamera: false },
  };

  const line = (id, text, colour) => {
    const e = document.getElementById(id);
    if (!e) return;
    e.textContent = text;
    e.style.color = colour || '';
  };
  const projSize = () => {
    const h = PR.hello();
    return h ? [h.w, h.h] : [1920, 1080];
  };
  const pairsOf = () => (Array.isArray(S.project.map.pairs) ? S.project.map.pairs : []);

  // A job's steps call this; while the run is busy the preview slows and motion sensing pauses (they read the flag).
  function busy(on) { J.set('calibrating', on); }

  // ---- Webcam ----------------------------------------------------------------------------------------------------------

  async function refreshCameras() {
    const sel = D.$('camSel');
    const list = await rig.devices();
    const running = rig.track() && rig.track().getSettings ? rig.track().getSettings().deviceId : '';
    D.fill(sel, list.map((d, i) => el('option', { value: d.deviceId, text: d.label || 'Camera ' + (i + 1) })));
    if (running && list.some((d) => d.deviceId === running)) sel.value = running;
  }

  async function startWebcam() {
    try {
      const r = await rig.start(D.$('camSel').value || null);
      await refreshCameras();
      D.$('camStart2').textContent = 'Restart webcam';
      line('camInfo', 'Webcam running ' + r.w + 'x' + r.h);
      W.phone.isCamera = false;
      A.emit('camera');
      return true;
    } catch (e) {
      A.log('ERROR webcam: ' + msg(e));
      line('camInfo', msg(e), '#f66');
      return false;
    }
  }

  // ---- The camera picture -------------------------------------------------------------------------------------------------

  function settleSec() {
    const v = Number(D.$('settleSec').value);
    return Number.isFinite(v) ? Math.min(40, Math.max(0, v)) : 15;
  }

  async function takePicture() {
    if (!rig.live()) throw new Error('Start the webcam first (step 2).');
    let lit = false;
    if (PR.hello()) {
      try {
        await PR.patternRetry({ kind: 'white' });
        lit = true;
        const s = W.firstPicture ? settleSec() : 1;
        if (W.firstPicture && s > 2) {
          A.log('White screen for ' + s + ' s so the webcam can settle its exposure and white balance...');
          for (let k = s; k > 0; k--) {
            J.check();
            line('calInfo', 'Letting the webcam settle on the white screen: ' + k + ' s (first picture only)');
            await sleep(1000);
            await rig.frames(1);
          }
        } else await sleep(800);
        W.firstPicture = false;
      } catch (e) {
        if (msg(e) === 'Stopped by you') throw e;
        A.log('WARN could not show the bright background: ' + msg(e));
      }
    }
    await rig.frames(3);
    const snap = rig.snapshotCanvas(1920);
    await PR.pattern(null);
    G.picture.set(snap, 'camera');
    S.project.scene.lit = lit;
    A.log(lit ? 'Room picture taken with a bright projector background.'
      : 'Room picture taken (projector window not open, so no bright background).');
    return snap;
  }

  async function useWebcamPicture() {
    try {
      await takePicture();
      if (pairsOf().length >= 4) { S.project.map.mode = 'camera'; P.bumpMap(); A.publishAll(); }
      A.changed('picture');
    } catch (e) {
      A.log('ERROR camera picture: ' + msg(e));
      line('calInfo', msg(e), '#f66');
    }
  }

  // ---- Alignment history ----------------------------------------------------------------------------------------------------

  function saveAlignment(label) {
    const map = S.project.map;
    if (map.mode === 'identity' && !pairsOf().length) return null;
    const entry = { id: P.uid('al'), t: Date.now(), label: String(label), rms: Number.isFinite(map.rms) ? map.rms : null,
      n: pairsOf().length, map: JSON.parse(JSON.stringify(map)) };
    const list = Array.isArray(S.project.alignHist) ? S.project.alignHist : (S.project.alignHist = []);
    list.unshift(entry);
    list.length = Math.min(list.length, 15);
    A.changed('alignment');
    drawHistory();
    return entry;
  }

  // After any change of the mapping. Live correction, when a later module provides it, rebuilds its tracking
  // reference and drops its correction through the hook `Glimmerkin.live.mapChanged()`.
  function afterMapChange() {
    P.bumpMap();
    if (G.live && typeof G.live.mapChanged === 'function') G.live.mapChanged();
    A.publishAll();
    A.changed('map');
    A.emit('refresh');
  }

  function restoreAlignment(id) {
    const a = (S.project.alignHist || []).find((x) => x.id === id);
    if (!a) return false;
    saveAlignment('Before restoring ' + a.label);
    S.project.map = Object.assign(P.newProject().map, JSON.parse(JSON.stringify(a.map)));
    afterMapChange();
    A.log('Alignment restored: ' + a.label);
    line('calInfo', 'Alignment restored: ' + a.label);
    return true;
  }

  function deleteAlignment(id) {
    S.project.alignHist = (S.project.alignHist || []).filter((x) => x.id !== id);
    A.changed('alignment');
    drawHistory();
  }

  function drawHistory() {
    const box = document.getElementById('alignList');
    if (!box) return;
    const list = Array.isArray(S.project.alignHist) ? S.project.alignHist : [];
    if (!list.length) { D.fill(box, el('div', { class: 'info', text: 'No saved alignments yet.' })); return; }
    D.fill(box, list.map((a) => {
      const d = new Date(a.t);
      const when = d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' }) + ' ' +
        d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
      return el('div', { class: 'row alignRow' },
        el('span', { text: when + ' - ' + a.label + (Number.isFinite(a.rms) ? ' (' + f1(a.rms) + ' px)' : '') }),
        el('button', { text: 'Restore', on: { click: () => restoreAlignment(a.id) } }),
        el('button', { text: 'x', title: 'Delete this alignment', on: { click: () => deleteAlignment(a.id) } }));
    }));
  }

  async function askSaveAlignment() {
    const n = (S.project.alignHist || []).length + 1;
    const name = await D.askText('Name for this alignment:', 'Alignment ' + n);
    if (name != null) saveAlignment(name.trim() || 'Alignment ' + n);
  }

  // ---- Auto-calibration ---------------------------------------------------------------------------------------------------

  function dotsLine(res) {
    const missed = res.missed && res.missed.length ? res.missed.map((i) => '#' + i).join(', ') : 'none';
    let t = 'Dots seen ' + res.seen + '/' + res.total + ', kept ' + (res.ok ? res.pairs.length : 0) + ', rejected ' +
      (res.ok ? res.rejected : 0) + '.' + (res.ok ? ' Worst dot #' + res.worstI + ': ' + f1(res.worst) + ' px.' : '') +
      ' Missed: ' + missed + ' (retried once).';
    if (res.ok) {
      t += ' Residuals (px): ' + res.residuals.map((r) => '#' + r.i + ' ' + f1(r.err) + (r.used ? '' : ' out')).join(', ');
    }
    return t;
  }

  function drawResidualPicture(res) {
    const c = document.getElementById('calResid');
    if (!c) return;
    if (!res || !res.ok) { c.hidden = true; return; }
    const pic = S.picture;
    const w = 480, h = Math.round(w * (S.project.scene.h || 9) / (S.project.scene.w || 16));
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#111';
    g.fillRect(0, 0, w, h);
    if (pic) { g.globalAlpha = 0.6; g.drawImage(pic, 0, 0, w, h); g.globalAlpha = 1; }
    C.drawResiduals(g, w, h, res, res.H);
    c.hidden = false;
  }

  async function autoCalibrate() {
    if (S.jobs.calibrating) return null;
    if (!rig.live()) { A.log('ERROR Start the webcam first (step 2).'); line('calInfo', 'Start the webcam first (step 2).', '#f66'); return null; }
    if (!PR.hello()) {
      A.log('ERROR Open the projector window first (step 1).');
      line('calInfo', 'Open the projector window first (step 1).', '#f66');
      return null;
    }
    busy(true);
    D.$('calRun').disabled = true;
    let locked = false;
    let res = null;
    try {
      const sc = S.project.scene;
      if (!sc.image || sc.source !== 'camera' || (!sc.lit && PR.hello())) await takePicture();
      const fine = D.$('calFine').checked, multi = D.$('calMulti').checked;
      saveAlignment('Before auto-calibration');
      if (D.$('calLock').checked) locked = await rig.lockExposure();
      const size = projSize();
      const show = (t) => { line('calInfo', t); J.setDetail(t); };
      // The map is replaced only when the run succeeds; a failed or stopped run leaves it exactly as it was.
      res = await C.calibrate(S.project, rig, (p) => (p ? PR.patternRetry(p) : (J.check(), PR.pattern(null))), size, show,
        { grid: fine ? C.makeGrid(5, 4) : C.GRID, multi, log: (l) => A.log(l) });
      line('calDots', dotsLine(res));
      W.last = res;
      drawResidualPicture(res);
      if (!res.ok) {
        line('calInfo', 'Calibration failed. ' + res.reason, '#f66');
        A.log('ERROR calibration failed: ' + res.reason);
        return res;
      }
      W.sizeWarn = false;
      line('sizeWarn', '');
      afterMapChange();
      saveAlignment('Auto-calibrated, ' + res.pairs.length + ' dots');
      const o = C.orientation(res.pairs);
      if (o) A.log(o.line);
      line('calInfo', 'Calibrated. ' + res.pairs.length + ' of ' + res.total + ' dots matched, error ' + f1(res.rms) +
        ' projector pixels.' + (res.held ? ' Check on ' + res.held.n + ' unseen dots: ' + f1(res.held.rms) + ' px.' : ''),
        '#5d5');
      A.hideBanner();
      return res;
    } catch (e) {
      A.log('ERROR calibration: ' + msg(e));
      line('calInfo', msg(e), '#f66');
      return null;
    } finally {
      if (locked) await rig.unlockExposure();
      try { await PR.pattern(null); } catch (e) { /* clearing needs no answer */ }
      busy(false);
      D.$('calRun').disabled = false;
      A.emit('refresh');
    }
  }

  // ---- Projector size check -----------------------------------------------------------------------------------------------

  // On every hello. The projector link stores the new size in projRes right after calling this, so projRes is
  // still the size from before this hello.
  function checkSize() {
    const map = S.project.map;
    const h = PR.hello();
    if (!h || map.mode !== 'camera' || !pairsOf().length) return;
    if (!Array.isArray(map.calRes)) {
      const prev = Array.isArray(map.projRes) ? map.projRes : null;
      map.calRes = prev ? prev.slice() : [h.w, h.h];
      if (prev) A.log('Calibration from an older version: assuming it was made at ' + prev[0] + 'x' + prev[1] + '.');
      A.changed('map');
    }
    const [cw, ch] = map.calRes;
    const dw = Math.abs(h.w - cw) / cw * 100, dh = Math.abs(h.h - ch) / ch * 100;
    if (dw > 1 || dh > 1) {
      W.sizeWarn = true;
      A.log('WARN projector window is ' + h.w + 'x' + h.h + ' but the calibration was made at ' + cw + 'x' + ch + ' (' +
        dw.toFixed(1) + '% / ' + dh.toFixed(1) + '% different). The picture may be shifted or stretched on the wall.');
      const box = document.getElementById('sizeWarn');
      if (box) {
        D.fill(box, el('b', { text: 'Window size changed:', style: { color: '#f66' } }), ' calibrated at ' + cw + 'x' + ch +
          ', now ' + h.w + 'x' + h.h + '. Make the projector window fullscreen again (F11) or recalibrate.');
      }
      if (!W.sizeAsked) {
        W.sizeAsked = true;
        // The in-page dialog waits for an answer without holding anything up: the show keeps running meanwhile.
        setTimeout(async () => {
          const yes = await D.ask('The projector window is ' + h.w + 'x' + h.h + ' but your alignment was made at ' + cw +
            'x' + ch + ', so the picture will be off on the wall.\n\nRecalibrate now? (about a minute, the projector ' +
            'shows test patterns)', { yes: 'Recalibrate', no: 'Not now' });
          if (yes) autoCalibrate();
        }, 1500);
      }
    } else if (W.sizeWarn) {
      W.sizeWarn = false;
      W.sizeAsked = false;
      line('sizeWarn', '');
      A.log('Projector window is back to ' + h.w + 'x' + h.h + ', matches the calibration.');
    }
  }
  C.onHello = checkSize;

  // ---- Manual alignment -------------------------------------------------------------------------------------------------------

  function toggleManual() {
    const b = D.$('calManual');
    if (!S.live.align) {
      S.project.map.mode = 'manual';
      S.live.align = { opacity: 0.6 };
      const v = document.getElementById('vProj');
      if (v) v.click();
      P.bumpMap();
      A.publishLive();
      A.publishProject();
      line('calInfo', 'Drag the 4 yellow corners in the Projector view until the projected picture lines up with the ' +
        'real house, then click Manual alignment again to finish.');
      b.textContent = 'Finish alignment';
    } else {
      S.live.align = null;
      b.textContent = 'Manual photo alignment';
      A.publishAll();
      A.changed('map');
    }
    A.emit('layout');
  }

  // ---- Per-surface calibration ------------------------------------------------------------------------------------------------

  async function calibrateSurface() {
    const say = (t, c) => line('surfCal', t, c);
    if (S.jobs.calibrating) return null;
    const s = A.selected && A.selected();
    if (!s) { say('Select a surface first.'); return null; }
    if (!rig.live() || !PR.hello()) { say('Start the webcam and the projector window first.'); return null; }
    const pairs = pairsOf();
    if (S.project.map.mode !== 'camera' || pairs.length < 4) {
      say('Run the normal calibration first (it gives the starting mapping).');
      return null;
    }
    if (S.project.scene.source !== 'camera') { say('This needs the room picture taken by the webcam.'); return null; }
    const H = M.fitH(pairs.map((q) => q.c), pairs.map((q) => q.p));
    const outline = (s.poly && s.poly.length >= 3 ? s.poly : s.quad) || [];
    const pts = outline.map((q) => M.apply(H, q[0], q[1]));
    const cl = (v) => Math.min(0.97, Math.max(0.03, v));
    const x0 = cl(Math.min(...pts.map((q) => q[0]))), x1 = cl(Math.max(...pts.map((q) => q[0])));
    const y0 = cl(Math.min(...pts.map((q) => q[1]))), y1 = cl(Math.max(...pts.map((q) => q[1])));
    const name = s.name || 'This surface';
    if (!(x1 - x0 >= 0.03 && y1 - y0 >= 0.03)) { say('That surface is too small or off the projector picture.'); return null; }
    const mx = (x1 - x0) * 0.12, my = (y1 - y0) * 0.12;
    const grid = [];
    for (const fy of [0, 0.5, 1]) for (const fx of [0, 0.5, 1]) {
      grid.push([x0 + mx + fx * (x1 - x0 - 2 * mx), y0 + my + fy * (y1 - y0 - 2 * my)]);
    }
    busy(true);
    say('Measuring 9 dots on ' + name + '... keep the camera still.');
    let locked = false;
    try {
      if (D.$('calLock').checked) locked = await rig.lockExposure();
      const res = await C.run(rig, (p) => (p ? PR.patternRetry(p) : PR.pattern(null)), projSize(), (t) => J.setDetail(t),
        { grid, multi: false, log: (l) => A.log(l) });
      const why = !res.ok ? res.reason : res.pairs.length < 5 ? 'only ' + res.pairs.length + ' dots usable' : '';
      if (why) {
        say('Not enough dots on ' + name + ': ' + why + '. Kept the wall mapping.');
        A.log('WARN surface calibration failed for ' + name + ': ' + why);
        return res;
      }
      s.cal = { pairs: res.pairs.map((q) => ({ c: q.c, p: q.p })), rms: res.rms, t: Date.now() };
      s.rev = (s.rev || 0) + 1;
      afterMapChange();
      A.log('Surface calibration for ' + name + ': ' + res.pairs.length + ' dots, error ' + f1(res.rms) +
        ' px (this surface now has its own mapping)');
      const box = document.getElementById('surfCal');
      if (box) D.fill(box, el('b', { text: name + ' has its own mapping now', style: { color: '#5d5' } }),
        ' (' + res.pairs.length + ' dots, error ' + f1(res.rms) + ' px).');
      return res;
    } catch (e) {
      say(msg(e));
      A.log('WARN surface calibration failed for ' + name + ': ' + msg(e));
      return null;
    } finally {
      if (locked) await rig.unlockExposure();
      try { await PR.pattern(null); } catch (e) { /* clearing needs no answer */ }
      busy(false);
    }
  }

  function surfaceUsesWall() {
    const s = A.selected && A.selected();
    if (!s) { line('surfCal', 'Select a surface first.'); return; }
    delete s.cal;
    s.rev = (s.rev || 0) + 1;
    afterMapChange();
    line('surfCal', (s.name || 'This surface') + ' uses the wall mapping again.');
  }

  // ---- Wall-plane refit ------------------------------------------------------------------------------------------------------

  // Even-odd rule.
  function inPoly(pt, poly) {
    let on = false;
    for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
      const a = poly[i], b = poly[j];
      if ((a[1] > pt[1]) !== (b[1] > pt[1]) && pt[0] < (b[0] - a[0]) * (pt[1] - a[1]) / (b[1] - a[1]) + a[0]) on = !on;
    }
    return on;
  }

  const OFF_WALL = new Set(['mirror', 'window', 'screen', 'shelf', 'fireplace', 'furniture', 'curtain']);

  // After room detection: drops calibration dots that landed on objects or off the wall plane in depth.
  // surfaces: detected surfaces with `cls` and an outline; depth: {data, w, h} or null.
  function refitWall(surfaces, depth, rand) {
    try {
      const map = S.project.map;
      const pairs = pairsOf();
      if (map.mode !== 'camera' || pairs.length < 10) return false;
      const marks = pairs.map((q) => {
        const s = (surfaces || []).find((x) => OFF_WALL.has(x.cls) &&
          inPoly(q.c, (x.poly && x.poly.length >= 3 ? x.poly : x.quad) || []));
        return s ? s.cls : null;
      });
      if (depth && depth.data) {
        const z = pairs.map((q) => {
          const x = Math.min(depth.w - 1, Math.max(0, Math.round(q.c[0] * depth.w - 0.5)));
          const y = Math.min(depth.h - 1, Math.max(0, Math.round(q.c[1] * depth.h - 0.5)));
          return depth.data[y * depth.w + x];
        });
        const free = pairs.map((q, k) => k).filter((k) => !marks[k]);
        if (free.length >= 6) {
          const rnd = rand || Math.random;
          const planeOf = (ks) => {
            const S3 = [[0, 0, 0], [0, 0, 0], [0, 0, 0]], b = [0, 0, 0];
            for (const k of ks) {
              const v = [pairs[k].c[0], pairs[k].c[1], 1];
              for (let i = 0; i < 3; i++) { b[i] += v[i] * z[k]; for (let j = 0; j < 3; j++) S3[i][j] += v[i] * v[j]; }
            }
            const det = (m) => m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
              m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            const d = det(S3);
            if (Math.abs(d) < 1e-9) return null;
            return [0, 1, 2].map((c) => det(S3.map((row, i) => row.map((v, j) => (j === c ? b[i] : v)))) / d);
          };
          const dist = (pl, k) => Math.abs(pl[0] * pairs[k].c[0] + pl[1] * pairs[k].c[1] + pl[2] - z[k]);
          let best = null, bestIn = [];
          for (let t = 0; t < 150; t++) {
            const pick = new Set();
            while (pick.size < 3) pick.add(free[Math.floor(rnd() * free.length)]);
            const pl = planeOf([...pick]);
            if (!pl) continue;
            const ins = free.filter((k) => dist(pl, k) < 0.05);
            if (ins.length > bestIn.length) { best = pl; bestIn = ins; }
          }
          if (best && bestIn.length >= 6) {
            const pl = planeOf(bestIn) || best;
            for (const k of free) if (dist(pl, k) > 0.08) marks[k] = 'off the wall plane in depth';
          }
        }
      }
      const n = marks.filter(Boolean).length;
      if (!n) { A.log('Calibration check against the room: all dots are on the wall plane'); return false; }
      if (pairs.length - n < 8 || n > 0.45 * pairs.length) {
        A.log('Calibration check: ' + n + ' of ' + pairs.length + ' dots look off the wall plane, which is too many to ' +
          'drop, kept all');
        return false;
      }
      const keep = pairs.filter((q, k) => !marks[k]), off = pairs.filter((q, k) => marks[k]);
      const size = projSize();
      const rmsOf = (list) => {
        const H = M.fitH(list.map((q) => q.c), list.map((q) => q.p));
        if (!H) return NaN;
        let ss = 0;
        for (const q of list) ss += C.errPx(H, q.c, q.p, size) ** 2;
        return Math.sqrt(ss / list.length);
      };
      const old = Number.isFinite(map.rms) ? map.rms : rmsOf(pairs), now = rmsOf(keep);
      saveAlignment('Before dropping off-wall calibration dots');
      map.offPairs = off;
      map.pairs = keep;
      map.rmsBefore = old;
      map.rms = now;
      afterMapChange();
      const reasons = [...new Set(marks.filter(Boolean))].join(', ');
      A.log('Calibration refit on the wall only: dropped ' + n + ' dots (' + reasons + '), ' + keep.length + ' kept, rms ' +
        f1(old) + ' -> ' + f1(now) + ' px. (Objects off the wall, like a shelf, still use the wall\'s mapping.)');
      return true;
    } catch (e) {
      A.log('WARN calibration check against the room skipped: ' + msg(e));
      return false;
    }
  }

  // ---- Phone as camera ----------------------------------------------------------------------------------------------------
  // The phone link (control/phone.js) owns starting the link and its picture; it hands its stream to the rig here.

  async function phoneCamera(stream, label) {
    await rig.useCanvasStream(stream, label);
    W.phone.isCamera = true;
    D.$('camPic').disabled = false;
    A.emit('camera');
  }
  const phoneLink = G.need.optional('phone');
  if (phoneLink) phoneLink.onCamera = phoneCamera;

  // ---- Panel -------------------------------------------------------------------------------------------------------------------

  function build() {
    const settle = el('input', { type: 'number', id: 'settleSec', min: 0, max: 40, class: 'num',
      title: 'How long the first webcam picture waits on the white screen' });
    settle.value = '15';
    D.fill(D.$('camBox'),
      el('div', { class: 'btns' },
        el('button', { id: 'camStart2', text: 'Start webcam', on: { click: startWebcam } }),
        el('button', { id: 'camPic', text: 'Use webcam picture as the room picture', on: { click: useWebcamPicture } })),
      el('label', { class: 'row' }, el('span', { class: 'lbl', text: 'White screen settle' }), settle, ' s'),
      el('div', { id: 'camInfo', class: 'info' }));
    const box = (id, label, on) => D.check(label, on, () => {}, { id });
    D.fill(D.$('calBox'),
      el('div', { class: 'btns' },
        el('button', { id: 'calRun', class: 'primary', text: 'Auto-calibrate with webcam', on: { click: autoCalibrate } }),
        el('button', { id: 'calManual', text: 'Manual photo alignment', on: { click: toggleManual } })),
      box('calFine', 'Fine grid (20 dots)', false),
      box('calMulti', 'Multi-pass (corners, edges, self-check)', true),
      box('calLock', 'Lock camera exposure', true),
      D.check('Per-object fit', S.project.map.local !== false, (on) => {
        S.project.map.local = on; P.bumpMap(); A.changed('map');
      }, { id: 'localfit' }),
      el('div', { id: 'calInfo', class: 'info' }),
      el('div', { id: 'sizeWarn', class: 'info' }),
      el('div', { id: 'calDots', class: 'info small' }),
      el('canvas', { id: 'calResid', hidden: true, class: 'resid', title: 'Each dot: where the mapping expects it ' +
        '(ring) and where the camera saw it (arrow tip)' }),
      el('div', { class: 'btns small' },
        el('button', { id: 'calSurf', text: 'Calibrate this surface', on: { click: calibrateSurface } }),
        el('button', { id: 'calSurfReset', text: 'Use wall mapping', on: { click: surfaceUsesWall } })),
      el('div', { id: 'surfCal', class: 'info' }),
      el('div', { class: 'sub', text: 'Saved alignments' }),
      el('div', { class: 'btns small' },
        el('button', { id: 'alignSave', text: 'Save this alignment', on: { click: askSaveAlignment } })),
      el('div', { id: 'alignList' }));
    drawHistory();
  }

  build();
  rig.devices().then((list) => {
    if (list.length) D.fill(D.$('camSel'), list.map((d, i) => el('option', { value: d.deviceId, text: d.label || 'Camera ' + (i + 1) })));
  });
  A.on('project', () => {
    drawHistory();
    const lf = document.getElementById('localfit');
    if (lf) lf.checked = S.project.map.local !== false;
  });

  G.align = {
    rig, startWebcam, takePicture, autoCalibrate, checkSize, saveAlignment, restoreAlignment, deleteAlignment,
    toggleManual, calibrateSurface, surfaceUsesWall, refitWall,
    get last() { return W.last; },
  };
})(self.Glimmerkin = self.Glimmerkin || {});
