#pragma once
// The session log: one line per message, each prefixed by the local time of day with microseconds.
// Lines go to the log file (when open) and then to standard error; every line is written whole.
#include <cstddef>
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

// The longest message a log line carries (after escaping): the 64 KiB a page may log in one line plus room for
// its prefix. Longer ones are cut there with a note of how much was left out, so no caller (escaped control
// characters grow fourfold, a download site's address, a phone) can write a line of unbounded length.
inline constexpr size_t kLogLineMax = 65536 + 64;
std::string capLogText(std::string text);
