// web/control/shortcuts.js: adds Glimmerkin.shortcuts, the control window's keyboard.
//
// Keys are ignored while a text field, text area or select has the focus (so typing a scene name never blacks out
// the show), except the show pause, which must work from anywhere. The Command key counts as Ctrl.
(function (G) {
  'use strict';
  const A = G.app, E = G.editor, D = G.dom;
  G.need('control/shortcuts.js', 'app', 'editor', 'dom');
  const S = A.state;

  function typing(t) {
    if (!t || !t.tagName) return false;
    if (t.isContentEditable) return true;
    if (t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
    return t.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range', 'color'].includes(t.type);
  }

  async function save() {
    if (G.projectFiles && typeof G.projectFiles.save === 'function') return G.projectFiles.save();
    const ok = await G.saveNow();
    A.status(ok ? 'Saved the working copy.' : 'Saving the working copy failed: the program did not accept it.');
    return ok;
  }

  function togglePause() {
    const box = D.$('pvPause');
    box.checked = !box.checked;
    A.status(box.checked ? 'Preview paused.' : 'Preview running.');
  }

  function onKey(e) {
    if (D.dialogOpen) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const k = e.key;
    if (k === 'Pause' || (ctrl && e.shiftKey && (k === 'P' || k === 'p'))) {
      e.preventDefault();
      G.scenes.setPaused(!G.scenes.paused);
      return;
    }
    if (typing(e.target)) return;
    let done = true;
    if (ctrl) {
      const l = k.toLowerCase();
      if (l === 'z' && e.shiftKey) A.redo();
      else if (l === 'z') A.undo();
      else if (l === 'y') A.redo();
      else if (l === 'd') E.duplicate();
      else if (l === 's') save();
      else if (l === 'k' && typeof G.openPalette === 'function') G.openPalette();
      else done = false;
    } else if (e.altKey) {
      done = false;
    } else {
      switch (k) {
        case 'b': case 'B': A.setBlackout(); break;
        case 'n': case 'N': case 'ArrowRight': A.moveScene(1); break;
        case 'p': case 'P': case 'ArrowLeft': A.moveScene(-1); break;
        case 'r': case 'R': A.resume(); break;
        case 'i': case 'I': E.flash(); break;
        case 'l': case 'L': E.toggleLock(); break;
        case ' ': togglePause(); break;
        case 'Delete': E.deleteSelected(true); break;
        case 'Escape':
          if (S.drawing) { S.drawing = null; A.status('Shape drawing cancelled.'); G.preview.drawOverlay(); }
          else if (S.tapMode) E.setTapMode(null);
          else done = false;
          break;
        case '?': case 'F1':
          if (typeof G.openSheet === 'function') G.openSheet(); else done = false;
          break;
        default: done = false;
      }
    }
    if (done) e.preventDefault();
  }

  function wire() { document.addEventListener('keydown', onKey); }

  G.shortcuts = { wire, save };
})(self.Glimmerkin = self.Glimmerkin || {});
