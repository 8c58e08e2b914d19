// web/projection/fx.js: the catalogue of built-in looks and the GLSL program that draws them.

// Projects name effects by id only; the shader number is private to this file and the renderer.
// Number 0 (pictures, videos, banners) and the outline looks are drawn by the renderer's own path.
const FX_BULBS = 30;
const FX_LINE = 31;

// The outline looks: drawn along a surface's outline from an edge texture instead of inside its mask. Shader
// number -> what the renderer draws into that texture ("bulbs": numbered bulbs along the path, "line": a stroke).
export const OUTLINES = Object.freeze(new Map([[FX_BULBS, 'bulbs'], [FX_LINE, 'line']]));

const ROWS = [
  ['fx:fire', 'Flames', 'Halloween', 3, '#ff3a00', '#ffd000', 1.1],
  ['fx:lightning', 'Lightning storm', 'Halloween', 4, '#bfd4ff', '#5a2d8c', 1],
  ['fx:fog', 'Ghostly fog', 'Halloween', 5, '#5fd89a', '#1a0033', 0.55],
  ['fx:toxic', 'Toxic slime', 'Halloween', 6, '#3dff2a', '#0a3d00', 1],
  ['fx:pumpkin', 'Pumpkin glow', 'Halloween', 7, '#ff7a00', '#802000', 1],
  ['fx:jack', "Jack-o'-lantern face", 'Halloween', 8, '#ff8a00', '#b02800', 1],
  ['fx:haunted', 'Haunted window', 'Halloween', 9, '#ffb347', '#7a2a00', 1],
  ['fx:web', 'Spider web', 'Halloween', 10, '#e8f0ff', '#000000', 1],
  ['fx:ghosts', 'Floating ghosts', 'Halloween', 11, '#d8f6ff', '#101040', 1],
  ['fx:blood', 'Dripping blood', 'Halloween', 12, '#e00000', '#600000', 1],
  ['fx:eyes', 'Glowing eyes in the dark', 'Halloween', 13, '#ffe000', '#000000', 1],
  ['fx:heart', 'Heartbeat (creepy red)', 'Halloween', 24, '#ff0000', '#000000', 1],
  ['fx:outline-orange', 'Outline glow (orange/purple)', 'Halloween', FX_LINE, '#ff7a00', '#9b30ff', 1.2],
  ['fx:snow', 'Falling snow', 'Christmas', 15, '#ffffff', '#000000', 1],
  ['fx:twinkle', 'Twinkle lights', 'Christmas', 16, '#ffffff', '#000000', 1],
  ['fx:candy', 'Candy cane stripes', 'Christmas', 17, '#ff1a1a', '#ffffff', 1],
  ['fx:aurora', 'Aurora', 'Christmas', 18, '#40ff90', '#a040ff', 1],
  ['fx:chase', 'Red / green chase', 'Christmas', 19, '#ff1010', '#10c030', 1],
  ['fx:warm', 'Warm window glow', 'Christmas', 7, '#ffc860', '#c06000', 1],
  ['fx:glitter', 'Gold glitter', 'Christmas', 20, '#ffd24a', '#301800', 1],
  ['fx:gift', 'Gift wrap with bow', 'Christmas', 21, '#d40000', '#ffd24a', 1],
  ['fx:stars', 'Starry sky', 'Christmas', 23, '#ffffff', '#000000', 1],
  ['fx:bulbs', 'Outline bulbs (C9 chase)', 'Christmas', FX_BULBS, '#ffffff', '#000000', 1],
  ['fx:outline-xmas', 'Outline glow (red/green)', 'Christmas', FX_LINE, '#ff1a1a', '#18d040', 1.2],
  ['fx:bats', 'Bats over the moon', 'Halloween', 25, '#ffb060', '#200030', 1],
  ['fx:moon', 'Blood moon', 'Halloween', 26, '#ff2a10', '#100008', 1],
  ['fx:embers', 'Rising embers', 'Halloween', 28, '#ff6a00', '#ffd000', 1],
  ['fx:icicles', 'Icicles', 'Christmas', 27, '#bfe8ff', '#000000', 1],
  ['fx:bokeh', 'Ornament glow', 'Christmas', 29, '#ffffff', '#000000', 1],
  ['fx:portal', 'Mirror portal (swirl)', 'Room', 44, '#7fe3ff', '#2a0a5a', 1],
  ['fx:frameglow', 'Picture frame glow', 'Room', 45, '#ffb347', '#4a1a00', 1.1],
  ['fx:eye', 'Watching eye (follows motion)', 'Reactive', 40, '#ffe000', '#ff5a00', 1],
  ['fx:mouth', 'Hungry mouth (opens on motion)', 'Reactive', 43, '#ff3000', '#7a0000', 1],
  ['fx:spot', 'Motion spotlight', 'Reactive', 41, '#ffa040', '#401000', 1],
  ['fx:flash', 'Scare flash (on motion)', 'Reactive', 42, '#ff1010', '#200000', 1],
  ['fx:solid', 'Solid color', 'Basic', 1, '#ffffff', '#000000', 1],
  ['fx:pulse', 'Color pulse', 'Basic', 2, '#ff0000', '#0000ff', 1],
  ['fx:plasma', 'Rainbow plasma', 'Basic', 22, '#ffffff', '#000000', 1],
];

export const CATALOG = Object.freeze(ROWS.map(([id, name, theme, fx, c1, c2, inten]) =>
  Object.freeze({ id, name, theme, fx, c1, c2, scale: 1, speed: 1, inten })));

// Ids come from project documents, so the lookup table has no prototype to trip over ("constructor", "__proto__").
export const BY_ID = Object.create(null);
for (const e of CATALOG) BY_ID[e.id] = e;
Object.freeze(BY_ID);

export const VERT = `#version 300 es
in vec2 a;
void main() { gl_Position = vec4(a, 0.0, 1.0); }
`;

// ---- GLSL, in named pieces ---------------------------------------------------------------------------------------

// Inputs the renderer sets per draw. Matrices map column vectors (x, y, 1).
const GLSL_INPUTS = `#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;

uniform vec2 uRes;          // output size in pixels
uniform mat3 uInv;          // output (fractions, y down) -> scene
uniform mat3 uHq;           // scene -> content (the warp frame)
uniform int uFx;            // shader number; 0 = picture, video or banner
uniform float uTime;        // frame time in seconds (already rebased by the renderer, see render.js)
uniform float uSpeed;
uniform vec3 uC1;
uniform vec3 uC2;
uniform float uScale;
uniform float uInten;
uniform float uAsp;         // surface aspect, width / height
uniform vec2 uCentre;       // vertex centroid of the surface's quad, scene coordinates
uniform vec3 uMotion;       // x, y of the latest motion and its strength 0..1
uniform vec3 uTint;
uniform vec2 uFlip;         // 1 mirrors u / v
uniform vec2 uFit;          // content scale about the centre ("cover" / "contain")
uniform int uAnim;          // picture motion: 0 none, 1 breathing, 2 flicker, 3 drift
uniform float uGamma;
uniform float uBright;
uniform float uOpacity;
uniform vec4 uEdge;         // edge-blend widths: left, right, top, bottom
uniform sampler2D uMask;
uniform sampler2D uEdgeTex;
uniform vec2 uEdgeTexel;    // 1 / edge texture size
uniform sampler2D uTex;

out vec4 outColor;

// The scene point being drawn, for the effects that react to where motion was seen.
vec2 gScene;

const float PI = 3.14159265;
const int FX_BULBS = ${FX_BULBS};   // the outline looks (OUTLINES in fx.js)
const int FX_LINE = ${FX_LINE};
`;

// Hashes without sine: stable across drivers, so every window computes the same pattern for the same time.
const GLSL_HASH = `
float h11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
// h21 in two steps: f = fract(0.1031 p) per coordinate, then the mix. Value noise shares the first step between the
// four corners of a cell, which have only two distinct columns and two distinct rows.
float h21Mix(vec2 f) {
  vec3 p3 = f.xyx;
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}
float h21(vec2 p) {
  return h21Mix(fract(p * 0.1031));
}
vec2 h22(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.xx + p3.yz) * p3.zy);
}
`;

const GLSL_NOISE = `
float vn(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  vec2 fx = fract(vec2(i.x, i.x + 1.0) * 0.1031);
  vec2 fy = fract(vec2(i.y, i.y + 1.0) * 0.1031);
  float a = h21Mix(vec2(fx.x, fy.x));
  float b = h21Mix(vec2(fx.y, fy.x));
  float c = h21Mix(vec2(fx.x, fy.y));
  float d = h21Mix(vec2(fx.y, fy.y));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fbm(vec2 p) {
  float v = 0.0;
  float amp = 0.5;
  for (int i = 0; i < 5; i++) {
    v += amp * vn(p);
    p = 2.03 * p + vec2(17.1, 9.7);
    amp *= 0.5;
  }
  return v;
}
`;

// GLSL leaves smoothstep(a, b, x) undefined for a >= b, yet the looks are written with falling ramps such as
// smoothstep(0.2, 0, d) for a soft disc. This is that ramp spelled out: 1 for x <= b, 0 for x >= a, Hermite between.
const GLSL_SHAPES = `
float mirrorstep(float a, float b, float x) {
  return 1.0 - smoothstep(b, a, x);
}
// Exact signed distance to a triangle, negative inside.
float sdTri(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  vec2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  vec2 pq0 = v0 - e0 * clamp(dot(v0, e0) / dot(e0, e0), 0.0, 1.0);
  vec2 pq1 = v1 - e1 * clamp(dot(v1, e1) / dot(e1, e1), 0.0, 1.0);
  vec2 pq2 = v2 - e2 * clamp(dot(v2, e2) / dot(e2, e2), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(pq0, pq0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(dot(pq1, pq1), s * (v1.x * e1.y - v1.y * e1.x))),
                   vec2(dot(pq2, pq2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}
// 1 inside a triangle or on its outline, else 0: what step(sdTri(...), 0.0) answers, without the distance part.
float inTri(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  vec2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  float side = min(min(s * (v0.x * e0.y - v0.y * e0.x), s * (v1.x * e1.y - v1.y * e1.x)), s * (v2.x * e2.y - v2.y * e2.x));
  return step(0.0, side);
}
// Approximate distance to an ellipse outline (first-order), good enough for thin drawn loops.
float ellipseDist(vec2 p, vec2 ab) {
  float k = length(p / ab);
  return (k - 1.0) * k / max(length(p / (ab * ab)), 1e-5);
}
// Five bulb colours: red, green, amber, blue, warm white.
vec3 palette(int i) {
  int k = i % 5;
  if (k < 0) k += 5;
  if (k == 0) return vec3(1.0, 0.12, 0.1);
  if (k == 1) return vec3(0.1, 0.95, 0.25);
  if (k == 2) return vec3(1.0, 0.75, 0.2);
  if (k == 3) return vec3(0.2, 0.45, 1.0);
  return vec3(1.0, 0.95, 0.9);
}
// Eye-style coordinates: centred, -1..1 across the shorter side, aspect kept.
vec2 eyeCoords(vec2 uv, float asp) {
  vec2 e = 2.0 * (uv - 0.5);
  e.x *= asp;
  return e / max(asp, 1.0);
}
`;

// One function per look. All take (uv, t, c1, c2, sc, inten, asp); q is the aspect-corrected position.
const GLSL_EFFECTS = `
vec3 fxFire(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float a = fbm(vec2(3.0 * sc * q.x, 2.5 * sc * q.y - 1.6 * t));
  float b = fbm(vec2(6.0 * sc * q.x + 3.0, 4.0 * sc * q.y - 2.6 * t));
  float f = 1.55 * pow(clamp(uv.y, 0.0, 1.0), 1.3) - (0.75 * a + 0.35 * b) + 0.1;
  f *= inten;
  vec3 col = mix(vec3(0.0), c1, smoothstep(0.05, 0.5, f));
  col = mix(col, c2, smoothstep(0.45, 0.9, f));
  return mix(col, vec3(1.0, 0.95, 0.8), smoothstep(0.95, 1.3, f));
}

vec3 fxLightning(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float cl = fbm(vec2(1.5 * sc * q.x + 0.15 * t, 1.5 * sc * q.y));
  // Strikes depend only on the 0.2 s slot number, so every window shows the same storm.
  float k = floor(5.0 * t);
  float ph = fract(5.0 * t);
  float strike = step(0.86, h11(k));
  float dbl = step(0.8, h11(k + 0.5)) * step(0.5, ph);
  float flash = max(strike * (1.0 - ph), dbl * 0.5) * inten;
  vec3 col = c2 * 0.18 * (0.4 + cl) + c1 * flash * (0.35 + 0.9 * cl);
  float seed = h11(k + 3.1);
  float x = 0.2 + 0.6 * seed + 0.28 * (vn(vec2(9.0 * uv.y, 40.0 * seed)) - 0.5)
          + 0.05 * (vn(vec2(30.0 * uv.y, 9.0 * seed)) - 0.5);
  float bolt = mirrorstep(0.012, 0.0, abs(uv.x - x)) * strike * (1.0 - ph) * smoothstep(0.0, 0.1, uv.y + 0.1);
  return col + vec3(0.9, 0.95, 1.0) * bolt * 1.6 * inten;
}

vec3 fxFog(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 p = 1.6 * sc * vec2(uv.x * asp, uv.y);
  float w = fbm(p + vec2(0.12 * t, 0.0));
  float f = fbm(1.7 * p + 1.5 * w + vec2(-0.1 * t, 0.05 * t));
  return c1 * smoothstep(0.25, 0.85, f) * inten + 0.06 * c2;
}

vec3 fxSlime(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float w = fbm(2.5 * sc * q + vec2(0.0, 0.3 * t));
  float f = fbm(3.0 * sc * q + 2.0 * w - vec2(0.0, 0.4 * t));
  vec3 col = mix(0.2 * c2, c1, smoothstep(0.3, 0.8, f)) * inten;
  for (int i = 0; i < 3; i++) {
    float fi = float(i);
    float n = (5.0 + 3.0 * fi) * sc;
    vec2 g = vec2(q.x * n, q.y * n + t * (0.4 + 0.25 * fi));
    vec2 cell = floor(g);
    vec2 f2 = fract(g);
    vec2 o = 0.3 + 0.4 * h22(cell + 7.0 * fi);
    float r = 0.12 + 0.18 * h21(cell + 3.7 + fi);
    float d = length(f2 - o);
    float rim = mirrorstep(0.05, 0.0, abs(d - r)) * mirrorstep(r + 0.06, r, d);
    float hl = mirrorstep(0.35 * r, 0.0, length(f2 - o + vec2(0.35 * r)));
    col += (c1 * 0.9 * rim + vec3(0.8, 1.0, 0.7) * 0.5 * hl) * inten;
  }
  return col;
}

vec3 fxFlicker(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float flick = 0.72 + 0.28 * vn(vec2(9.0 * t, 1.0)) + 0.1 * vn(vec2(23.0 * t, 5.0));
  float vig = 1.0 - 0.45 * length(uv - 0.5);
  return mix(c2, c1, vig) * flick * inten;
}

vec3 fxJack(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float flick = 0.75 + 0.25 * vn(vec2(8.0 * t, 3.0)) + 0.08 * vn(vec2(21.0 * t, 7.0));
  float eyes = min(sdTri(uv, vec2(0.18, 0.42), vec2(0.40, 0.42), vec2(0.29, 0.22)),
                   sdTri(uv, vec2(0.60, 0.42), vec2(0.82, 0.42), vec2(0.71, 0.22)));
  float nose = sdTri(uv, vec2(0.5, 0.5), vec2(0.43, 0.64), vec2(0.57, 0.64));
  float hole = mirrorstep(0.004, -0.004, min(eyes, nose));
  float mouth = step(abs(uv.x - 0.5), 0.36) * step(abs(uv.y - 0.8), 0.1);
  // Teeth: every other ninth of the mouth's width stays flesh in its lower half.
  float j = floor((uv.x - 0.14) / 0.72 * 9.0);
  float tooth = step(0.5, mod(j, 2.0)) * step(0.8, uv.y);
  hole = max(hole, mouth * (1.0 - tooth));
  vec3 lit = c1 * flick * inten * (1.3 + 0.4 * vn(vec2(13.0 * t, 9.0)));
  vec3 skin = mix(c2, c1, 1.0 - length((uv - 0.5) * vec2(0.9, 0.7))) * 0.22 * flick * inten;
  return mix(skin, lit, hole);
}

vec3 fxHaunted(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float flick = 0.75 + 0.25 * vn(vec2(7.0 * t, 2.0));
  float vig = 1.0 - 0.45 * length((uv - 0.5) * vec2(0.9, 1.0));
  vec3 glow = mix(c2, c1, vig) * flick * inten;
  float cyc = t * 0.18;
  float n = floor(cyc);
  float ph = fract(cyc);
  float show = step(0.25, h11(n)) * smoothstep(0.0, 0.06, ph) * mirrorstep(1.0, 0.94, ph);
  float x = 0.5 + 0.32 * sin(0.55 * sc * t + 6.0 * h11(n));
  vec2 p = uv - vec2(x, 0.55);
  p.x *= asp;
  float disc = mirrorstep(0.12, 0.11, length(p - vec2(0.0, 0.12)));
  float body = mirrorstep(1.0, 0.93, length((p - vec2(0.0, -0.18)) / vec2(0.28, 0.175)));
  float fig = max(disc, body) * show;
  return mix(glow, vec3(0.02, 0.01, 0.0), fig);
}

vec3 fxWeb(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float a = atan(q.y, q.x);
  float r = length(q);
  float ph = fract(a * 8.0 / 1.5708);
  float spokes = mirrorstep(0.02, 0.0, min(ph, 1.0 - ph) * (r + 0.15));
  float rr = 4.0 * sc * r + 0.05 * sin(PI * ph);
  // The thread is where the ring value is within 0.07 of a whole number: a rising ramp over the last 0.05. (As a
  // falling ramp this term would light the gaps between threads and fill the whole web.)
  float rings = r <= 2.0 ? smoothstep(0.0, 0.05, abs(fract(rr) - 0.5) - 0.43) : 0.0;
  float shimmer = 0.7 + 0.3 * sin(2.0 * t + 6.0 * r);
  return c1 * clamp(0.9 * rings + spokes, 0.0, 1.0) * shimmer * inten;
}

vec3 fxGhosts(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec3 col = vec3(0.0);
  for (int i = 0; i < 4; i++) {
    float fi = float(i);
    float spd = 0.05 + 0.03 * h11(3.1 * fi);
    float y = 1.2 - 1.5 * fract(t * spd * (0.6 + 0.4 * sc) + h11(7.7 * fi));
    float x = 0.15 + 0.7 * h11(5.3 * fi) + 0.08 * sin(0.8 * t + 2.0 * fi);
    float s = 0.11 + 0.05 * h11(fi);
    vec2 p = uv - vec2(x, y);
    p.x *= asp;
    float head = mirrorstep(s, s - 0.006, length(p));
    float hem = 1.5 * s + 0.015 * sin(40.0 * uv.x + 5.0 * t + fi);
    float body = mirrorstep(s, s - 0.006, abs(p.x)) * step(0.0, p.y) * mirrorstep(hem, hem - 0.006, p.y);
    vec2 e = vec2(abs(p.x) - 0.38 * s, p.y - 0.12 * s);
    float eyes = mirrorstep(0.1 * s, 0.07 * s, length(e * vec2(1.0, 0.7)));
    float mouth = mirrorstep(0.08 * s, 0.05 * s, length((p - vec2(0.0, 0.45 * s)) * vec2(1.3, 0.9)));
    float g = max(head, body) * (1.0 - max(eyes, mouth));
    col += c1 * 0.9 * (1.0 - 0.25 * vn(vec2(t, fi))) * g;
  }
  return col * inten + 0.04 * c2;
}

vec3 fxBlood(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float n = 10.0 * sc;
  float gx = uv.x * n;
  float c = floor(gx);
  float spd = 0.08 + 0.1 * h11(1.7 * c);
  float len = 0.15 + 1.1 * fract(t * spd + h11(c));
  float colW = asp / n;                       // column width in height units
  float hw = 0.5 * (0.14 + 0.18 * h11(c + 9.0)) * colW;
  float dx = (fract(gx) - 0.5) * colW;
  float drip = mirrorstep(hw, hw - 0.002, abs(dx)) * mirrorstep(len, len - 0.002, uv.y);
  float dropR = 1.45 * hw;
  float drop = mirrorstep(dropR, dropR - 0.002, length(vec2(dx, uv.y - len)));
  float edge = 0.06 + 0.02 * sin(30.0 * uv.x);
  float band = mirrorstep(edge, edge - 0.004, uv.y);
  float d = max(drip, drop);
  // The highlight stripe runs 0.2 of the drip's width left of its centre; the band gets a flat sheen.
  float hl = clamp(1.0 - abs(dx + 0.4 * hw) / hw, 0.0, 1.0);
  hl = mix(0.35, hl * hl, d);
  return mix(c2, c1, hl) * max(d, band) * inten;
}

vec3 fxEyes(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 g = vec2(uv.x * asp, uv.y) * 3.0 * sc;
  vec2 cell = floor(g);
  vec2 f = fract(g);
  float has = step(0.45, h21(cell));
  float ph = 20.0 * h21(cell + 4.0);
  float shut = step(fract(0.17 * (t + ph)), 0.15);
  float blink = step(fract(0.25 * t + ph), 0.1);
  float open = has * (1.0 - max(shut, blink));
  vec2 o = 0.3 + 0.4 * h22(cell);
  float v = 0.0;
  for (int k = 0; k < 2; k++) {
    vec2 p = f - o - vec2(k == 0 ? -0.07 : 0.07, 0.0);
    float e = length(p / vec2(0.05, 0.028));
    float d = max(0.0, (e - 1.0) * 0.028);
    v += mirrorstep(1.0, 0.85, e) + exp(-22.0 * d) * 0.35 * step(1.0, e);
  }
  return c1 * v * open * inten;
}

vec3 fxSnow(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float v = 0.0;
  for (int i = 0; i < 4; i++) {
    float fi = float(i);
    float z = 1.0 + 0.7 * fi;
    vec2 g = q * 7.0 * sc * z;
    g.y -= t * (0.45 + 0.25 * fi);
    g.x += 0.25 * sin(0.6 * t + 3.0 * fi + 0.8 * g.y);
    vec2 cell = floor(g);
    vec2 o = 0.25 + 0.5 * h22(cell + 31.0 * fi);
    float hsh = h21(cell + 7.0 * fi + 1.3);
    float rad = 0.1 + 0.12 * hsh;
    float flake = mirrorstep(rad, 0.0, length(fract(g) - o));
    v += flake * (0.5 + 0.5 * hsh) * (1.0 - 0.15 * fi);
  }
  return c1 * clamp(v, 0.0, 1.0) * inten;
}

vec3 fxTwinkle(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 g = vec2(uv.x * asp, uv.y) * 9.0 * sc;
  vec2 cell = floor(g);
  float h = h21(cell);
  float tw = 0.5 + 0.5 * sin(t * (1.5 + 3.0 * h21(cell + 2.0)) + 40.0 * h);
  float d = length(fract(g) - 0.5);
  float v = mirrorstep(0.2, 0.0, d) * 0.85 + exp(-10.0 * d) * 0.35;
  return palette(int(floor(50.0 * h))) * v * (0.35 + 0.65 * tw) * step(0.35, h) * inten;
}

vec3 fxCandy(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float ph = fract(3.0 * sc * (uv.x * asp + uv.y) - 0.15 * t);
  return (ph < 0.5 ? c1 : c2) * inten;
}

vec3 fxAurora(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float w = fbm(vec2(1.2 * sc * q.x + 0.1 * t, 0.07 * t));
  float d1 = 5.0 * (uv.y - 0.35 - 0.4 * w + 0.08 * sin(3.0 * q.x + 0.4 * t));
  float d2 = 6.0 * (uv.y - 0.6 - 0.3 * w + 0.07 * sin(2.0 * q.x + 0.3 * t + 2.0));
  vec3 b1 = exp(-d1 * d1) * c1 * (0.6 + 0.8 * fbm(vec2(5.0 * q.x, 0.3 * t)));
  vec3 b2 = exp(-d2 * d2) * c2 * 0.8;
  return (b1 + b2) * inten;
}

vec3 fxChase(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float ph = fract(4.0 * sc * uv.x * asp - 0.35 * t);
  return (ph < 0.5 ? c1 : c2) * (0.6 + 0.4 * sin(2.0 * PI * ph)) * inten;
}

vec3 fxGlitter(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 g = vec2(uv.x * asp, uv.y) * 16.0 * sc;
  vec2 cell = floor(g);
  float r = h21(cell);
  float flash = pow(max(0.0, sin(t * (2.0 + 4.0 * r) + 60.0 * r)), 8.0);
  vec2 o = 0.3 + 0.4 * h22(cell + 1.7);
  float core = mirrorstep(0.22, 0.0, length(fract(g) - o));
  return c1 * core * flash * step(0.3, r) * inten + 0.03 * c2;
}

vec3 fxGift(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec3 col = c1 * (0.85 + 0.15 * vn(40.0 * uv));
  float ribbon = max(step(abs(uv.x - 0.5), 0.06), step(abs(uv.y - 0.5), 0.07));
  col = mix(col, c2 * (0.85 + 0.15 * sin(60.0 * uv.y)), ribbon);
  vec2 ab = vec2(0.12, 0.075);
  float loops = max(mirrorstep(0.025, 0.02, abs(ellipseDist(uv - vec2(0.4, 0.5), ab))),
                    mirrorstep(0.025, 0.02, abs(ellipseDist(uv - vec2(0.6, 0.5), ab))));
  float knot = mirrorstep(0.04, 0.035, length(uv - 0.5));
  col = mix(col, 1.1 * c2, max(loops, knot));
  return col * inten;
}

vec3 fxPlasma(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float v = sin(6.0 * sc * q.x + t) + sin(5.0 * sc * q.y + 1.3 * t)
          + sin(4.0 * sc * (q.x + q.y) + 0.7 * t) + sin(8.0 * length(q - 0.5) - t);
  return (0.5 + 0.5 * cos(2.0 * PI * (v / 8.0 + vec3(0.0, 0.33, 0.67)))) * inten;
}

vec3 fxStars(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 g = vec2(uv.x * asp, uv.y) * 20.0 * sc;
  vec2 cell = floor(g);
  float r = h21(cell);
  float tw = 0.6 + 0.4 * sin(t * (1.0 + 3.0 * r) + 50.0 * r);
  vec2 o = 0.25 + 0.5 * h22(cell + 2.3);
  float d = length(fract(g) - o);
  float star = mirrorstep(0.07 + 0.08 * h21(cell + 3.0), 0.0, d) + exp(-14.0 * d) * 0.15;
  return vec3(1.0, 0.97, 0.85) * star * tw * step(0.55, r) * inten;
}

vec3 fxHeart(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float b = pow(0.5 + 0.5 * sin(3.2 * t), 3.0) + 0.6 * pow(0.5 + 0.5 * sin(3.2 * t - 1.0), 6.0);
  return c1 * (0.12 + 0.9 * b) * inten * (1.0 - 0.35 * length(uv - 0.5));
}

// A bat in its own units: body at the origin, wings to +-1.6, tips rising and falling with flap (-1..1).
float batShape(vec2 p, float flap) {
  float body = mirrorstep(1.0, 0.85, length(p / vec2(0.22, 0.42)));
  float head = mirrorstep(0.2, 0.16, length(p - vec2(0.0, -0.42)));
  vec2 ep = vec2(abs(p.x) - 0.1, p.y + 0.62);
  float ears = inTri(ep, vec2(-0.08, 0.2), vec2(0.08, 0.2), vec2(0.04, -0.05));
  float ax = abs(p.x);
  float along = clamp(ax / 1.6, 0.0, 1.0);
  float yc = -flap * 0.7 * along * along + 0.05;
  float top = yc - 0.3 * (1.0 - along) - 0.05;
  float bottom = yc + 0.3 * (1.0 - along) + 0.05 - 0.16 * abs(sin(ax * 6.0));
  float wing = step(0.1, ax) * step(ax, 1.6) * step(top, p.y) * step(p.y, bottom);
  return max(max(body, head), max(ears, wing));
}

vec3 fxBats(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float dm = length((uv - vec2(0.72, 0.3)) * vec2(asp, 1.0));
  vec3 bg = 0.25 * c2 + 0.75 * c1 * exp(-3.0 * dm);
  float bats = 0.0;
  for (int i = 0; i < 5; i++) {
    float fi = float(i);
    float spd = 0.05 + 0.04 * h11(3.3 * fi);
    float x = -0.2 + 1.4 * fract(t * spd + h11(9.1 * fi + 0.3));
    float y = 0.25 + 0.5 * h11(5.7 * fi) + 0.06 * sin(2.0 * t + 4.0 * fi);
    float s = 0.05 + 0.03 * h11(fi);
    vec2 p = (uv - vec2(x, y)) * vec2(asp, 1.0) / s;
    bats = max(bats, batShape(p, sin(14.0 * t + 2.0 * fi)));
  }
  return bg * (1.0 - bats) * inten;
}

vec3 fxMoon(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 p = (uv - vec2(0.5, 0.5 + 0.02 * sin(0.2 * t))) * vec2(asp, 1.0);
  float R = 0.32 * sc;
  float d = length(p);
  float inside = mirrorstep(R, R - 0.004, d);
  float craters = fbm(6.0 * p + 3.0);
  vec3 disc = c1 * (0.7 + 0.5 * craters);
  vec3 halo = c1 * 0.25 * exp(-6.0 * max(d - R, 0.0));
  return (mix(halo, disc, inside) + 0.05 * c2) * inten;
}

vec3 fxIcicles(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float n = 14.0 * sc;
  float c = floor(uv.x * n);
  float fx = fract(uv.x * n);
  float len = 0.18 + 0.5 * h11(1.3 * c);
  float hw = 0.45 * max(0.0, 1.0 - uv.y / len);
  float dx = abs(fx - 0.5);
  float ice = mirrorstep(hw, hw - 0.03, dx) * step(0.0001, hw);
  float shimmer = 0.6 + 0.4 * sin(2.0 * t + 3.0 * c + 10.0 * uv.y);
  float shade = 0.7 + 0.3 * (1.0 - dx / max(hw, 0.001));
  vec3 col = c1 * ice * shimmer * shade;
  col = max(col, 0.4 * c1 * step(uv.y, 0.04));
  return col * inten;
}

vec3 fxEmbers(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  vec3 col = vec3(0.0);
  for (int i = 0; i < 3; i++) {
    float fi = float(i);
    vec2 g = q * 8.0 * sc * (1.0 + 0.8 * fi);
    g.y += t * (0.6 + 0.3 * fi);
    g.x += 0.3 * sin(0.9 * t + 0.7 * g.y + 2.0 * fi);
    vec2 cell = floor(g);
    float h = h21(cell + 11.0 * fi);
    vec2 o = 0.3 + 0.4 * h22(cell + 5.0 * fi);
    float rad = 0.06 + 0.08 * h;
    float life = fract(h + 0.2 * t);
    float show = step(0.4, h21(cell + 23.0 + fi));
    float e = mirrorstep(rad, 0.0, length(fract(g) - o));
    col += mix(c1, c2, h21(cell + 2.7 + fi)) * e * (1.0 - life) * show;
  }
  return col * 2.0 * inten;
}

vec3 fxBokeh(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  vec3 col = vec3(0.0);
  for (int l = 0; l < 2; l++) {
    float fl = float(l);
    vec2 g = q * (4.0 + 4.0 * fl) * sc;
    vec2 cell = floor(g);
    float h = h21(cell + 19.0 * fl);
    vec2 o = 0.5 + (h22(cell + fl + 0.5) - 0.5) * 0.2;
    float R = 0.18 + 0.14 * h;
    float d = length(fract(g) - o);
    float disc = mirrorstep(R, R - 0.03, d);
    float rim = disc * smoothstep(R - 0.09, R - 0.02, d) * 0.5;
    float core = mirrorstep(0.7 * R, 0.0, d) * 0.8;
    float pulse = 0.6 + 0.4 * sin(t * (0.8 + h) + 30.0 * h);
    float show = step(0.3, h21(cell + 4.0 + fl));
    col += palette(int(floor(50.0 * h))) * (0.2 * disc + rim + core) * pulse * show;
  }
  return col * inten;
}

vec3 fxEye(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 e = eyeCoords(uv, asp);
  // Each surface blinks at its own phase; the lid closes for a moment once every 4 s.
  float b = fract(0.25 * t + 3.0 * uCentre.x);
  float open = 1.0 - smoothstep(0.95, 0.97, b) * (1.0 - smoothstep(0.985, 1.0, b));
  float shape = mirrorstep(0.01, 0.0, abs(e.y) - open * 0.62 * (1.0 - e.x * e.x)) * step(abs(e.x), 1.0);
  vec2 d = uMotion.xy - uCentre;
  vec2 look = normalize(d + 0.0001) * min(3.0 * length(d), 1.0) * 0.35;
  look.y *= 0.6;
  look = mix(look + 0.12 * vec2(sin(0.7 * t), cos(0.5 * t)), look, uMotion.z);
  vec2 p = e - look;
  float iris = mirrorstep(0.5, 0.45, length(p));
  float slit = mirrorstep(0.22, 0.18, length(vec2(3.0 * p.x, 0.9 * p.y)));
  vec3 col = mix(0.5 * c2, c1, iris) * (0.8 + 0.2 * vn(vec2(6.0 * t, 9.0 * uCentre.x)));
  col *= 1.0 - slit;
  return col * shape * inten * (1.0 + 0.6 * uMotion.z);
}

float motionRipples(float t) {
  float d = length((gScene - uMotion.xy) * vec2(1.78, 1.0));
  return max(sin(40.0 * d - 8.0 * t), 0.0) * exp(-3.0 * d) * 0.5 * uMotion.z;
}

vec3 fxSpot(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float d = length((gScene - uMotion.xy) * vec2(1.78, 1.0));
  float glow = exp(-40.0 * d * d) * uMotion.z;
  return (c1 * (glow + motionRipples(t)) + 0.05 * c2 * (0.5 + 0.5 * sin(t))) * inten;
}

vec3 fxFlash(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 q = vec2(uv.x * asp, uv.y);
  float strobe = 0.6 + 0.4 * step(0.5, fract(18.0 * t));
  return (c1 * pow(uMotion.z, 1.2) * strobe * (0.6 + 0.4 * fbm(6.0 * q + t)) + 0.04 * c2) * inten;
}

vec3 fxMouth(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float open = 0.12 + 0.55 * clamp(uMotion.z + 0.35 * (0.5 + 0.5 * sin(1.7 * t)), 0.0, 1.0);
  float ex = 2.0 * abs(uv.x - 0.5);
  float hh = open * 0.5 * (1.0 - ex * ex);
  float dy = uv.y - 0.5;
  float inside = mirrorstep(hh, hh - 0.005, abs(dy)) * step(ex, 1.0);
  // Six triangular teeth hang from each lip; the lower row is offset by half a tooth so they interlock.
  float tu = fract(uv.x * 6.0);
  float tl = fract(uv.x * 6.0 + 0.5);
  float upper = step(dy + hh, 0.14 * (1.0 - abs(2.0 * tu - 1.0)));
  float lower = step(hh - dy, 0.14 * (1.0 - abs(2.0 * tl - 1.0)));
  float teeth = inside * max(upper, lower);
  float lip = mirrorstep(0.014, 0.006, abs(abs(dy) - hh)) * step(ex, 1.0);
  vec3 col = c2 * (0.4 + 0.5 * fbm(5.0 * uv + vec2(0.0, t))) * inside;
  col = mix(col, vec3(1.0, 0.95, 0.8), teeth);
  col = mix(col, 0.6 * c1, lip);
  return (col + 0.04 * c2) * inten;
}

vec3 fxPortal(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  vec2 e = eyeCoords(uv, asp);
  float r = length(e);
  float ang = atan(e.y, e.x);
  float v = sin(10.0 * r - 3.0 * t + 3.0 * ang + 4.0 * fbm(3.0 * e + 0.2 * t));
  vec3 rings = mix(c2, c1, smoothstep(0.55, 1.0, v)) * (0.3 + 0.7 * mirrorstep(1.3, 0.0, r));
  return (0.85 * rings + 0.8 * c1 * motionRipples(t)) * inten;
}

vec3 fxFrameGlow(vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  float dx = min(uv.x, 1.0 - uv.x) * asp;
  float dy = min(uv.y, 1.0 - uv.y);
  float dd = min(dx, dy) / min(asp, 1.0);
  float ang = atan(uv.y - 0.5, (uv.x - 0.5) * asp);
  float chase = 0.45 + 0.55 * (0.5 + 0.5 * sin(3.0 * ang - 3.0 * t));
  vec3 col = c1 * mirrorstep(0.09, 0.02, dd) * chase;
  col += c2 * mirrorstep(0.5, 0.0, dd) * 0.22 * (0.6 + 0.4 * sin(t));
  col += 0.08 * c2 * fbm(5.0 * uv + 0.3 * t);
  return col * inten;
}

vec3 effect(int n, vec2 uv, float t, vec3 c1, vec3 c2, float sc, float inten, float asp) {
  if (n == 2) return mix(c1, c2, 0.5 - 0.5 * cos(2.0 * t));
  if (n == 3) return fxFire(uv, t, c1, c2, sc, inten, asp);
  if (n == 4) return fxLightning(uv, t, c1, c2, sc, inten, asp);
  if (n == 5) return fxFog(uv, t, c1, c2, sc, inten, asp);
  if (n == 6) return fxSlime(uv, t, c1, c2, sc, inten, asp);
  if (n == 7) return fxFlicker(uv, t, c1, c2, sc, inten, asp);
  if (n == 8) return fxJack(uv, t, c1, c2, sc, inten, asp);
  if (n == 9) return fxHaunted(uv, t, c1, c2, sc, inten, asp);
  if (n == 10) return fxWeb(uv, t, c1, c2, sc, inten, asp);
  if (n == 11) return fxGhosts(uv, t, c1, c2, sc, inten, asp);
  if (n == 12) return fxBlood(uv, t, c1, c2, sc, inten, asp);
  if (n == 13) return fxEyes(uv, t, c1, c2, sc, inten, asp);
  if (n == 15) return fxSnow(uv, t, c1, c2, sc, inten, asp);
  if (n == 16) return fxTwinkle(uv, t, c1, c2, sc, inten, asp);
  if (n == 17) return fxCandy(uv, t, c1, c2, sc, inten, asp);
  if (n == 18) return fxAurora(uv, t, c1, c2, sc, inten, asp);
  if (n == 19) return fxChase(uv, t, c1, c2, sc, inten, asp);
  if (n == 20) return fxGlitter(uv, t, c1, c2, sc, inten, asp);
  if (n == 21) return fxGift(uv, t, c1, c2, sc, inten, asp);
  if (n == 22) return fxPlasma(uv, t, c1, c2, sc, inten, asp);
  if (n == 23) return fxStars(uv, t, c1, c2, sc, inten, asp);
  if (n == 24) return fxHeart(uv, t, c1, c2, sc, inten, asp);
  if (n == 25) return fxBats(uv, t, c1, c2, sc, inten, asp);
  if (n == 26) return fxMoon(uv, t, c1, c2, sc, inten, asp);
  if (n == 27) return fxIcicles(uv, t, c1, c2, sc, inten, asp);
  if (n == 28) return fxEmbers(uv, t, c1, c2, sc, inten, asp);
  if (n == 29) return fxBokeh(uv, t, c1, c2, sc, inten, asp);
  if (n == 40) return fxEye(uv, t, c1, c2, sc, inten, asp);
  if (n == 41) return fxSpot(uv, t, c1, c2, sc, inten, asp);
  if (n == 42) return fxFlash(uv, t, c1, c2, sc, inten, asp);
  if (n == 43) return fxMouth(uv, t, c1, c2, sc, inten, asp);
  if (n == 44) return fxPortal(uv, t, c1, c2, sc, inten, asp);
  if (n == 45) return fxFrameGlow(uv, t, c1, c2, sc, inten, asp);
  return c1;   // 1 (solid) and anything unknown
}
`;

// The per-pixel pass: resolve the output pixel backwards to the scene, then to content, then colour it.
const GLSL_MAIN = `
// Every texture here is a single level with linear filtering for both minification and magnification, so sampling
// at level 0 gives exactly what automatic level selection would, without the derivative work a software renderer
// spends on choosing a level for each pixel.
vec4 tex0(sampler2D s, vec2 p) { return textureLod(s, p, 0.0); }

// The 9-tap blur of the edge texture; mid answers the centre tap, which the bulbs read on its own as well.
vec4 edgeBlur(vec2 p, out vec4 mid) {
  vec2 tx = uEdgeTexel;
  mid = tex0(uEdgeTex, p);
  vec4 b = 0.28 * mid;
  b += 0.12 * (tex0(uEdgeTex, p + vec2(2.0 * tx.x, 0.0)) + tex0(uEdgeTex, p - vec2(2.0 * tx.x, 0.0))
             + tex0(uEdgeTex, p + vec2(0.0, 2.0 * tx.y)) + tex0(uEdgeTex, p - vec2(0.0, 2.0 * tx.y)));
  b += 0.06 * (tex0(uEdgeTex, p + 4.0 * tx) + tex0(uEdgeTex, p - 4.0 * tx)
             + tex0(uEdgeTex, p + vec2(4.0, -4.0) * tx) + tex0(uEdgeTex, p + vec2(-4.0, 4.0) * tx));
  return b;
}

void main() {
  vec2 s = vec2(gl_FragCoord.x / uRes.x, 1.0 - gl_FragCoord.y / uRes.y);
  vec3 hp = uInv * vec3(s, 1.0);
  if (abs(hp.z) < 1e-8) discard;
  vec2 p = hp.xy / hp.z;
  if (p.x < 0.0 || p.y < 0.0 || p.x > 1.0 || p.y > 1.0) discard;
  gScene = p;
  float t = uTime * uSpeed;
  vec3 col;
  float cov;
  if (uFx == FX_BULBS || uFx == FX_LINE) {
    vec4 mid;
    vec4 b = edgeBlur(p, mid);
    if (b.r < 0.01) discard;
    if (uFx == FX_BULBS) {
      float red = mid.r;
      float idx = floor(b.g / max(b.r, 0.001) * 255.0 / 20.0 + 0.5);
      float k = 0.5 + 0.5 * sin(3.0 * t - 0.9 * idx);
      col = palette(int(idx)) * (0.4 + 0.6 * k * k) * uInten;
      cov = smoothstep(0.12, 0.7, red) + exp(-3.0 * (1.0 - min(red, 1.0))) * b.r * 0.6;
    } else {
      col = mix(uC1, uC2, 0.5 + 0.5 * sin(2.0 * t + 6.0 * p.x + 4.0 * p.y)) * uInten;
      cov = clamp(1.6 * b.r, 0.0, 1.0);
    }
  } else {
    cov = tex0(uMask, p).r;
    if (cov < 0.004) discard;
    vec3 cq = uHq * vec3(p, 1.0);
    vec2 uv = cq.xy / max(cq.z, 1e-6);
    uv = (uv - 0.5) * uFit + 0.5;
    if (uFlip.x > 0.5) uv.x = 1.0 - uv.x;
    if (uFlip.y > 0.5) uv.y = 1.0 - uv.y;
    if (uFx == 0) {
      // Picture motion runs on the frame time: the speed setting belongs to effects only.
      if (uAnim == 1) uv = (uv - 0.5) * (1.0 - 0.05 * sin(1.2 * uTime)) + 0.5;
      if (uAnim == 3) uv = (uv - 0.5) * 0.94 + 0.5 + vec2(0.03 * sin(0.4 * uTime), 0.02 * cos(0.3 * uTime));
      if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) discard;
      col = tex0(uTex, uv).rgb;
      if (uAnim == 2) col *= 0.7 + 0.3 * (0.5 + 0.5 * sin(40.0 * uTime) * sin(13.0 * uTime));
    } else {
      col = effect(uFx, uv, t, uC1, uC2, uScale, uInten, uAsp);
    }
  }
  col *= uTint;
  float e = 1.0;
  if (uEdge.x > 0.0) e *= smoothstep(0.0, uEdge.x, s.x);
  if (uEdge.y > 0.0) e *= smoothstep(0.0, uEdge.y, 1.0 - s.x);
  if (uEdge.z > 0.0) e *= smoothstep(0.0, uEdge.z, s.y);
  if (uEdge.w > 0.0) e *= smoothstep(0.0, uEdge.w, 1.0 - s.y);
  outColor = vec4(pow(max(col, 0.0), vec3(uGamma)) * uBright * uOpacity * cov * e, 1.0);
}
`;

export const FRAG = [GLSL_INPUTS, GLSL_HASH, GLSL_NOISE, GLSL_SHAPES, GLSL_EFFECTS, GLSL_MAIN].join('');

// The same program fixed to one shader number: uFx becomes a constant, so the compiler drops every other look.
// A GPU skips the looks a draw does not use, but a software renderer (and a GPU whose compiler cannot prove the
// branch uniform) would otherwise run all of them for every pixel. The line layout stays as in FRAG, so compile
// errors name the same lines.
const UFX = 'uniform int uFx;';
export function fragFor(n) {
  return FRAG.replace(UFX, 'const int uFx = ' + (Number.isInteger(n) ? n : 1) + ';');
}
