// The system install place of the test programs, linked in place of host/platform/sysroot_linux.cpp: laid under
// the folder GLIMMERKIN_TEST_ROOT names (an absolute path), so a test can install "for everyone" without
// touching /opt or /usr/local. Without the variable it is the real root, as in the program.
#include <cstdlib>

#include "platform/installplaces.h"

std::string systemInstallRoot() {
  const char* root = std::getenv("GLIMMERKIN_TEST_ROOT");
  if (!root || *root != '/') return "";
  return root;
}
