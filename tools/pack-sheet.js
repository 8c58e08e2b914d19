#!/usr/bin/env node
// Renders a contact sheet of the built-in picture pack (web/pack, read back from the gzip files) in headless
// Chromium, on a brick-coloured ground so the black margins show: test-results/pack-sheet.png.
//   node tools/pack-sheet.js [output.png]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { launchBrowser, RESULTS } = require('../tests/browser/rig.js');

async function main() {
  const dir = path.join(__dirname, '..', 'web', 'pack');
  const index = JSON.parse(fs.readFileSync(path.join(dir, 'index.json'), 'utf8'));
  const cells = index.items.map((it) => {
    const svg = zlib.gunzipSync(fs.readFileSync(path.join(dir, it.file + '.gz')));
    return `<figure><img src="data:image/svg+xml;base64,${svg.toString('base64')}"><figcaption>${it.id}</figcaption></figure>`;
  }).join('');
  const html = `<!doctype html><style>body{margin:0;background:#5a2e22;font:11px sans-serif;color:#fff;display:flex;flex-wrap:wrap}
figure{margin:4px;width:180px;text-align:center}img{width:180px;height:130px;object-fit:contain;background:#000}</style>${cells}`;
  const out = path.resolve(process.argv[2] || path.join(RESULTS, 'pack-sheet.png'));
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1880, height: 800 } });
    await page.setContent(html);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
    await page.screenshot({ path: out, fullPage: true });
  } finally {
    await browser.close();
  }
  console.log(out);
}
main().catch((e) => { console.error(e); process.exit(1); });
