// web/control/commands.js: adds Glimmerkin.commands, the shared list of command palette entries ({name, run}).
//
// The control window's own commands and those of later panels (the Show Director's moments) are gathered here;
// the palette reads the list when it opens, so entries may be added at any time.
(function (G) {
  'use strict';
  G.commands = Array.isArray(G.commands) ? G.commands : [];
})(self.Glimmerkin = self.Glimmerkin || {});
