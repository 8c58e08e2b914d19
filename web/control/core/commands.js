// control/core/commands.js: the shared command palette entries ({name, run, there}) and shortcut sheet rows ({key, meaning}).
// `there` (optional) answers whether the entry can be offered now: the palette lists only entries that are there.
//
// The control window's own commands and those of other panels (the Show Director's moments, the show screen) are
// gathered here; the palette and the sheet read the lists when they open, so entries may be added at any time.

const entries = [];
const keyRows = [];

// The palette's entries and the sheet's rows, in order (copies).
export const list = () => entries.slice();
export const keys = () => keyRows.slice();

// add(entry, ...): after the ones there; first: true puts them before all others (the window's own commands).
export function add(items, opts) {
  const ok = items.filter((c) => c && typeof c.name === 'string' && typeof c.run === 'function');
  if (opts && opts.first) entries.splice(0, 0, ...ok); else entries.push(...ok);
}

export function addKeys(rows, opts) {
  const ok = rows.filter((r) => r && r.key != null);
  if (opts && opts.first) keyRows.splice(0, 0, ...ok); else keyRows.push(...ok);
}
