// web/link/host.js: the one way a page calls the host's HTTP routes.
//
// Every call checks the reply: a refused request becomes an Error whose message is the host's own sentence
// (the "error" field of a JSON refusal, or the plain-text body), never "ok". The Error carries `status`
// (0 when the host could not be reached at all).
const UNREACHABLE = 'The Glimmerkin background program could not be reached';

export function url(path, query) {
  if (!query) return path;
  const parts = [];
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined || v === null) continue;
    parts.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(v)));
  }
  return parts.length ? path + (path.includes('?') ? '&' : '?') + parts.join('&') : path;
}

function failure(message, status, body) {
  const e = new Error(message);
  e.status = status;
  if (body !== undefined) e.body = body;
  return e;
}

// The sentence a refusal carries: JSON {"error": …}, else the first line of a plain body, else the status.
export function sentenceOf(status, text) {
  const t = String(text || '').trim();
  if (t.startsWith('{')) {
    try {
      const j = JSON.parse(t);
      if (j && typeof j.error === 'string' && j.error) return j.error;
    } catch (e) { /* not JSON after all: use the text */ }
  }
  if (t && t.length <= 600 && !t.startsWith('<')) return t.split('\n')[0];
  return 'The program answered ' + status + '.';
}

function init(opts) {
  const o = { method: opts.method || (opts.body !== undefined ? 'POST' : 'GET') };
  if (o.method === 'GET') o.cache = opts.cache || 'no-store';
  if (opts.signal) o.signal = opts.signal;
  const headers = Object.assign({}, opts.headers || {});
  const b = opts.body;
  if (b !== undefined) {
    const plain = b !== null && typeof b === 'object' && (Array.isArray(b) || Object.getPrototypeOf(b) === Object.prototype);
    if (plain || b === null) {
      o.body = JSON.stringify(b);
      headers['Content-Type'] = headers['Content-Type'] || 'application/json';
    } else {
      o.body = b;
      if (typeof b === 'string') headers['Content-Type'] = headers['Content-Type'] || 'text/plain;charset=utf-8';
    }
  }
  o.headers = headers;
  return o;
}

// The reply of a checked request (status 2xx), or a rejection with the host's sentence.
export async function request(path, opts = {}) {
  let r;
  try {
    r = await self.fetch(url(path, opts.query), init(opts));
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    throw failure(UNREACHABLE + ' (' + ((e && e.message) || e) + ').', 0);
  }
  if (!r.ok) {
    let text = '';
    try { text = await r.text(); } catch (e) { /* the body broke off: the status still says it */ }
    throw failure(sentenceOf(r.status, text), r.status, text);
  }
  return r;
}

// Parsed JSON of a checked request; a body of {"ok": false, "error": …} is a refusal too.
export async function json(path, opts = {}) {
  const r = await request(path, opts);
  const text = await r.text();
  let j;
  try {
    j = text ? JSON.parse(text) : null;
  } catch (e) {
    throw failure('The program sent an answer that could not be read (' + path + ').', r.status, text);
  }
  if (j && typeof j === 'object' && j.ok === false) {
    throw failure(typeof j.error === 'string' && j.error ? j.error : 'The program refused the request.', r.status, j);
  }
  return j;
}

export async function text(path, opts = {}) {
  return (await request(path, opts)).text();
}

// POST with a body (an object or array goes as JSON) and a JSON answer.
export function post(path, body, opts = {}) {
  return json(path, Object.assign({}, opts, { method: 'POST', body }));
}
