// Fallback for systems without their own implementation: plain answers, errors on standard error.
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

std::string hostName() { return ""; }

std::string exePath() { return ""; }
std::string homeDir() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : ".";
}
std::string documentsDir() { return homeDir() + "/Documents"; }
std::string localDataHome() { return homeDir(); }
std::string osName() { return "unknown"; }
std::string archName() { return "unknown"; }
void platformInit() {}
void ignoreBrokenPipes() {}
void messageBox(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
}
