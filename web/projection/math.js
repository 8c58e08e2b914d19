// web/projection/math.js: the geometry kit.
//
// Plain numeric helpers for 3x3 plane transforms (homographies) and polygons. Points are [x, y] arrays, matrices
// flat arrays of nine numbers in row-major order, quads four points ordered TL, TR, BR, BL. Nothing here keeps
// state, touches the page or changes its arguments: every result is a new array.
export const I = () => [1, 0, 0, 0, 1, 0, 0, 0, 1];

export function mul(a, b) {
  const r = new Array(9);
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) {
      r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    }
  }
  return r;
}

export function inv(m) {
  const [a, b, c, d, e, f, g, h, i] = m;
  // Cofactors written as plain differences so zero entries come out as +0, not -0.
  const K1 = e * i - f * h, K2 = f * g - d * i, K3 = d * h - e * g;
  const det = a * K1 + b * K2 + c * K3;
  if (!(Math.abs(det) >= 1e-18)) return null;
  const k = 1 / det;
  return [
    K1 * k, (c * h - b * i) * k, (b * f - c * e) * k,
    K2 * k, (a * i - c * g) * k, (c * d - a * f) * k,
    K3 * k, (b * g - a * h) * k, (a * e - b * d) * k,
  ];
}

// No guard against w = 0: near a mapping's horizon the result is huge, infinite or NaN. Code that draws or stores
// positions should use applyFinite instead.
export function apply(H, x, y) {
  const w = H[6] * x + H[7] * y + H[8];
  return [(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w];
}

// Like apply, but answers null when the mapped point is not finite, so a drag or a drawing near the horizon can
// skip the point instead of storing Infinity or NaN in the document.
export function applyFinite(H, x, y) {
  const p = apply(H, x, y);
  return Number.isFinite(p[0]) && Number.isFinite(p[1]) ? p : null;
}

export function normalize(H) {
  const s = H[8];
  return H.map((v) => v / s);
}

// Gaussian elimination with partial pivoting on a copy of [A | b]; null when a pivot is (nearly) zero.
export function solve(A, b) {
  const n = b.length;
  const M = A.map((row, r) => row.slice(0, n).concat([b[r]]));
  for (let c = 0; c < n; c++) {
    let p = c, best = Math.abs(M[c][c]);
    for (let r = c + 1; r < n; r++) {
      const v = Math.abs(M[r][c]);
      if (v > best) { best = v; p = r; }
    }
    if (!(best >= 1e-14)) return null;
    if (p !== c) { const t = M[p]; M[p] = M[c]; M[c] = t; }
    const pr = M[c], pv = pr[c];
    for (let r = c + 1; r < n; r++) {
      const row = M[r], f = row[c] / pv;
      if (f === 0) continue;
      for (let k = c; k <= n; k++) row[k] -= f * pr[k];
    }
  }
  const x = new Array(n);
  for (let r = n - 1; r >= 0; r--) {
    let s = M[r][n];
    for (let k = r + 1; k < n; k++) s -= M[r][k] * x[k];
    x[r] = s / M[r][r];
  }
  return x;
}

// Hartley normalisation: centre the set on its centroid and scale it so the mean distance is sqrt(2). This keeps
// the normal equations well conditioned whatever units the caller uses.
function normaliser(pts) {
  const n = pts.length;
  let cx = 0, cy = 0;
  for (const p of pts) { cx += p[0]; cy += p[1]; }
  cx /= n; cy /= n;
  let d = 0;
  for (const p of pts) d += Math.hypot(p[0] - cx, p[1] - cy);
  d /= n;
  const s = d > 1e-12 ? Math.SQRT2 / d : 1;
  return { s, cx, cy, T: [s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1] };
}

// Inhomogeneous DLT with h8 = 1, solved through the (weighted) normal equations in normalised coordinates.
export function fitH(src, dst, weights) {
  if (!src || !dst || src.length !== dst.length || src.length < 4) return null;
  const ns = normaliser(src), nd = normaliser(dst);
  // Each pair adds two equations whose rows are zero in three places; only the non-zero products of the upper
  // triangle are accumulated, which keeps large calibrations (hundreds of pairs, one fit per surface) fast.
  const S = new Float64Array(64), Atb = new Float64Array(8), v = new Float64Array(5);
  const rows = [[0, 1, 2, 6, 7], [3, 4, 5, 6, 7]];
  for (let k = 0; k < src.length; k++) {
    const w = weights ? weights[k] : 1;
    if (w === 0) continue;
    const x = ns.s * (src[k][0] - ns.cx), y = ns.s * (src[k][1] - ns.cy);
    const u = nd.s * (dst[k][0] - nd.cx), vv = nd.s * (dst[k][1] - nd.cy);
    for (let r = 0; r < 2; r++) {
      const t = r === 0 ? u : vv, idx = rows[r];
      v[0] = x; v[1] = y; v[2] = 1; v[3] = -t * x; v[4] = -t * y;
      for (let a = 0; a < 5; a++) {
        const wa = w * v[a], base = idx[a] * 8;
        for (let b = a; b < 5; b++) S[base + idx[b]] += wa * v[b];
        Atb[idx[a]] += wa * t;
      }
    }
  }
  const A = [];
  for (let i = 0; i < 8; i++) {
    const row = new Array(8);
    for (let j = 0; j < 8; j++) row[j] = i <= j ? S[i * 8 + j] : S[j * 8 + i];
    row[i] += 1e-9;
    A.push(row);
  }
  const h = solve(A, Array.from(Atb));
  if (!h) return null;
  const TdI = inv(nd.T);
  if (!TdI) return null;
  const H = mul(mul(TdI, h.concat([1])), ns.T);
  const out = normalize(H);
  for (const v of out) if (!Number.isFinite(v)) return null;
  return out;
}

export const homographyFrom4 = (src, dst) => fitH(src, dst);

export function reprojErr(H, src, dst) {
  return src.map((p, i) => {
    const q = apply(H, p[0], p[1]);
    return Math.hypot(q[0] - dst[i][0], q[1] - dst[i][1]);
  });
}

function inliersOf(H, src, dst, threshold) {
  const errs = reprojErr(H, src, dst), idx = [];
  for (let i = 0; i < errs.length; i++) if (errs[i] < threshold) idx.push(i);
  return idx;
}

const pick = (arr, idx) => idx.map((i) => arr[i]);

// Random sample consensus. `rand` (optional, default Math.random) lets a caller make the draw reproducible.
export function ransacH(src, dst, threshold, iterations, rand) {
  if (!src || !dst || src.length < 4 || src.length !== dst.length) return null;
  const n = src.length;
  const rnd = rand || Math.random;
  const trials = n === 4 ? 1 : (iterations || 200);
  let best = null, bestIn = null;
  for (let t = 0; t < trials; t++) {
    let sample;
    if (n === 4) sample = [0, 1, 2, 3];
    else {
      sample = [];
      while (sample.length < 4) {
        const k = Math.floor(rnd() * n);
        if (k < n && sample.indexOf(k) < 0) sample.push(k);
      }
    }
    const H = fitH(pick(src, sample), pick(dst, sample));
    if (!H) continue;
    const ins = inliersOf(H, src, dst, threshold);
    if (!bestIn || ins.length > bestIn.length) { best = H; bestIn = ins; }
  }
  if (!best || bestIn.length < 4) return null;
  const R = fitH(pick(src, bestIn), pick(dst, bestIn));
  if (R) {
    const ins = inliersOf(R, src, dst, threshold);
    if (ins.length >= bestIn.length) { best = R; bestIn = ins; }
  }
  const errs = reprojErr(best, pick(src, bestIn), pick(dst, bestIn));
  let ss = 0;
  for (const e of errs) ss += e * e;
  return { H: best, inliers: bestIn, rms: Math.sqrt(ss / Math.max(1, errs.length)) };
}

// Distance-weighted fit around (cx, cy). The 0.02 floor keeps far pairs in play so the fit never rests on too few.
export function localH(src, dst, cx, cy, sigma) {
  const two = 2 * sigma * sigma;
  const w = src.map((p) => {
    const d2 = (p[0] - cx) ** 2 + (p[1] - cy) ** 2;
    return (d2 === 0 ? 1 : Math.exp(-d2 / two)) + 0.02;
  });
  return fitH(src, dst, w);
}

export function area(poly) {
  let s = 0;
  for (let i = 0, n = poly.length; i < n; i++) {
    const a = poly[i], b = poly[(i + 1) % n];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s / 2;
}

export function centroid(poly) {
  let x = 0, y = 0;
  for (const p of poly) { x += p[0]; y += p[1]; }
  return [x / poly.length, y / poly.length];
}

const cross = (o, a, b) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

// Andrew's monotone chain; collinear boundary points are dropped.
export function hull(points) {
  const pts = points.map((p) => [p[0], p[1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  if (pts.length < 3) return pts;
  const lower = [], upper = [];
  for (const p of pts) {
    while (lower.length >= 2 && cross(lower[lower.length - 2], lower[lower.length - 1], p) <= 0) lower.pop();
    lower.push(p);
  }
  for (let i = pts.length - 1; i >= 0; i--) {
    const p = pts[i];
    while (upper.length >= 2 && cross(upper[upper.length - 2], upper[upper.length - 1], p) <= 0) upper.pop();
    upper.push(p);
  }
  lower.pop(); upper.pop();
  return lower.concat(upper);
}

function bboxCorners(pts) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of pts) {
    if (p[0] < x0) x0 = p[0]; if (p[0] > x1) x1 = p[0];
    if (p[1] < y0) y0 = p[1]; if (p[1] > y1) y1 = p[1];
  }
  return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];
}

export function orderQuad(q) {
  const c = centroid(q);
  const pts = q.map((p) => [p[0], p[1]]);
  const ang = new Map(pts.map((p) => [p, Math.atan2(p[1] - c[1], p[0] - c[0])]));
  pts.sort((a, b) => ang.get(a) - ang.get(b));
  let k = 0;
  for (let i = 1; i < pts.length; i++) if (pts[i][0] + pts[i][1] < pts[k][0] + pts[k][1]) k = i;
  return pts.slice(k).concat(pts.slice(0, k));
}

// Best four-corner quad: shave the hull vertex that spans the smallest triangle with its neighbours until four
// remain. A triangle or a degenerate outline falls back to its bounding box.
export function quadOf(poly) {
  const h = hull(poly);
  while (h.length > 4) {
    let k = 0, best = Infinity;
    for (let i = 0; i < h.length; i++) {
      const a = h[(i + h.length - 1) % h.length], b = h[i], c = h[(i + 1) % h.length];
      const t = Math.abs(cross(a, b, c)) / 2;
      if (t < best) { best = t; k = i; }
    }
    h.splice(k, 1);
  }
  return orderQuad(h.length < 4 ? bboxCorners(poly) : h);
}

function segDist(p, a, b) {
  const dx = b[0] - a[0], dy = b[1] - a[1];
  const L = dx * dx + dy * dy;
  if (L === 0) return Math.hypot(p[0] - a[0], p[1] - a[1]);
  let t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / L;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// Ramer-Douglas-Peucker on an open line, with an explicit stack so long mask contours cannot overflow recursion.
function rdpOpen(pts, eps) {
  const n = pts.length;
  if (n < 3) return pts.map((p) => [p[0], p[1]]);
  const keep = new Uint8Array(n);
  keep[0] = 1; keep[n - 1] = 1;
  const stack = [[0, n - 1]];
  while (stack.length) {
    const [i, j] = stack.pop();
    let best = -1, k = -1;
    for (let m = i + 1; m < j; m++) {
      const d = segDist(pts[m], pts[i], pts[j]);
      if (d > best) { best = d; k = m; }
    }
    if (k >= 0 && best > eps) {
      keep[k] = 1;
      stack.push([k, j], [i, k]);
    }
  }
  const out = [];
  for (let m = 0; m < n; m++) if (keep[m]) out.push([pts[m][0], pts[m][1]]);
  return out;
}

export function rdp(points, epsilon, closed) {
  if (points.length < 4) return points.map((p) => [p[0], p[1]]);
  if (!closed) return rdpOpen(points, epsilon);
  const p0 = points[0];
  let k = 0, best = -1;
  for (let i = 1; i < points.length; i++) {
    const d = Math.hypot(points[i][0] - p0[0], points[i][1] - p0[1]);
    if (d > best) { best = d; k = i; }
  }
  const a = rdpOpen(points.slice(0, k + 1), epsilon);
  const b = rdpOpen(points.slice(k).concat([p0]), epsilon);
  return a.concat(b.slice(1, -1));
}

const REF = [[0, 0], [1, 0], [1, 1], [0, 1], [0.5, 0.5], [0.25, 0.75], [0.75, 0.25]];

export function lerpH(A, B, t) {
  const mid = REF.map(([x, y]) => {
    const a = apply(A, x, y), b = apply(B, x, y);
    return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
  });
  return fitH(REF, mid) || B.slice();
}

export function minAreaRect(points) {
  const h = hull(points);
  if (h.length < 3) return null;
  let best = null;
  for (let i = 0; i < h.length; i++) {
    const a = h[i], b = h[(i + 1) % h.length];
    const th = Math.atan2(b[1] - a[1], b[0] - a[0]);
    const c = Math.cos(th), s = Math.sin(th);
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const p of h) {
      const x = p[0] * c + p[1] * s, y = -p[0] * s + p[1] * c;
      if (x < x0) x0 = x; if (x > x1) x1 = x;
      if (y < y0) y0 = y; if (y > y1) y1 = y;
    }
    const ar = (x1 - x0) * (y1 - y0);
    if (!best || ar < best.ar) best = { ar, th, c, s, x0, y0, x1, y1 };
  }
  const { c, s } = best;
  const corners = [[best.x0, best.y0], [best.x1, best.y0], [best.x1, best.y1], [best.x0, best.y1]]
    .map(([x, y]) => [x * c - y * s, x * s + y * c]);
  let u = [c, s], v = [-s, c];
  if (Math.abs(u[0]) < Math.abs(v[0])) { const t = u; u = v; v = t; }
  if (u[0] < 0) u = [-u[0], -u[1]];
  if (v[1] < 0) v = [-v[0], -v[1]];
  const proj = corners.map((p) => [p[0] * u[0] + p[1] * u[1], p[0] * v[0] + p[1] * v[1]]);
  const argmin = (f) => {
    let k = 0;
    for (let i = 1; i < 4; i++) if (f(proj[i]) < f(proj[k])) k = i;
    return corners[k];
  };
  return [
    argmin((q) => q[0] + q[1]), argmin((q) => -q[0] + q[1]),
    argmin((q) => -q[0] - q[1]), argmin((q) => q[0] - q[1]),
  ];
}
