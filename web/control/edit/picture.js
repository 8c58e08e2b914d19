// control/edit/picture.js: the house (or room) picture: "Load photo..." and the one way every
// source (a file, later the webcam and the phone) becomes the project's picture.
import * as frame from '../../projection/frame.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const S = A.state;
const { el } = D;

export const MAX_SIDE = 2048;
const QUALITY = 0.9;
const msg = (e) => (e && e.message ? e.message : String(e));

// The picture drawn on a canvas whose longer side is at most 2048 pixels (never enlarged).
export function scaled(src) {
  const w0 = src.naturalWidth || src.videoWidth || src.width;
  const h0 = src.naturalHeight || src.videoHeight || src.height;
  if (!(w0 > 0 && h0 > 0)) throw new Error('The picture has no size.');
  const k = Math.min(1, MAX_SIDE / Math.max(w0, h0));
  const w = Math.max(1, Math.round(w0 * k)), h = Math.max(1, Math.round(h0 * k));
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.getContext('2d').drawImage(src, 0, 0, w, h);
  return c;
}

// Makes a picture (image, bitmap, video frame or canvas) the project's picture. source: "photo", "camera" or
// "phone". The whole scene record is replaced, so `lit` is cleared until the webcam flow sets it again.
export function set(src, source) {
  const c = scaled(src);
  S.project.scene = { image: c.toDataURL('image/jpeg', QUALITY), w: c.width, h: c.height, source };
  A.usePicture(c);
  frame.bumpMap();
  A.publishAll();
  A.emit('refresh');
  A.changed('picture');
  return c;
}

const DEMO_NAMES = new Set(['Demo house', 'Demo room']);

// The demo's surfaces were drawn for the demo picture and do not fit the user's own photo: they may go in one
// step, which one Undo brings back.
async function offerClearDemo() {
  const room = S.project.mode === 'room';
  const n = S.project.surfaces.length;
  const yes = await D.ask('The ' + n + ' surfaces of the demo ' + (room ? 'room' : 'house') + ' are still drawn over ' +
    'your photo, and they will not fit it. Clear them, so you can mark your own ' +
    (room ? 'mirrors, frames and walls' : 'windows, doors and walls') + '? (Undo brings them back.)',
  { title: 'Your own photo', yes: 'Clear demo surfaces', no: 'Keep them' });
  if (!yes) return false;
  A.takeSnapshot();
  for (const s of S.project.surfaces) if (S.renderer) S.renderer.forget(s.id);
  S.project.surfaces = [];
  S.sel = null;
  frame.bumpMap();
  A.emit('refresh');
  A.changed('surface');
  A.takeSnapshot();
  A.log('Cleared the ' + n + ' demo surfaces for the new photo (Undo brings them back)');
  A.status('Demo surfaces cleared. Mark your own in step 4 or 5.');
  return true;
}

function decode(file) {
  return new Promise((ok, fail) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => { URL.revokeObjectURL(url); ok(img); };
    img.onerror = () => { URL.revokeObjectURL(url); fail(new Error('"' + file.name + '" could not be read as a picture.')); };
    img.src = url;
  });
}

export async function fromFile(file) {
  try {
    const img = await decode(file);
    // A photo is not taken from the webcam's point of view, so a webcam calibration no longer fits it; the
    // calibration pairs stay in the document for a later webcam picture.
    if (S.project.map.mode === 'camera') {
      S.project.map.mode = 'manual';
      A.log('Photo loaded: switched to manual alignment (photo is not from the webcam)');
    }
    const overDemo = DEMO_NAMES.has(S.project.name);
    const c = set(img, 'photo');
    A.log('Picture loaded from "' + file.name + '" (' + c.width + ' x ' + c.height + ')');
    A.status('Picture loaded: ' + c.width + ' x ' + c.height + '.');
    if (overDemo) {
      // From now on this is the user's own house (or room), not the demo: its working copy says so.
      S.project.name = S.project.mode === 'room' ? 'My room' : 'My house';
      A.changed('name');
      if (S.project.surfaces.length) offerClearDemo();
    }
    return true;
  } catch (e) {
    A.log('ERROR load photo: ' + msg(e));
    A.status(msg(e));
    return false;
  }
}

export function wire() {
  const input = el('input', { type: 'file', accept: 'image/*', hidden: true, id: 'photoFile' });
  input.addEventListener('change', () => {
    const f = input.files && input.files[0];
    input.value = '';
    if (f) fromFile(f);
  });
  D.fill(D.$('picBox'), el('div', { class: 'btns' },
    el('button', { id: 'loadPhoto', class: 'primary', text: 'Load photo...', title: 'A photo of the house from the ' +
      'projector\'s side, as straight-on as you can', on: { click: () => input.click() } }), input));
}
