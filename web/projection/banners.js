// web/projection/banners.js: the text banner looks (a scrolling or still line of text, or a countdown to Halloween
// or Christmas), drawn on a 2048 x 256 canvas the renderer uploads as the look's picture.
export const BANNER_W = 2048;
export const BANNER_H = 256;

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const HEX6 = /^#[0-9a-f]{6}$/i;

// Countdown banner text for a local date: whole days from that day to 31 October or 25 December.
export function countdownText(target, date) {
  const xmas = target === 'christmas';
  const word = xmas ? 'CHRISTMAS' : 'HALLOWEEN';
  const today = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  let goal = new Date(today.getFullYear(), xmas ? 11 : 9, xmas ? 25 : 31);
  if (goal < today) goal = new Date(today.getFullYear() + 1, xmas ? 11 : 9, xmas ? 25 : 31);
  // Rounding absorbs the 23- and 25-hour days around daylight-saving changes.
  const days = Math.round((goal - today) / 86400000);
  if (days === 0) return 'IT IS ' + word + '!';
  return days + (days === 1 ? ' DAY' : ' DAYS') + ' TO ' + word;
}

// What a banner look shows on this date, with the key of its cached texture (one per text, colours and motion).
export function bannerOf(content, date) {
  const text = content.kind === 'countdown' ? countdownText(content.target, date)
    : (typeof content.text === 'string' && content.text.trim() ? content.text : 'HAPPY HALLOWEEN');
  const still = content.mode === 'still';
  const c1 = typeof content.c1 === 'string' ? content.c1 : '#ff7a00';
  const c2 = typeof content.c2 === 'string' ? content.c2 : '#000000';
  const speed = num(content.speed, 1);
  const key = 'text|' + [text, c1, c2, still ? 'still' : 'scroll', still ? '' : speed].join('|');
  return { text, still, c1, c2, speed, key };
}

// The step of the scroll at t seconds: the banner is redrawn only when it moves (30 steps a second; a still one
// never).
export const bannerStep = (banner, t) => (banner.still ? 0 : Math.floor(30 * num(t, 0)));

// Draws the banner at t seconds onto a 2D context of the banner's size.
export function drawBanner(ctx, banner, t) {
  const { text, still, c1, c2, speed } = banner;
  t = num(t, 0);
  ctx.save();
  ctx.fillStyle = HEX6.test(c2) ? c2 : '#000000';
  ctx.fillRect(0, 0, BANNER_W, BANNER_H);
  ctx.font = 'bold 190px Impact, Arial Black, sans-serif';
  ctx.textBaseline = 'middle';
  const ink = HEX6.test(c1) ? c1 : '#ff7a00';
  ctx.fillStyle = ink;
  ctx.shadowColor = ink;
  ctx.shadowBlur = 24;
  const w = ctx.measureText(text).width + 300;
  if (still) {
    ctx.textAlign = 'center';
    ctx.translate(1024, 138);
    ctx.scale(Math.min(1, 1900 / Math.max(1, w - 300)), 1);
    ctx.fillText(text, 0, 0);
  } else {
    ctx.textAlign = 'left';
    const offset = -((((220 * speed * t) % w) + w) % w);
    for (let k = 0; k < 4; k++) ctx.fillText(text, offset + k * w, 138);
  }
  ctx.restore();
}
