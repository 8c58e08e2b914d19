// control/ui/shortcuts.js: the control window's keyboard.
//
// Keys are ignored while a text field, text area or select has the focus (so typing a scene name never blacks out
// the show), except the show pause, which must work from anywhere. The Command key counts as Ctrl.
import * as A from '../core/app.js';
import * as D from '../core/dom.js';
import * as E from '../edit/editor.js';
import * as scenes from '../edit/scenes.js';
import * as projectFiles from '../library/project-files.js';
import * as palette from './palette.js';

const S = A.state;

function typing(t) {
  if (!t || !t.tagName) return false;
  if (t.isContentEditable) return true;
  if (t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
  return t.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'range', 'color'].includes(t.type);
}

export function save() {
  return projectFiles.save();
}

function togglePause() {
  const box = D.$('pvPause');
  box.checked = !box.checked;
  A.status(box.checked ? 'Preview paused.' : 'Preview running.');
}

function onKey(e) {
  if (D.dialogOpen()) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const k = e.key;
  if (k === 'Pause' || (ctrl && e.shiftKey && (k === 'P' || k === 'p'))) {
    e.preventDefault();
    scenes.setPaused(!scenes.paused);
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
    else if (l === 'k') palette.openPalette();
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
        if (S.drawing) E.cancelShape();
        else if (S.tapMode) E.setTapMode(null);
        else done = false;
        break;
      case '?': case 'F1':
        palette.openSheet();
        break;
      default: done = false;
    }
  }
  if (done) e.preventDefault();
}

export function wire() { document.addEventListener('keydown', onKey); }
