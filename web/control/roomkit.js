// web/control/roomkit.js: adds Glimmerkin.roomKit, the "Export room kit for Gemini" button in the extra AI tools.
//
// Needs Glimmerkin.app, .dom, .kit and .host.
(function (G) {
  'use strict';
  const A = G.app, D = G.dom, K = G.kit, H = G.host;
  if (!A || !D || !K || !H) throw new Error('roomkit.js needs Glimmerkin.app, .dom, .kit and .host loaded first.');
  const S = A.state;
  const msg = (e) => (e && e.message ? e.message : String(e));
  let busy = false;

  function say(text, bad) {
    const out = D.$('kitOut');
    out.style.whiteSpace = 'pre-line';
    out.textContent = text;
    out.classList.toggle('bad', !!bad);
  }

  async function run() {
    if (busy) return null;
    busy = true;
    say('Saving the room kit...');
    try {
      const r = await K.save(S.picture, S.project, D.$('kitTheme').value.trim());
      try { await navigator.clipboard.writeText(r.text); } catch (e) { /* refused: the text file holds the prompt */ }
      say('Saved ' + r.files.length + ' files (' + r.count + ' surfaces) to the exports folder, and the prompt is copied ' +
        'to your clipboard. In Gemini (web): attach room-annotated and room-clean, paste the prompt, and generate. ' +
        'Then drag the pictures onto this page.\n' + r.files.join('\n'));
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

  const btn = document.getElementById('kitBtn');
  if (btn) btn.addEventListener('click', run);
  G.roomKit = { run };
})(self.Glimmerkin = self.Glimmerkin || {});
