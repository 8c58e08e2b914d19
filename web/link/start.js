// web/link/start.js: how a page starts: its one entry module, loaded so that a module that cannot be loaded is
// named in the window and in the session log instead of leaving the window blank.
//
// A module graph that fails to load (a syntax error, an import of a name a module does not export, a missing file,
// an exception while a module is evaluated) runs none of its code, so nothing inside it can say so. The page
// therefore loads its entry through a module script element, watched from here: the browser reports a parse, link
// or evaluation failure as a page error naming the file (for a missing export: the file that imports it), and a
// file it could not fetch as an error of the element. Until the entry module calls `started()`, every such error
// means the page did not start. This module imports nothing, so a broken page link cannot take it down too.
const STYLE = 'position:fixed;left:0;right:0;top:0;z-index:2147483647;padding:12px 16px;background:#400;' +
  'color:#fff;font:16px/1.4 system-ui,sans-serif;white-space:pre-wrap';
const MAX_LINES = 5;

let stopWatching = null;

// The module's address as the page names it: its path from the site's root ("projection/render.js").
function moduleName(address) {
  try {
    return new URL(address, document.baseURI).pathname.replace(/^\/+/, '') || String(address);
  } catch (e) {
    return String(address || '?');
  }
}

function reasonOf(ev) {
  const text = ev && typeof ev.message === 'string' && ev.message ? ev.message
    : ev && ev.error && ev.error.message ? String(ev.error.message) : 'it could not be run';
  return text.replace(/^Uncaught\s+/, '');
}

// One box at the top of the page, one line per failure (the first one is the cause; later ones follow from it).
function show(sentence) {
  let box = document.getElementById('pageFailed');
  if (!box) {
    box = document.createElement('div');
    box.id = 'pageFailed';
    box.setAttribute('role', 'alert');
    box.style.cssText = STYLE;
    (document.body || document.documentElement).appendChild(box);
  }
  if (box.childElementCount >= MAX_LINES) return;
  const line = document.createElement('div');
  line.textContent = sentence;
  box.appendChild(line);
}

// startPage('./projection/output-main.js', { who: 'output' }): loads the entry module (an address relative to the
// page) and names in the window and in the session log any module of it that cannot be loaded.
export function startPage(entry, { who }) {
  const entryUrl = new URL(entry, document.baseURI).href;
  let told = 0;
  const fail = (module, reason) => {
    if (told++ >= MAX_LINES) return;
    const sentence = 'page failed to start: ' + module + ': ' + reason;
    console.error(sentence);
    // Straight to the host: the page link may be the module that failed.
    fetch('/api/log', { method: 'POST', body: '[' + who + '] FATAL ' + sentence }).catch(() => {});
    show(sentence.charAt(0).toUpperCase() + sentence.slice(1));
  };
  // Capture phase: an element's error does not bubble, and a script element's error is a file that did not come.
  const onError = (ev) => {
    const el = ev.target;
    if (el && el !== window && el.tagName === 'SCRIPT') {
      fail(moduleName(el.src || entryUrl), 'a file of the page could not be fetched');
    } else if (el === window || !el) {
      fail(moduleName(ev.filename || entryUrl), reasonOf(ev));
    }
  };
  window.addEventListener('error', onError, true);
  stopWatching = () => window.removeEventListener('error', onError, true);
  const script = document.createElement('script');
  script.type = 'module';
  script.src = entryUrl;
  document.head.appendChild(script);
}

// Called by the entry module as its first statement: every module loaded, the page's own error hooks take over.
export function started() {
  if (stopWatching) stopWatching();
  stopWatching = null;
}
