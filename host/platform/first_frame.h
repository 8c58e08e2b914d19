#pragma once
// The colour a browser window shows between appearing on screen and its first painted frame. One implementation
// per system: first_frame_linux.cpp, first_frame_unsupported.cpp.
#include <string>
#include <vector>

// "NAME=value" entries for the environment of a browser this program starts, so that its new windows are
// black rather than the desktop theme's light colour until the browser paints them; any files they rely on
// are written into `dir` (created when missing). Empty where the system offers no such means or the files
// cannot be written: the window then starts in the system's own colour.
std::vector<std::string> blackFirstFrameEnv(const std::string& dir);
