// control/core/store-hold.js: holds the page's own writes into the project store (the working copy, the show
// library, the preferences) around a restore of a backup.
//
// A restore replaces the files on disk while this page still holds the older project, library and preferences in
// memory: any write from here would put the older copy back over what was restored. While the restore runs the
// writes wait (they are tried again afterwards when it failed); once it succeeded nothing is written until the page
// is reloaded and has read the restored files.
export const RESTORING = 'A backup is being restored just now; your changes are saved once it has finished.';
export const RESTORED = 'A backup was restored. Reload the page (F5) to see it: changes made here before that are ' +
  'not saved.';

let mode = '';   // '', 'restoring' or 'restored'

export function restoring() { mode = 'restoring'; }
export function restored() { mode = 'restored'; }
export function release() { if (mode === 'restoring') mode = ''; }

// Why writes are held now, or '' when they may go ahead.
export function why() {
  return mode === 'restoring' ? RESTORING : mode === 'restored' ? RESTORED : '';
}

// True while a write refused now may be tried again later (the restore may still fail).
export const passing = () => mode === 'restoring';
