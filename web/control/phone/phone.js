// control/phone/phone.js: the phone link in the control window: starting and stopping it, the phone addresses with
// a QR code each, and the phone's picture as a picture source and as the camera.
//
// "Use phone as camera" hands the camera rig (calibrate/align.js) a 15-frames-per-second stream of the phone
// picture; when the link stops, the rig gives that stream up. The remote's commands are answered by
// show/remote.js. The host announces each new phone frame on the hub (phoneFrame {seq, photo}); the picture is
// fetched once per announced number. After it is drawn the control window's `phone-frame` event carries
// {seq, w, h, photo}, and `phone-link` (true or false) tells the other panels when the link starts or stops.
import * as H from '../../link/host.js';
import * as N from '../../link/net.js';
import * as MSG from '../../link/messages.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as picture from '../edit/picture.js';
import * as align from '../calibrate/align.js';

const S = A.state;
const { el } = D;

const CAMERA_FPS = 15;
const msg = (e) => (e && e.message ? e.message : String(e));

let running = false;
let lastSeq = 0;                // the number of the newest frame fetched (or tried)
let wanted = null;              // {seq, photo} of the newest frame announced
let fetching = false;
let lastFrame = null;           // {w, h, photo, seq} of the picture in the canvas
let isCamera = false;
let stream = null;
let redraw = null;
let checking = null;            // the status read in flight
let checkAgain = false;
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

// Whether the canvas holds a frame of the link that runs now.
const hasFrame = () => running && !!lastFrame && lastSeq > 0 && lastFrame.seq === lastSeq;

function buttons() {
  $('phoneUse').disabled = !hasFrame();
  $('phoneCam').disabled = !hasFrame();
}

function setRunning(on) {
  const was = running;
  running = on;
  $('phoneGo').textContent = on ? 'Stop phone link' : 'Phone camera (Android/iPhone)';
  buttons();
  if (!on) releaseCamera();
  if (was !== on) A.emit('phone-link', on);
}

// The phone stream stops with the link: a stream of the last picture drawn again and again would look like a
// working camera that never sees anything move.
function releaseCamera() {
  clearInterval(redraw);
  redraw = null;
  if (stream) for (const t of stream.getTracks()) t.stop();
  stream = null;
  if (isCamera) align.phoneCameraStopped();
  isCamera = false;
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
  const was = running;
  setRunning(false);
  if (was) A.log('Phone link stopped');
  $('phoneInfo').textContent = 'Phone link is off.';
  D.fill($('phoneLinks'));
}

function connectedLine() {
  if (!lastFrame) return;
  $('phoneInfo').textContent = 'Phone connected: ' + lastFrame.w + 'x' + lastFrame.h + ' ' +
    (lastFrame.photo ? 'photo' : 'live frame') +
    ' (frame ' + lastFrame.seq + ').' + (isCamera ? ' Phone is the camera.' : '');
}

// The link started or stopped somewhere (this window, another one, the host): one status read says which.
async function checkLink() {
  if (checking) { checkAgain = true; return checking; }
  checking = (async () => {
    do {
      checkAgain = false;
      try {
        const st = await H.json('/api/phone/status');
        if (st && st.running && !running) {
          showLink(st);
          setRunning(true);
          // The newest frame may have been drawn already (the hub hands it over as the window opens).
          if (hasFrame()) connectedLine();
          else $('phoneInfo').textContent = 'Phone link is on.';
        } else if (st && !st.running && running) {
          stopped();
        }
      } catch (e) {
        /* a build without the phone link, or the host gone: the button still starts it */
      }
    } while (checkAgain);
    checking = null;
  })();
  return checking;
}

// phoneFrame from the hub: null when the link started or stopped (the frame numbers begin again), else the
// newest frame's number. Frames announced while one is fetched are not fetched: only the newest is.
function onFrame(m) {
  if (m === null || typeof m !== 'object') {
    lastSeq = 0;
    wanted = null;
    buttons();
    checkLink();
    return;
  }
  const seq = Number(m.seq);
  if (!Number.isSafeInteger(seq) || seq <= 0) return;
  wanted = { seq, photo: m.photo === true };
  fetchNewest();
}

async function fetchNewest() {
  if (fetching) return;
  fetching = true;
  try {
    while (wanted && wanted.seq !== lastSeq) {
      const w = wanted;
      lastSeq = w.seq;
      try {
        await draw(w);
      } catch (e) {
        // The link stopped meanwhile (the frame is gone) or the picture was unreadable: the next frame is
        // announced as it arrives.
        if (running) A.log('WARN phone frame ' + w.seq + ' could not be shown: ' + msg(e));
      }
    }
  } finally {
    fetching = false;
  }
}

async function draw(w) {
  const r = await H.request('/api/phone/frame', { query: { seq: w.seq } });
  const bmp = await createImageBitmap(await r.blob());
  canvas.width = bmp.width;
  canvas.height = bmp.height;
  canvas.getContext('2d').drawImage(bmp, 0, 0);
  bmp.close();
  lastFrame = { w: canvas.width, h: canvas.height, photo: w.photo, seq: w.seq };
  A.emit('phone-frame', Object.assign({}, lastFrame));
  // A frame the hub handed over as this window opened comes before the window knows the link runs.
  if (!running) {
    checkLink();
    return;
  }
  buttons();
  connectedLine();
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
      redraw = setInterval(() => { if (lastFrame) canvas.getContext('2d').drawImage(canvas, 0, 0); }, 1000 / CAMERA_FPS);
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
  N.listen(MSG.CTL, { phoneFrame: onFrame });
  // A reload of the control window while the link runs picks it up again (and the hub hands it the newest frame).
  ctx.onReady(() => checkLink());
}

export const isRunning = () => running;
export const frame = () => (lastFrame ? Object.assign({}, lastFrame) : null);
