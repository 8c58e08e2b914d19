#pragma once
// A new projector window is black from its first frame until its page paints: the house sees neither the
// desktop's light window colour nor a white page while the browser starts.
#include <string>
#include <vector>

struct StartLook {
  std::vector<std::string> args;  // browser switches
  std::vector<std::string> env;   // "NAME=value" for the browser's environment
};

// What the browser needs for that; the small theme files it relies on are written into `dir`. Whatever cannot
// be written is left out, and the window then starts in the browser's own colours as before.
StartLook blackStart(const std::string& dir);
