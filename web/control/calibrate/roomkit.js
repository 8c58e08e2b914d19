// control/calibrate/roomkit.js: the "Export room kit for Gemini" button in the extra AI tools.
import * as H from '../../link/host.js';
import * as K from '../../compose/kit.js';
import * as A from '../core/app.js';
import * as D from '../core/dom.js';

const S = A.state;
const msg = (e) => (e && e.message ? e.message : String(e));
let busy = false;

function say(text, bad) {
  const out = D.$('kitOut');
  out.style.whiteSpace = 'pre-line';
  out.textContent = text;
  out.classList.toggle('bad', !!bad);
}

export async function run() {
  if (busy) return null;
  busy = true;
  say('Saving the room kit...');
  try {
    const r = await K.save(S.picture, S.project, D.$('kitTheme').value.trim());
    // The browser may refuse the clipboard (no focus, no permission): then the sentence points at the text file
    // that holds the same prompt instead of promising a paste that would not work.
    let copied = false;
    try {
      await navigator.clipboard.writeText(r.text);
      copied = true;
    } catch (e) { /* said below */ }
    const prompt = copied ? 'and the prompt is copied to your clipboard'
      : 'but the clipboard was not available: copy the prompt from the text file among them';
    say('Saved ' + r.files.length + ' files (' + r.count + ' surfaces) to the exports folder, ' + prompt + '. In Gemini ' +
      '(web): attach room-annotated and room-clean, paste the prompt, and generate. Then drag the pictures onto this ' +
      'page.\n' + r.files.join('\n'));
    H.request('/api/open-folder', { method: 'POST', query: { which: 'exports' } }).catch(() => {});
    A.log('Room kit saved: ' + r.files.join(', '));
    return r;
  } catch (e) {
    say('Could not save the kit: ' + msg(e), true);
    A.log('ERROR room kit: ' + msg(e));
    return null;
  } finally {
    busy = false;
  }
}

export function wire() {
  const btn = document.getElementById('kitBtn');
  if (btn) btn.addEventListener('click', run);
}
