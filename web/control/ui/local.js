// control/ui/local.js: the control window's own choices kept in the browser's local storage (themes, the side
// bar's tab). A failing storage is ignored.

export function load(key, dflt) {
  try { const v = localStorage.getItem('glimmerkin.' + key); return v == null ? dflt : v; } catch (e) { return dflt; }
}
export function store(key, value) {
  try { localStorage.setItem('glimmerkin.' + key, value); } catch (e) { /* private mode or full: keep going */ }
}
