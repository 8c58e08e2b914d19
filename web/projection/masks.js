// web/projection/masks.js: what the renderer draws into a surface's mask and edge textures, on a 2D canvas of the
// mask's size: the outline filled white with its cut-outs black (then feathered), or the outline's bulbs or
// stroke for the outline looks. Pure drawing: the renderer keeps the canvases, the cache and the uploads.
const MASK_W = 1024;
const BULB_GAP = 15;      // mask pixels between two bulbs along the path
const BULB_R = 3.2;
const CHASE = 12;         // a bulb's number modulo this rides in its green channel, for the chase
const STROKE_W = 5;

const isPt = (p) => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
const dist = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1]);

// The size of every mask and edge texture for pictures of this aspect (width / height).
export function maskSize(sceneAspect) {
  return [MASK_W, Math.max(64, Math.round(MASK_W / sceneAspect))];
}

function trace(ctx, pts, w, h) {
  ctx.beginPath();
  pts.forEach((p, i) => (i ? ctx.lineTo(p[0] * w, p[1] * h) : ctx.moveTo(p[0] * w, p[1] * h)));
  ctx.closePath();
}

// The surface's outline (its polygon, else its quad) white on black, each cut-out ({poly}) black again.
export function drawMask(ctx, w, h, surf, cuts) {
  ctx.globalCompositeOperation = 'source-over';
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  const outline = Array.isArray(surf.poly) && surf.poly.length >= 3 ? surf.poly : surf.quad;
  ctx.fillStyle = '#fff';
  if (Array.isArray(outline) && outline.filter(isPt).length >= 3) {
    trace(ctx, outline.filter(isPt), w, h);
    ctx.fill();
  }
  ctx.fillStyle = '#000';
  for (const cut of cuts) {
    const pts = Array.isArray(cut.poly) ? cut.poly.filter(isPt) : [];
    if (pts.length < 3) continue;
    trace(ctx, pts, w, h);
    ctx.fill();
  }
}

// Blurs a drawn mask into a transparent canvas: near the picture's border the blur then fades alpha, not colour,
// and the unpremultiplied upload keeps a wall that reaches the border lit right up to it.
export function feather(bctx, source, w, h, px) {
  bctx.clearRect(0, 0, w, h);
  bctx.filter = 'blur(' + px + 'px)';
  bctx.drawImage(source, 0, 0);
  bctx.filter = 'none';
}

// The outline looks' texture: along the surface's open edge path when it has one, else around its outline.
// "bulbs": a bulb every 15 px, red, its number modulo 12 in green for the chase; "line": a white stroke.
export function drawEdge(ctx, w, h, surf, mode) {
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  const open = Array.isArray(surf.edgePath) && surf.edgePath.filter(isPt).length > 1;
  const src = open ? surf.edgePath : (Array.isArray(surf.poly) && surf.poly.length >= 2 ? surf.poly : surf.quad);
  const pts = (Array.isArray(src) ? src.filter(isPt) : []).map((p) => [p[0] * w, p[1] * h]);
  if (pts.length < 2) return;
  if (mode === 'bulbs') {
    const path = open ? pts : pts.concat([pts[0]]);
    let k = 0, next = 0;
    for (let i = 0; i + 1 < path.length; i++) {
      const a = path[i], b = path[i + 1];
      const len = dist(a, b);
      while (next <= len) {
        const f = len > 0 ? next / len : 0;
        ctx.fillStyle = 'rgb(255,' + ((k % CHASE) * 20) + ',0)';
        ctx.beginPath();
        ctx.arc(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, BULB_R, 0, Math.PI * 2);
        ctx.fill();
        k++;
        next += BULB_GAP;
      }
      next -= len;
    }
  } else {
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = STROKE_W;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    ctx.beginPath();
    pts.forEach((p, i) => (i ? ctx.lineTo(p[0], p[1]) : ctx.moveTo(p[0], p[1])));
    if (!open) ctx.closePath();
    ctx.stroke();
  }
}
