// Serves the page bundle (web/ at "/") plus the renderer fixtures (tests/browser/fixtures at "/fixtures/", its
// media folder at "/media/") on 127.0.0.1, and opens them in headless Chromium launched by the shared rig. Used by
// the renderer and effect tests and by bench/render.js: the renderer needs nothing from the host beyond static
// files, and its fixture pages are not part of the bundle the host serves.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const WEB = path.join(ROOT, 'web');
const FIXTURES = path.join(__dirname, 'fixtures');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.webm': 'video/webm', '.css': 'text/css', '.json': 'application/json' };

function resolve(urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath.split('?')[0]); } catch (e) { return null; }
  let base = WEB;
  if (rel.startsWith('/fixtures/')) { base = FIXTURES; rel = rel.slice('/fixtures'.length); }
  else if (rel.startsWith('/media/')) { base = path.join(FIXTURES, 'media'); rel = rel.slice('/media'.length); }
  const file = path.join(base, path.normalize(rel));
  return file.startsWith(base + path.sep) ? file : null;
}

// extra: a Map from request path to bytes, for files a test makes on the fly (a recorded video clip).
function startServer(extra = new Map()) {
  const server = http.createServer((req, res) => {
    const made = extra.get(req.url.split('?')[0]);
    if (made) {
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(req.url.split('?')[0])] || 'application/octet-stream' });
      res.end(made);
      return;
    }
    const file = resolve(req.url);
    fs.readFile(file || '', (err, data) => {
      if (err || !file) { res.writeHead(404, { 'Content-Type': 'text/plain' }); res.end('not found\n'); return; }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    base: 'http://127.0.0.1:' + server.address().port,
    close: () => new Promise((done) => server.close(done)),
  })));
}

const rig = require('./rig.js');

// Opens a fixture page (tests/browser/fixtures) of this server through the rig's one openPage.
function openFixture(browser, base, file, viewport = { width: 1280, height: 800 }) {
  return rig.openPage(browser, base + '/fixtures/' + file, viewport, { harness: true });
}

module.exports = { startServer, launch: rig.launchBrowser, openFixture, screenshot: rig.screenshot, ROOT };
