// The version of the test program glimmerkin-test-999, linked in place of host/base/version.cpp.
#include "base/version.h"

extern const char* const kVersion = "9.9.9";
