// control/core/panels.js: the side bar's panels: their keys, opening and closing them by hand or by key, and a
// panel's body found by its title.
//
// Panels are remembered by their data-key. Preferences from earlier versions were keyed by the visible step
// number ("step5") or the title; such a key still opens or closes the panel it named.
import * as A from './app.js';

const sections = () => document.querySelectorAll('#side section.panel');

function legacyKey(section) {
  const h2 = section.querySelector(':scope > h2');
  const title = h2.dataset.house || h2.textContent;
  const m = /^(\d+)\./.exec(title.trim());
  return m ? 'step' + m[1] : title.replace(/\s+/g, ' ').trim().slice(0, 40);
}

export function panelKey(section) {
  return section.dataset.key || legacyKey(section);
}

// Whether a key is one of today's panel keys (not a legacy one).
export function isPanelKey(key) {
  return [...sections()].some((sec) => sec.dataset.key === key);
}

export function setPanel(key, open) {
  for (const sec of sections()) {
    if (panelKey(sec) === key || legacyKey(sec) === key) sec.classList.toggle('closed', !open);
  }
}

// The body of a side panel by its title, with its "coming in a later version" note taken away.
export function body(title) {
  for (const sec of sections()) {
    const h = sec.querySelector(':scope > h2');
    if (!h || h.textContent.trim() !== title) continue;
    const b = sec.querySelector(':scope > .pbody');
    for (const p of b.querySelectorAll(':scope > .coming')) p.remove();
    return b;
  }
  throw new Error('The control page has no panel "' + title + '".');
}

// A click or Enter/Space on a panel's title opens or closes it; the choice is told as the `panel` event.
export function wire() {
  for (const sec of sections()) {
    const h = sec.querySelector(':scope > h2');
    h.tabIndex = 0;
    const toggle = () => {
      sec.classList.toggle('closed');
      A.emit('panel', { key: panelKey(sec), open: !sec.classList.contains('closed') });
    };
    h.addEventListener('click', toggle);
    h.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggle(); } });
  }
}
