// control/phone/phone.js: the phone link in the control window: starting and stopping it, the phone addresses with
// a QR code each, and the phone's picture as a picture source and as the camera.
//
// "Use phone as camera" hands the camera rig (calibrate/align.js) a 15-frames-per-second stream of the phone
// picture. The remote's commands are read and answered by show/remote.js. After each new phone frame is drawn
// the control window's `phone-frame` event carries {seq, w, h, photo}.
import * as H from '../../link/host.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as picture from '../edit/picture.js';
import * as align from '../calibrate/align.js';

const S = A.state;
const { el } = D;

const STATUS_MS = 200;
const CAMERA_FPS = 15;
const msg = (e) => (e && e.message ? e.message : String(e));

let running = false;
let lastSeq = 0;
let lastFrame = null;           // {w, h, photo, seq} of the picture in the canvas
let isCamera = false;
let stream = null;
let statusTimer = null;
let busy = false;
// The phone picture as it was last drawn (made when the panel is wired).
export let canvas = null;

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
  statusTimer = null;
  if (on) {
    statusTimer = setInterval(watch, STATUS_MS);
  } else {
    $('phoneUse').disabled = true;
    $('phoneCam').disabled = true;
    isCamera = false;
  }
}

export async function start() {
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

export async function stop() {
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
  if (!lastFrame) return;
  $('phoneInfo').textContent = 'Phone connected: ' + lastFrame.w + 'x' + lastFrame.h + ' ' +
    (lastFrame.photo ? 'photo' : 'live frame') +
    ' (frame ' + lastFrame.seq + ').' + (isCamera ? ' Phone is the camera.' : '');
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
      lastFrame = { w: canvas.width, h: canvas.height, photo: !!st.photo, seq: st.seq };
      $('phoneUse').disabled = false;
      $('phoneCam').disabled = false;
      connectedLine();
      A.emit('phone-frame', Object.assign({}, lastFrame));
    }
  } catch (e) {
    /* ignored: asked again in 200 ms */
  } finally {
    busy = false;
  }
}

function usePicture() {
  if (!lastFrame) return;
  picture.set(canvas, 'phone');
  const map = S.project.map;
  if (map && Array.isArray(map.pairs) && map.pairs.length >= 4) map.mode = 'camera';
  A.log('Picture taken from phone');
}

async function useAsCamera() {
  try {
    if (!stream) {
      stream = canvas.captureStream(CAMERA_FPS);
      // A canvas stream only carries a frame when the canvas is drawn: a single photo is drawn again at the
      // stream's rate so the camera always has a current picture.
      setInterval(() => { if (lastFrame) canvas.getContext('2d').drawImage(canvas, 0, 0); }, 1000 / CAMERA_FPS);
    }
    await align.phoneCamera(stream, 'phone stream');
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

export function wire(ctx) {
  canvas = el('canvas', { class: 'phone-canvas', width: 1, height: 1 });
  build();
  // A reload of the control window while the link runs picks it up again.
  ctx.onReady(async () => {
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
}

export const isRunning = () => running;
export const frame = () => (lastFrame ? Object.assign({}, lastFrame) : null);
