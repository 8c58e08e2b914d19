// control/ui/toast.js: toasts, the status-line watcher that toasts what the status line says, and the modal layer
// the palette, the sheet and the show screen open over the page.
import * as D from '../core/dom.js';

const { el } = D;

// ---- Toasts ------------------------------------------------------------------------------------------------------
const MAX_TOASTS = 4;
let toastBox = null;
export function toast(text, kind) {
  if (!toastBox) {
    toastBox = el('div', { class: 'toasts', attrs: { role: 'status', 'aria-live': 'polite' } });
    document.body.appendChild(toastBox);
  }
  const k = kind === 'ok' || kind === 'bad' ? kind : 'plain';
  const t = el('div', { class: 'toast ' + k, text: String(text) });
  toastBox.appendChild(t);
  while (toastBox.childElementCount > MAX_TOASTS) toastBox.firstElementChild.remove();
  setTimeout(() => t.remove(), k === 'bad' ? 9000 : 4000);
  return t;
}

const BAD = /fail|error|cannot|can't|could not|refus|denied|no scare|not found|timed out/i;
const GOOD = /saved|done|ready|installed|started|updated|added|loaded|live|created|removed|copied/i;
let lastStatus = '';
export function watchStatus() {
  const s = D.$('status');
  const check = () => {
    const text = s.textContent;
    if (text === lastStatus) return;
    lastStatus = text;
    if (!text.trim()) return;
    if (BAD.test(text)) toast(text, 'bad');
    else if (GOOD.test(text)) toast(text, 'ok');
  };
  new MutationObserver(check).observe(s, { childList: true, characterData: true, subtree: true });
  lastStatus = s.textContent;
}

// ---- Modal layers: while the palette, the sheet or the show screen is open, the rest of the page is inert -------
// Returns a function that restores what was there, focus included. Layers stack: the palette opened over the show
// screen makes the show screen inert too, and closing it gives the show screen back.
export function modal(layer) {
  const prevFocus = document.activeElement;
  const before = [];
  for (const c of document.body.children) {
    if (c === layer || c === toastBox || c.classList.contains('dlg-shade')) continue;
    before.push([c, c.inert]);
    c.inert = true;
  }
  return () => {
    for (const [c, was] of before) c.inert = was;
    if (prevFocus && prevFocus.isConnected && typeof prevFocus.focus === 'function') prevFocus.focus();
  };
}
