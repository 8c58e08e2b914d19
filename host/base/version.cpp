// The version this build calls itself; CMake passes the project version in. Nothing else lives in this file:
// the update tests link their own definition in its place to build a copy that is a newer version.
#include "base/version.h"

#ifndef GLIMMERKIN_VERSION
#error "GLIMMERKIN_VERSION is set by CMakeLists.txt"
#endif

extern const char* const kVersion = GLIMMERKIN_VERSION;
