// control/ui/ui.js: the control window's polish, offered from one module: toasts (`toast`), the command palette
// (`openPalette`), the shortcut sheet (`openSheet`) and the sheet's rows (`keys`); and, once the window is ready,
// the tool bar's own buttons, the themes, the start card with the setup checklist, the tabbed side bar and the
// status-line toasts.
//
// The Night button (#nightBtn) is the one night switch: the palette, the show screen and the remote's `night`
// command press it, so every road stores the choice and toasts.
import * as A from '../core/app.js';
import * as commands from '../core/commands.js';
import { toast, modal, watchStatus } from './toast.js';
import { openPalette, openSheet } from './palette.js';
import * as palette from './palette.js';
import * as toolbar from './toolbar.js';
import * as sidebar from './sidebar.js';
import * as checklist from './checklist.js';

export { toast, modal, openPalette, openSheet };
export const keys = () => commands.keys();

// The tab switch and one checklist pass now, as its 2 s timer runs it (for the show screen and tests).
export const chooseTab = (name) => sidebar.chooseTab(name);
export const checklistPass = () => checklist.drawChecklist();

export function wire(ctx) {
  palette.wire();
  ctx.onReady(() => {
    toolbar.buildBar();
    toolbar.applyThemes();
    checklist.buildStartCard();
    sidebar.start();
    watchStatus();
    checklist.start();
    setInterval(toolbar.syncBlackout, 500);
    A.on('live', toolbar.syncBlackout);
  });
}
