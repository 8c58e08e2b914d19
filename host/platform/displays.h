#pragma once
// Monitors as the display server reports them. One implementation per system: displays_linux.cpp (X11
// RandR), displays_unsupported.cpp.
#include <string>
#include <vector>

#include "base/result.h"

// One monitor, in virtual-screen pixels (x and y may be negative).
struct Display {
  int index = 0;     // position in the system's enumeration, from 0
  std::string name;  // the output's name, e.g. "HDMI-1"
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool primary = false;
};

// Every monitor in the order the system enumerates them (empty when it reports none), or a sentence
// saying why there is no display server to ask.
Result<std::vector<Display>> systemDisplays();
