#pragma once
// The program's version: log lines, /api/info, the download User-Agent and the update check use it. It is
// defined in version.cpp alone (from the project version in CMakeLists.txt), so that a test program can link
// a copy of the program that calls itself another version.
extern const char* const kVersion;
