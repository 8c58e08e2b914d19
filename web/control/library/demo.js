// control/library/demo.js: the drawn demo house and demo room with their surfaces.
//
// Both pictures are painted here on a 1280 x 720 canvas, so the whole studio can be tried without a photo, a
// webcam or a projector; the surfaces are the painted shapes themselves, so every look lands exactly on its shape.
import * as M from '../../projection/math.js';
import * as P from '../../projection/project.js';

const W = 1280, H = 720;
const rect = (x0, y0, x1, y1) => [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];
// 16 points at equal angles, starting at angle 0.
const ellipse = (cx, cy, rx, ry) => Array.from({ length: 16 }, (_, i) => {
  const a = (i / 16) * Math.PI * 2;
  return [cx + rx * Math.cos(a), cy + ry * Math.sin(a)];
});
const bbox = (pts) => {
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  return rect(Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys));
};

const ROOF = [[0.18, 0.4], [0.5, 0.14], [0.82, 0.4]];

export function shapes() {
  // The roof line as a thin band: the path lifted by 0.008, then walked back lowered by 0.008.
  const band = ROOF.map(([x, y]) => [x, y - 0.008]).concat(ROOF.slice().reverse().map(([x, y]) => [x, y + 0.008]));
  return [
    { cls: 'wall', name: 'House wall', poly: [[0.2, 0.4], [0.2, 0.9], [0.78, 0.9], [0.78, 0.4], [0.5, 0.4]] },
    { cls: 'wall', name: 'Garage wall', poly: rect(0.78, 0.52, 0.98, 0.9) },
    { cls: 'garage', name: 'Garage door', poly: rect(0.8, 0.6, 0.96, 0.9) },
    { cls: 'window', name: 'Window left', poly: rect(0.26, 0.5, 0.38, 0.66) },
    { cls: 'window', name: 'Window right', poly: rect(0.6, 0.5, 0.72, 0.66) },
    { cls: 'window', name: 'Window attic', poly: rect(0.46, 0.26, 0.54, 0.36) },
    { cls: 'door', name: 'Front door', poly: rect(0.44, 0.62, 0.54, 0.9) },
    { cls: 'tree', name: 'Tree left', poly: ellipse(0.1, 0.62, 0.08, 0.24) },
    { cls: 'tree', name: 'Bush', poly: ellipse(0.33, 0.86, 0.07, 0.05) },
    { cls: 'lawn', name: 'Lawn', poly: rect(0, 0.9, 1, 1) },
    { cls: 'roofline', name: 'Roofline', poly: band, edgePath: ROOF.map((p) => p.slice()) },
  ];
}

// Turns a point about (cx, cy) by `deg` degrees as it looks on the 16:9 picture: x offsets are widened to the
// picture's proportions before turning and narrowed again after.
const ASPECT = 1.78;
function turn(pts, cx, cy, deg) {
  const a = (deg * Math.PI) / 180, c = Math.cos(a), s = Math.sin(a);
  return pts.map(([x, y]) => {
    const dx = (x - cx) * ASPECT, dy = y - cy;
    return [cx + (dx * c - dy * s) / ASPECT, cy + dx * s + dy * c];
  });
}

export function roomShapes() {
  return [
    { cls: 'wall', name: 'Wall', poly: rect(0, 0, 1, 0.85) },
    { cls: 'floor', name: 'Floor', poly: rect(0, 0.85, 1, 1) },
    { cls: 'fireplace', name: 'Fireplace / mantel 1', poly: rect(0.36, 0.5, 0.64, 0.85) },
    { cls: 'mirror', name: 'Mirror 1', poly: rect(0.41, 0.14, 0.59, 0.44) },
    { cls: 'frame', name: 'Picture frame 1', poly: rect(0.14, 0.2, 0.28, 0.42) },
    { cls: 'frame', name: 'Picture frame 2', poly: turn(rect(0.7, 0.22, 0.84, 0.38), 0.77, 0.3, -8) },
    { cls: 'window', name: 'Window 1', poly: rect(0.86, 0.12, 0.97, 0.55) },
    { cls: 'door', name: 'Door 1', poly: rect(0.03, 0.4, 0.12, 0.85) },
  ];
}

function surfaceOf(shape, quad) {
  const s = {
    id: P.uid('sf'), name: shape.name, cls: shape.cls, poly: shape.poly.map((p) => p.slice()), quad,
    visible: true, cutouts: shape.cls === 'wall', feather: 2, brightness: 1, opacity: 1, rev: 1,
  };
  if (shape.edgePath) {
    s.edgePath = shape.edgePath.map((p) => p.slice());
    s.cutouts = false;
    s.feather = 1;
  }
  return s;
}

export function surfaces() {
  return shapes().map((sh) => {
    const boxed = sh.cls === 'tree' || sh.cls === 'lawn' || sh.cls === 'roofline';
    return surfaceOf(sh, boxed ? bbox(sh.poly) : M.quadOf(sh.poly));
  });
}

export function roomSurfaces() {
  return roomShapes().map((sh) => {
    const best = sh.cls === 'wall' || sh.cls === 'floor';
    return surfaceOf(sh, best ? M.quadOf(sh.poly) : sh.poly.map((p) => p.slice()));
  });
}

function canvas() {
  const c = document.createElement('canvas');
  c.width = W;
  c.height = H;
  return c;
}

function fillPoly(ctx, pts, colour) {
  ctx.fillStyle = colour;
  ctx.beginPath();
  pts.forEach(([x, y], i) => (i ? ctx.lineTo(x * W, y * H) : ctx.moveTo(x * W, y * H)));
  ctx.closePath();
  ctx.fill();
}

export function make() {
  const c = canvas();
  const ctx = c.getContext('2d');
  const sky = ctx.createLinearGradient(0, 0, 0, H);
  sky.addColorStop(0, '#0b1030');
  sky.addColorStop(1, '#1b2038');
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = '#ffffff';
  for (let i = 0; i < 60; i++) ctx.fillRect(Math.floor(Math.random() * W), Math.floor(Math.random() * 250), 2, 2);
  const byName = new Map(shapes().map((s) => [s.name, s.poly]));
  fillPoly(ctx, rect(0, 0.9, 1, 1), '#1c3a1c');
  fillPoly(ctx, ROOF, '#4a3030');
  fillPoly(ctx, rect(0.2, 0.4, 0.78, 0.9), '#8a8f9c');
  fillPoly(ctx, byName.get('Garage wall'), '#7c818e');
  fillPoly(ctx, byName.get('Garage door'), '#c9ccd4');
  ctx.fillStyle = '#164a22';
  ctx.beginPath(); ctx.ellipse(0.1 * W, 0.62 * H, 0.08 * W, 0.24 * H, 0, 0, Math.PI * 2); ctx.fill();
  ctx.fillStyle = '#1b5a2a';
  ctx.beginPath(); ctx.ellipse(0.33 * W, 0.86 * H, 0.07 * W, 0.05 * H, 0, 0, Math.PI * 2); ctx.fill();
  for (const n of ['Window left', 'Window right', 'Window attic']) fillPoly(ctx, byName.get(n), '#223');
  fillPoly(ctx, byName.get('Front door'), '#5a3a22');
  return c;
}

const ROOM_COLOURS = { fireplace: '#5a4638', mirror: '#8fb0c0', frame: '#b08a4a', window: '#223a5a',
  door: '#5a3a22' };

export function makeRoom() {
  const c = canvas();
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#3a3340';
  ctx.fillRect(0, 0, W, H);
  fillPoly(ctx, rect(0, 0.85, 1, 1), '#2a1d14');
  for (const s of roomShapes()) if (Object.hasOwn(ROOM_COLOURS, s.cls)) fillPoly(ctx, s.poly, ROOM_COLOURS[s.cls]);
  fillPoly(ctx, rect(0.4, 0.62, 0.6, 0.85), '#14100c');
  return c;
}

// The demo project of either kind with its picture, as the "Demo house" and "Demo room" buttons open it:
// { doc, picture } where picture is the drawn canvas and doc.scene.image its JPEG.
export function project(kind) {
  const room = kind === 'room';
  const picture = room ? makeRoom() : make();
  const doc = P.newProject(room ? 'Demo room' : 'Demo house');
  if (room) doc.mode = 'room';
  doc.scene = { image: picture.toDataURL('image/jpeg', 0.85), w: W, h: H, source: 'photo' };
  doc.surfaces = room ? roomSurfaces() : surfaces();
  P.applyTheme(doc, 'Halloween');
  return { doc, picture };
}
