#pragma once
// Handing over to another copy of the program (the installed one after an install, the new version after an
// update, the old one after going back).
#include <string>

#include "base/result.h"

// Removes the session marker and starts `program` with no arguments, in its own folder, with
// GLIMMERKIN_RESTART_WAIT=1 so that it waits for this copy to let go of the port; its process id.
Result<int> startCopy(const std::string& program);
// startCopy, then the orderly shutdown ("Started LABEL copy PROGRAM; shutting this one down."). A failure is
// logged and this copy keeps running.
void restartInto(const std::string& program, const std::string& label);
// restartInto on a task of its own after `delayMs`, so that the reply that announced it leaves first.
void restartSoon(const std::string& program, const std::string& label, int delayMs = 900);
