#pragma once
// The session log: one line per message, each prefixed by the local time of day with microseconds.
// Lines go to the log file (when open) and then to standard error; every line is written whole.
#include <string>
#include <string_view>

// Opens (creates or truncates) the log file; on failure logging goes on to standard error only.
bool logOpen(const std::string& path);
void logLine(std::string_view message);
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logFlush();

// "HH:MM:SS.uuuuuu" of the local time now.
std::string timeOfDayStamp();
// Control characters in outside text would split or forge lines: they are shown escaped instead.
std::string escapeLogText(std::string_view text);
