#pragma once
// The one check of a text meant as a single file name inside a folder: an upload's name, a /media/ path, a
// picture pack's entry, each part of a backup entry's path. It reports every fault it finds; each caller
// refuses the ones that matter to it (a backup may hold hidden files, an upload may not be one).
#include <string_view>

struct NameFaults {
  bool empty = false;
  bool separator = false;  // holds "/" or "\" (a folder part on some system)
  bool control = false;    // holds a control character
  bool dotName = false;    // is "." or "..": the folder itself or its parent
  bool hidden = false;     // begins with "." (so every dotName is hidden too)
  bool doubleDot = false;  // holds ".." anywhere
  // Fit to be created in a folder and shown to the user as it is: none of the faults above.
  bool none() const { return !empty && !separator && !control && !hidden && !doubleDot; }
};

NameFaults nameFaults(std::string_view name);
