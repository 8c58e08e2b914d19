// web/projection/patterns.js: the calibration and test patterns the projector draws on its 2D overlay canvas, as
// pure functions of the pattern record and the canvas size (they touch nothing but the context they are given).
const fin = Number.isFinite;
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isPt = (p) => Array.isArray(p) && p.length >= 2 && fin(p[0]) && fin(p[1]);

// Patterns that hide the whole picture; while one shows, the show underneath is not drawn at all.
export function coversAll(p) {
  if (!isObj(p)) return false;
  return p.kind === 'black' || p.kind === 'polyfill' || p.kind === 'line' || (p.kind === 'dots' && !p.overlay);
}

function label(ctx, text, x, y, height, colour) {
  ctx.font = 'bold ' + Math.max(1, Math.round(height)) + 'px sans-serif';
  ctx.fillStyle = colour;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, x, y);
}

function segment(ctx, x0, y0, x1, y1) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

function circle(ctx, x, y, r) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.stroke();
}

function cross(ctx, x, y, half) {
  segment(ctx, x - half, y, x + half, y);
  segment(ctx, x, y - half, x, y + half);
}

const RED = '#f33', GREEN = '#3f3', BLUE = '#39f', YELLOW = '#ff0';

// Draws a pattern record onto a 2D context of W x H pixels; anything it does not cover stays transparent, so
// the show shows through (an "overlay" dot pattern, the reserved "corners").
export function drawPattern(ctx, p, W, H) {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, W, H);
  if (!isObj(p)) return;
  const M = Math.min(W, H);
  const lw = Math.max(2, W / 700);
  const fill = (c) => { ctx.fillStyle = c; ctx.fillRect(0, 0, W, H); };
  const tiny = H / 28;
  ctx.lineCap = 'butt';
  switch (p.kind) {
    case 'black':
      fill('#000');
      break;
    case 'white':
      fill('#fff');
      break;
    case 'dots': {
      if (!p.overlay) fill('#000');
      const r = (fin(p.r) && p.r > 0 ? p.r : 0.035) * M;
      ctx.fillStyle = '#fff';
      for (const q of Array.isArray(p.pts) ? p.pts : []) {
        if (!isPt(q)) continue;
        ctx.beginPath();
        ctx.arc(q[0] * W, q[1] * H, r, 0, Math.PI * 2);
        ctx.fill();
      }
      break;
    }
    case 'polyfill':
      fill('#000');
      ctx.fillStyle = '#fff';
      for (const poly of Array.isArray(p.polys) ? p.polys : []) {
        const pts = Array.isArray(poly) ? poly.filter(isPt) : [];
        if (pts.length < 3) continue;
        ctx.beginPath();
        pts.forEach((q, i) => (i ? ctx.lineTo(q[0] * W, q[1] * H) : ctx.moveTo(q[0] * W, q[1] * H)));
        ctx.closePath();
        ctx.fill();
      }
      break;
    case 'line': {
      fill('#000');
      if (!fin(p.pos)) break;
      const w = fin(p.w) && p.w > 0 ? p.w : 0.02;
      ctx.fillStyle = '#fff';
      if (p.axis === 'x') {
        const bw = Math.max(2, w * W);
        ctx.fillRect(p.pos * W - bw / 2, 0, bw, H);
      } else {
        const bw = Math.max(2, w * H);
        ctx.fillRect(0, p.pos * H - bw / 2, W, bw);
      }
      break;
    }
    case 'grid': {
      fill('#000');
      const gw = Math.max(2, W / 600);
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = gw;
      for (let i = 0; i <= 10; i++) {
        ctx.globalAlpha = i % 5 === 0 ? 1 : 0.4;
        segment(ctx, i * W / 10, 0, i * W / 10, H);
        segment(ctx, 0, i * H / 10, W, i * H / 10);
      }
      ctx.globalAlpha = 1;
      ctx.strokeStyle = RED;
      ctx.lineWidth = 3 * gw;
      ctx.strokeRect(2, 2, W - 4, H - 4);
      ctx.lineWidth = gw;
      ctx.strokeStyle = GREEN;
      circle(ctx, W / 2, H / 2, 0.4 * H);
      ctx.strokeStyle = BLUE;
      segment(ctx, 0, 0, W, H);
      segment(ctx, W, 0, 0, H);
      label(ctx, 'PROJECTOR OUTPUT TEST', W / 2, H / 2 - H / 12, H / 14, '#fff');
      label(ctx, W + ' x ' + H + '   (the red border must touch all 4 edges)', W / 2, H / 2 + H / 40, H / 20, YELLOW);
      break;
    }
    case 'crosshatch': {
      fill('#000');
      const step = W / 32;
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = Math.max(1, W / 1400);
      for (let k = 0; k <= 32; k++) segment(ctx, k * step, 0, k * step, H);
      for (let k = 0; k * step <= H; k++) segment(ctx, 0, k * step, W, k * step);
      ctx.strokeStyle = RED;
      ctx.lineWidth = 2 * lw;
      ctx.strokeRect(lw, lw, W - 2 * lw, H - 2 * lw);
      ctx.strokeStyle = GREEN;
      ctx.lineWidth = lw;
      cross(ctx, W / 2, H / 2, 0.05 * M);
      label(ctx, 'square cells = no skew', W / 2, H / 2 + 0.09 * M, tiny, YELLOW);
      break;
    }
    case 'checker': {
      fill('#000');
      const s = W / 16;
      ctx.fillStyle = '#fff';
      // One pixel larger than the cell, so no seam of background shows between neighbours.
      for (let row = 0; row * s < H; row++) {
        for (let col = 0; col < 16; col++) if ((row + col) % 2 === 0) ctx.fillRect(col * s, row * s, s + 1, s + 1);
      }
      break;
    }
    case 'circles': {
      fill('#000');
      const cx = W / 2, cy = H / 2;
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = 1.5 * lw;
      for (let k = 1; k <= 4; k++) circle(ctx, cx, cy, 0.1 * M * k);
      ctx.lineWidth = lw;
      for (const half of [0.1 * M, 0.3 * M]) ctx.strokeRect(cx - half, cy - half, 2 * half, 2 * half);
      ctx.strokeStyle = BLUE;
      segment(ctx, 0, 0, W, H);
      segment(ctx, W, 0, 0, H);
      const r = 0.12 * M, d = 1.4 * r;
      ctx.strokeStyle = GREEN;
      for (const [x, y] of [[d, d], [W - d, d], [W - d, H - d], [d, H - d]]) circle(ctx, x, y, r);
      ctx.strokeStyle = RED;
      cross(ctx, cx, cy, 0.04 * M);
      break;
    }
    case 'frames': {
      fill('#000');
      for (const f of [1, 0.8, 0.6, 0.4, 0.2]) {
        ctx.strokeStyle = f === 1 ? RED : '#fff';
        ctx.lineWidth = f === 1 ? 3 * lw : lw;
        ctx.strokeRect(W * (1 - f) / 2, H * (1 - f) / 2, W * f, H * f);
      }
      const d = 0.08 * M, o = 0.06 * M;
      const corners = [[d, d, 1, 1], [W - d, d, -1, 1], [W - d, H - d, -1, -1], [d, H - d, 1, -1]];
      corners.forEach(([x, y, sx, sy], i) => {
        ctx.strokeStyle = GREEN;
        ctx.lineWidth = lw;
        cross(ctx, x, y, 0.03 * M);
        label(ctx, String(i + 1), x + sx * o, y + sy * o, tiny, YELLOW);
      });
      label(ctx, 'TOP', W / 2, 0.05 * H, tiny, YELLOW);
      label(ctx, 'BOTTOM', W / 2, 0.95 * H, tiny, YELLOW);
      label(ctx, W + ' x ' + H, W / 2, H / 2, tiny, YELLOW);
      break;
    }
    case 'steps': {
      const cw = W / 8, top = Math.round(0.7 * H);
      const colours = ['#f00', '#0f0', '#00f', '#ff0', '#0ff', '#f0f', '#fff', '#888'];
      for (let i = 0; i < 8; i++) {
        const v = Math.round(255 * i / 7);
        ctx.fillStyle = 'rgb(' + v + ',' + v + ',' + v + ')';
        ctx.fillRect(i * cw, 0, cw + 1, top);
        ctx.fillStyle = colours[i];
        ctx.fillRect(i * cw, top, cw + 1, H - top);
      }
      break;
    }
    default:
      // "corners" is reserved and draws nothing; an unknown kind draws nothing either.
      break;
  }
}
