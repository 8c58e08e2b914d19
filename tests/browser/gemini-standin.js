// A stand-in for the Gemini API on 127.0.0.1 for the settings panel tests and the bridge benchmark: a listing
// of `count` models in pages of the asked size, text answers per model (the busy model answers 429), and a
// record of what arrived (method, path with query, the key header).
'use strict';
const http = require('node:http');

function names(count) {
  const n = ['gemini-2.5-flash-lite', 'gemini-2.5-flash', 'gemma-3-27b-it', 'gemini-2.5-flash-image', 'gemini-busy'];
  for (let i = n.length; i < count; i++) n.push('gemini-filler-' + (1000 + i));
  return n;
}

// opts: { count, busy: Set of model names that answer 429, delayMs: time each text answer takes }
function startStandIn(opts = {}) {
  const all = names(opts.count || 900);
  const busy = opts.busy || new Set(['gemini-busy']);
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.push({ method: req.method, target: req.url, key: req.headers['x-goog-api-key'] || '', body });
      const u = new URL(req.url, 'http://127.0.0.1');
      const json = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'GET' && u.pathname === '/v1beta/models') {
        const start = Number((u.searchParams.get('pageToken') || 'p0').slice(1));
        const size = Number(u.searchParams.get('pageSize') || 50);
        const page = { models: all.slice(start, start + size).map((n) => ({
          name: 'models/' + n, displayName: n, supportedGenerationMethods: ['generateContent'] })) };
        if (start + size < all.length) page.nextPageToken = 'p' + (start + size);
        return json(200, page);
      }
      const m = /^\/v1beta\/models\/([^/:]+):generateContent$/.exec(u.pathname);
      if (req.method === 'POST' && m) {
        const model = decodeURIComponent(m[1]);
        if (busy.has(model)) return json(429, { error: { message: 'Quota exceeded.', status: 'RESOURCE_EXHAUSTED' } });
        const answer = () => json(200, { candidates: [{ content: { parts: [{ text: '{"said":"' + model + '"}' }] },
          finishReason: 'STOP' }] });
        return opts.delayMs ? setTimeout(answer, opts.delayMs) : answer();
      }
      json(404, { error: { message: 'Not found: ' + u.pathname } });
    });
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    base: 'http://127.0.0.1:' + server.address().port,
    seen,
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

module.exports = { startStandIn };
