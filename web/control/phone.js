// web/control/phone.js: adds Glimmerkin.phone, the phone link in the control window: starting and stopping it,
// the phone addresses with a QR code each, the phone's picture as a picture source, and the remote's commands.
//
// Needs Glimmerkin.app, .dom, .host and .picture. Hooks for modules that come later:
// - Glimmerkin.phone.onCamera = (stream, label) => …: set by the camera rig; "Use phone as camera" hands it a
//   15-frames-per-second stream of the phone picture. Without it the button says the rig is missing.
// - The remote's commands: when the playback module (Glimmerkin.remote) is loaded it reads /api/remote/poll and
//   posts /api/remote/state itself. Without it this module collects the commands every 800 ms while the link
//   runs, hands each to Glimmerkin.app.doCmd and posts the state text (scene, blackout, health) back; with
//   neither module nor doCmd, the commands wait in the host's queue (at most 20).
// - Glimmerkin.app.on('phone-frame', fn): fn({seq, w, h, photo}) after each new phone frame is drawn.
(function (G) {
  'use strict';
  const A = G.app, D = G.dom, H = G.host;
  if (!A || !D || !H || !G.picture) {
    throw new Error('phone.js needs Glimmerkin.app, .dom, .host and .picture loaded first.');
  }
  const S = A.state;
  const { el } = D;

  const STATUS_MS = 200;
  const REMOTE_MS = 800;
  const CAMERA_FPS = 15;
  const msg = (e) => (e && e.message ? e.message : String(e));

  let running = false;
  let lastSeq = 0;
  let frame = null;           // {w, h, photo, seq} of the picture in the canvas
  let isCamera = false;
  let stream = null;
  let statusTimer = null;
  let remoteTimer = null;
  let busy = false;
  const canvas = el('canvas', { class: 'phone-canvas', width: 1, height: 1 });

  // Addresses for the log: the token is the link's only lock, so the log keeps only its start.
  const shorten = (url) => url.replace(/(\/p\/[0-9a-f]{4})[0-9a-f]+/, '$1...');

  const box = () => D.$('phoneBox');
  const $ = (id) => document.getElementById(id);

  function qr(i, remote) {
    return el('img', { class: 'phone-qr', alt: 'QR code of this address', width: 148, height: 148,
      src: H.url('/api/phone/qr', { which: i, type: remote ? 'remote' : undefined }) });
  }

  function addressList(urls, remote) {
    return urls.map((u, i) => el('div', { class: 'phone-addr' }, qr(i, remote),
      el('div', { class: 'phone-url', text: remote ? u + '/remote' : u })));
  }

  function showLink(st) {
    const urls = Array.isArray(st.urls) ? st.urls : [];
    const wall = st.firewall ? st.firewall + ' ' :
      'If a firewall blocks the phone, allow TCP port ' + st.port + ' on this PC (ufw or firewalld). ';
    D.fill($('phoneLinks'),
      el('div', { class: 'sub', text: 'On your phone (same Wi-Fi), open:' }), addressList(urls, false),
      el('div', { class: 'sub',
        text: 'Show remote (scenes, blackout, scare, brightness) at the same address plus /remote:' }),
      addressList(urls, true),
      el('div', { class: 'info', text: 'Chrome will warn the certificate is not trusted (it is this PC\'s own one): ' +
        'tap Advanced, then Proceed. ' + wall + 'Then tap "Take a photo" or "Start live video".' }));
  }

  function setRunning(on) {
    running = on;
    $('phoneGo').textContent = on ? 'Stop phone link' : 'Phone camera (Android/iPhone)';
    clearInterval(statusTimer);
    clearInterval(remoteTimer);
    statusTimer = remoteTimer = null;
    if (on) {
      statusTimer = setInterval(watch, STATUS_MS);
      remoteTimer = setInterval(collect, REMOTE_MS);
    } else {
      $('phoneUse').disabled = true;
      $('phoneCam').disabled = true;
      isCamera = false;
    }
  }

  async function start() {
    let st;
    try {
      st = await H.json('/api/phone/start', { method: 'POST' });
    } catch (e) {
      A.log('ERROR phone link: ' + msg(e));
      $('phoneInfo').textContent = msg(e);
      throw e;
    }
    showLink(st);
    A.log('Phone link started: ' + (st.urls || []).map(shorten).join(' '));
    $('phoneInfo').textContent = 'Phone link is on.';
    lastSeq = st.seq || 0;
    setRunning(true);
    return st;
  }

  async function stop() {
    try {
      await H.json('/api/phone/stop', { method: 'POST' });
    } catch (e) {
      A.log('ERROR phone link: ' + msg(e));
      $('phoneInfo').textContent = msg(e);
      return;
    }
    stopped();
  }

  function stopped() {
    setRunning(false);
    A.log('Phone link stopped');
    $('phoneInfo').textContent = 'Phone link is off.';
    D.fill($('phoneLinks'));
  }

  function connectedLine() {
    if (!frame) return;
    $('phoneInfo').textContent = 'Phone connected: ' + frame.w + 'x' + frame.h + ' ' +
      (frame.photo ? 'photo' : 'live frame') +
      ' (frame ' + frame.seq + ').' + (isCamera ? ' Phone is the camera.' : '');
  }

  // Status every 200 ms while the link runs; a new frame number fetches the frame. Errors here are ignored: the
  // next round asks again.
  async function watch() {
    if (busy || !running) return;
    busy = true;
    try {
      const st = await H.json('/api/phone/status');
      if (!st.running) {
        stopped();
        return;
      }
      if (st.seq > 0 && st.seq !== lastSeq) {
        const r = await H.request('/api/phone/frame', { query: { seq: st.seq } });
        const bmp = await createImageBitmap(await r.blob());
        canvas.width = bmp.width;
        canvas.height = bmp.height;
        canvas.getContext('2d').drawImage(bmp, 0, 0);
        bmp.close();
        lastSeq = st.seq;
        frame = { w: canvas.width, h: canvas.height, photo: !!st.photo, seq: st.seq };
        $('phoneUse').disabled = false;
        $('phoneCam').disabled = false;
        connectedLine();
        A.emit('phone-frame', Object.assign({}, frame));
      }
    } catch (e) {
      /* ignored: asked again in 200 ms */
    } finally {
      busy = false;
    }
  }

  // What the remote page shows: the scene, the blackout and a one-line health report.
  function stateText() {
    const h = typeof A.health === 'function' ? A.health() : {};
    let line = 'Projector ' + (h.projector || 'not open') + (h.fps != null ? ', ' + h.fps + ' fps' : '') + '. ';
    if (h.errors) line += h.errors + ' errors logged. ';
    if (h.moment) line += 'Moment: ' + h.moment;
    const scene = typeof A.sceneLabel === 'function' ? A.sceneLabel() : '';
    return { scene, blackout: !!S.live.blackout, health: line.trim() };
  }

  let collecting = false;
  async function collect() {
    // The playback module runs the exchange when it is there; two readers would split the commands.
    if (G.remote || typeof A.doCmd !== 'function' || collecting || !running) return;
    collecting = true;
    try {
      const got = await H.json('/api/remote/poll');
      for (const cmd of Array.isArray(got.cmds) ? got.cmds : []) {
        const word = String(cmd).slice(0, 64);
        A.log('Phone remote: ' + word);
        try { A.doCmd(word); } catch (e) { A.log('WARN remote command ' + word + ' failed: ' + msg(e)); }
      }
      await H.post('/api/remote/state', stateText());
    } catch (e) {
      /* ignored: the next round asks again */
    } finally {
      collecting = false;
    }
  }

  function usePicture() {
    if (!frame) return;
    G.picture.set(canvas, 'phone');
    const map = S.project.map;
    if (map && Array.isArray(map.pairs) && map.pairs.length >= 4) map.mode = 'camera';
    A.log('Picture taken from phone');
  }

  async function useAsCamera() {
    try {
      if (typeof phone.onCamera !== 'function') throw new Error('The camera rig is not part of this version yet.');
      if (!stream) {
        stream = canvas.captureStream(CAMERA_FPS);
        // A canvas stream only carries a frame when the canvas is drawn: a single photo is drawn again at the
        // stream's rate so the camera always has a current picture.
        setInterval(() => { if (frame) canvas.getContext('2d').drawImage(canvas, 0, 0); }, 1000 / CAMERA_FPS);
      }
      await phone.onCamera(stream, 'phone stream');
      isCamera = true;
      A.log('Phone is now the camera for calibration/motion. Use a steady tripod or prop.');
      connectedLine();
    } catch (e) {
      A.log('ERROR phone camera: ' + msg(e));
      $('phoneInfo').textContent = msg(e);
    }
  }

  function build() {
    D.fill(box(),
      el('div', { class: 'btns' },
        el('button', { id: 'phoneGo', text: 'Phone camera (Android/iPhone)', on: { click: () => {
          if (running) stop(); else start().catch(() => {});
        } } }),
        el('button', { id: 'phoneUse', text: 'Use phone picture', disabled: true, on: { click: usePicture } }),
        el('button', { id: 'phoneCam', text: 'Use phone as camera', disabled: true, on: { click: useAsCamera } })),
      el('div', { id: 'phoneInfo', class: 'info', text: 'Phone link is off.' }),
      el('div', { id: 'phoneLinks', class: 'phone-links' }), canvas);
  }

  build();

  // A reload of the control window while the link runs picks it up again.
  A.on('ready', async () => {
    try {
      const st = await H.json('/api/phone/status');
      if (st && st.running && !running) {
        showLink(st);
        $('phoneInfo').textContent = 'Phone link is on.';
        lastSeq = 0;
        setRunning(true);
      }
    } catch (e) { /* the button still starts it */ }
  });

  const phone = {
    start, stop, canvas, onCamera: null,
    running: () => running,
    frame: () => (frame ? Object.assign({}, frame) : null),
  };
  G.phone = phone;
})(self.Glimmerkin = self.Glimmerkin || {});
