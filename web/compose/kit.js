// web/compose/kit.js: the room kit for using Gemini on the web by hand: the photo with every
// surface outlined and numbered, the clean photo, and a prompt describing each numbered surface.
//
// The clock that names the files may be replaced with `setClock`.
import * as P from '../projection/project.js';
import * as H from '../link/host.js';

let clock = () => new Date();

// fn() -> the Date that names the kit's files.
export function setClock(fn) {
  clock = typeof fn === 'function' ? fn : () => new Date();
}

const fin = Number.isFinite;
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const ASPECTS = Object.freeze([['1:1', 1], ['4:3', 4 / 3], ['3:4', 3 / 4], ['16:9', 16 / 9], ['9:16', 9 / 16],
  ['3:2', 1.5], ['2:3', 2 / 3]]);

// The nearest label by |ln(label / a)|; the earlier label on a tie. A ratio that is not a positive number (an
// outline without extent) counts as square.
export function nearestAspect(a) {
  if (!(a > 0) || !fin(a)) return ASPECTS[0][0];
  let best = ASPECTS[0][0], bestD = Infinity;
  for (const [label, r] of ASPECTS) {
    const d = Math.abs(Math.log(r / a));
    if (d < bestD) { best = label; bestD = d; }
  }
  return best;
}

export function positionWords(x, y) {
  const v = y < 0.34 ? 'upper' : y > 0.66 ? 'lower' : 'middle';
  const h = x < 0.34 ? 'left' : x > 0.66 ? 'right' : 'center';
  return v + ' ' + h;
}

export const IDEAS_HOUSE = new Map(Object.entries({
  window: 'a glowing figure or silhouette behind the glass (ghost, witch, shadow creature), lit from inside',
  door: 'a creepy entrance: a portal, a creature pushing through, glowing eyes, or a reaching hand',
  garage: 'one big, dramatic scene (haunted house, giant monster face, graveyard, swarm of bats) that reads from the street',
  wall: 'a large atmospheric scene or a few big characters, with room left dark between them',
  roofline: 'a row of bats, crows, or a witch silhouette crossing a moon, thin along the roof edge',
  trim: 'a thin repeating border: cobwebs, dripping slime, or glowing vines',
  tree: 'glowing eyes, hanging ghosts, or spiders dropping on threads',
  lawn: 'tombstones, creeping fog, zombie hands rising from the ground',
  fence: 'a row of pumpkins, small ghosts, or glowing eyes',
}));
export const IDEAS_ROOM = new Map(Object.entries({
  window: 'a glowing figure or silhouette outside the glass',
  door: 'a creepy entrance: a portal or glowing eyes',
  wall: 'a large atmospheric scene or a few big characters, with room left dark between them',
  mirror: 'a ghostly face or reflection that does not match, subtle and eerie',
  frame: 'a haunted portrait whose subject changes or has glowing eyes',
  fireplace: 'fire, embers, or a creature rising from the flames',
  screen: 'a flickering static or a creature peering out',
  shelf: 'small glowing objects: potion bottles, candles, skulls',
  curtain: 'a shadow figure moving behind the curtain',
  furniture: 'subtle cobwebs and glowing eyes',
  floor: 'creeping fog and blood footprints',
  ceiling: 'bats flying across and hanging spiders',
}));
const IDEA_DEFAULT = 'a bold, simple scene that fits the theme';
export function ideaFor(cls, room) {
  if (room && IDEAS_ROOM.has(cls)) return IDEAS_ROOM.get(cls);
  return IDEAS_HOUSE.has(cls) ? IDEAS_HOUSE.get(cls) : IDEA_DEFAULT;
}

// ---- Describing ----------------------------------------------------------------------------------------------------

const oneLine = (v) => String(v == null ? '' : v).replace(/[\r\n\u2028\u2029\u0085]+/g, ' ').trim();
const pointsOf = (s) => (isObj(s) && Array.isArray(s.poly) ? s.poly.filter((p) => Array.isArray(p) && fin(p[0]) && fin(p[1])) : []);
function boxOf(pts) {
  if (!pts.length) return { x0: 0, y0: 0, x1: 0, y1: 0 };
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}
function areaOf(pts) {
  let a = 0;
  for (let i = 0; i < pts.length; i++) {
    const [x0, y0] = pts[i], [x1, y1] = pts[(i + 1) % pts.length];
    a += x0 * y1 - x1 * y0;
  }
  return Math.abs(a) / 2;
}
const photoSize = (project) => {
  const sc = isObj(project && project.scene) ? project.scene : {};
  return [fin(sc.w) && sc.w > 0 ? sc.w : 1280, fin(sc.h) && sc.h > 0 ? sc.h : 720];
};
const surfacesOf = (project) => (project && Array.isArray(project.surfaces) ? project.surfaces.filter(isObj) : []);

export function describe(project, theme) {
  const [pw, ph] = photoSize(project);
  const room = !!project && project.mode === 'room';
  const list = surfacesOf(project).map((s, i) => {
    const pts = pointsOf(s);
    const b = boxOf(pts);
    const bw = (b.x1 - b.x0) * pw, bh = (b.y1 - b.y0) * ph;
    const cls = oneLine(typeof s.cls === 'string' ? s.cls : 'other');
    return {
      n: i + 1, name: oneLine(s.name) || 'Surface ' + (i + 1), cls,
      where: positionWords((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2),
      left: Math.round(b.x0 * 100), top: Math.round(b.y0 * 100),
      wPct: Math.round((b.x1 - b.x0) * 100), hPct: Math.round((b.y1 - b.y0) * 100),
      areaPct: Math.round(areaOf(pts) * 1000) / 10,
      aspect: nearestAspect(bw / Math.max(1, bh)),
      ratio: Math.round((bw / Math.max(1, bh)) * 100) / 100,
      nPts: pts.length,
      idea: ideaFor(typeof s.cls === 'string' ? s.cls : 'other', room),
    };
  });
  const place = room ? 'room' : 'house';
  const largest = list.slice().sort((a, b) => b.areaPct - a.areaPct || a.n - b.n).slice(0, 4).map((d) => d.n);
  const lines = [
    'I am making projection-mapping content for a video projector. Theme: ' + oneLine(theme) + '.',
    '',
    'I attached two photos of my ' + place + ', same view: "room-annotated" has every projection surface outlined in ' +
      'colour and numbered, and "room-clean" is the same photo without marks. The clean photo shows the real scene; ' +
      'the annotated one tells you which surface has which number.',
    '',
    'HOW THE ARTWORK IS USED (important):',
    '- A projector adds light: pure black (#000000) means no light and looks transparent, so every image needs a ' +
      'solid pure-black background with a glowing or brightly lit subject.',
    '- High contrast and saturated, glowing colours; never a dark subject on a dark background.',
    '- Large, bold, simple subjects that read from a distance: no tiny details, no text, logos, watermarks or borders.',
    '- Keep the subject centred with a black margin around it, and do not draw the wall, window frame or door itself.',
    '- A realistic, cinematic, high-detail style unless told otherwise; family-friendly scary (spooky, not gory).',
    '',
    'SURFACES (percentages are of the photo width and height, measured from the top-left; the aspect is approximate ' +
      'because the photo is taken at an angle):',
  ];
  for (const d of list) {
    lines.push(d.n + '. ' + d.name + ' (' + d.cls + ') - ' + d.where + '; starts ' + d.left + '% from the left and ' +
      d.top + '% from the top; about ' + d.wPct + '% wide and ' + d.hPct + '% tall; covers ' + d.areaPct +
      '% of the photo; shape ratio about ' + d.ratio + ':1 wide:tall. Make it ' + d.aspect + '. Idea: ' + d.idea + '.');
  }
  lines.push('',
    'WHAT I WANT BACK:',
    'One separate image per numbered surface (' + list.length + ' in all), each on pure black in the aspect given, as ' +
      'large and sharp as possible.',
    'Also 4 extra full-frame 16:9 atmospheric images on pure black: rolling fog, drifting embers, glowing eyes in ' +
      'darkness, and a full moon with bats.',
    'Label each image by its surface number (for example "3 garage door").',
    'When you are unsure about a surface, make it simpler and bolder.',
    '',
    'OPTIONAL, ONLY IF MY PLAN CAN MAKE VIDEO (it may have a small daily limit, so skip this if it would use up my ' +
      'allowance on the pictures):',
    'Animate the 2 or 3 best images into short loops of about 6 to 8 seconds (16:9 or the picture\'s shape).',
    'Use subtle, loop-friendly motion (flickering light, drifting fog or embers, slow breathing or sway, blinking eyes) ' +
      'with a still camera, no cuts or zoom; pure black stays black; no text or sound.',
    'I will download the clips and drag them onto my projection app.',
    '',
    'Start with the largest surfaces (' + largest.join(', ') + ') so I can check the style, then continue with the ' +
      'rest. If you can only make a few at a time, do them in that order.');
  return { text: lines.join('\n'), list };
}

// ---- Pictures ------------------------------------------------------------------------------------------------------

const sizeOf = (photo) => [photo.naturalWidth || photo.videoWidth || photo.width, photo.naturalHeight || photo.videoHeight || photo.height];
function canvasOf(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}
function scaled(photo, largest) {
  const [w, h] = sizeOf(photo);
  const k = Math.min(1, largest / w);
  const c = canvasOf(Math.max(1, Math.round(w * k)), Math.max(1, Math.round(h * k)));
  c.getContext('2d').drawImage(photo, 0, 0, c.width, c.height);
  return c;
}

export function annotate(photo, project, largest) {
  const c = scaled(photo, fin(largest) && largest > 0 ? largest : 1600);
  const W = c.width, Hh = c.height;
  const ctx = c.getContext('2d');
  ctx.font = 'bold ' + Math.max(16, Math.round(W / 60)) + 'px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  const r = Math.max(13, W / 70);
  surfacesOf(project).forEach((s, i) => {
    const pts = pointsOf(s);
    if (!pts.length) return;
    const colour = typeof s.cls === 'string' && typeof P.CLASS_COLORS[s.cls] === 'string' ? P.CLASS_COLORS[s.cls] : '#ffffff';
    ctx.beginPath();
    pts.forEach(([x, y], k) => (k ? ctx.lineTo(x * W, y * Hh) : ctx.moveTo(x * W, y * Hh)));
    ctx.closePath();
    ctx.globalAlpha = 0.28;
    ctx.fillStyle = colour;
    ctx.fill();
    ctx.globalAlpha = 1;
    ctx.strokeStyle = '#000000';
    ctx.lineWidth = Math.max(3, W / 400);
    ctx.stroke();
    ctx.strokeStyle = colour;
    ctx.lineWidth = Math.max(2, W / 600);
    ctx.stroke();
    const b = boxOf(pts);
    const cx = ((b.x0 + b.x1) / 2) * W, cy = ((b.y0 + b.y1) / 2) * Hh;
    ctx.fillStyle = '#000000';
    ctx.beginPath(); ctx.arc(cx, cy, r + 2, 0, Math.PI * 2); ctx.fill();
    ctx.fillStyle = colour;
    ctx.beginPath(); ctx.arc(cx, cy, r, 0, Math.PI * 2); ctx.fill();
    ctx.fillStyle = '#000000';
    ctx.fillText(String(i + 1), cx, cy + 1);
  });
  return c;
}

const blobOf = (canvas, type, quality) => new Promise((ok, fail) => canvas.toBlob(
  (b) => (b ? ok(b) : fail(new Error('the picture could not be encoded'))), type, quality));

const pad = (v) => String(v).padStart(2, '0');
export function stampOf(d) {
  return d.getFullYear() + pad(d.getMonth() + 1) + pad(d.getDate()) + '-' + pad(d.getHours()) + pad(d.getMinutes());
}

// Posts one export without replacing an earlier one; answers the host's reply ({file, name}).
async function post(name, body) {
  try {
    return await H.json('/api/export/save', { method: 'POST', query: { name, keep: 1 }, body });
  } catch (e) {
    throw new Error(name + ': ' + (e && e.message ? e.message : e));
  }
}

export async function save(photo, project, theme) {
  if (!photo || !sizeOf(photo)[0]) throw new Error('Load a photo or capture a webcam picture of the room first.');
  if (!surfacesOf(project).length) throw new Error('There are no surfaces yet. Detect room objects or draw them first.');
  const t = oneLine(theme) || 'spooky Halloween';
  const stamp = stampOf(clock());
  const { text } = describe(project, t);
  const files = [
    ['room-annotated-' + stamp, '.png', () => blobOf(annotate(photo, project, 1600), 'image/png')],
    ['room-clean-' + stamp, '.jpg', () => blobOf(scaled(photo, 1600), 'image/jpeg', 0.92)],
    ['gemini-prompt-' + stamp, '.txt', () => Promise.resolve(new Blob([text], { type: 'text/plain;charset=utf-8' }))],
  ];
  // The first file's answer says which suffix is free ("-2" when a kit was saved this minute); the other two take
  // the same one, so the three files of a kit belong together.
  let suffix = '';
  const out = [];
  for (const [base, ext, make] of files) {
    const reply = await post(base + suffix + ext, await make());
    if (!out.length && typeof reply.name === 'string') {
      const m = /^.*?(-\d+)?\.[a-z]+$/.exec(reply.name.slice(base.length));
      suffix = m && m[1] ? m[1] : '';
    }
    out.push(String(reply.file));
  }
  return { files: out, text, count: surfacesOf(project).length };
}
