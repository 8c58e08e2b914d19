// Not available: a system place; the root is the real one. This file holds nothing else, so that a test
// program can link a definition that lays it under a temporary folder instead.
#include "platform/installplaces.h"

std::string systemInstallRoot() { return ""; }
