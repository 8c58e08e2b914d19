/*
 * Writes timestamped log lines to an optional file and to standard error. One mutex guards the
 * file pointer and serialises every write, so lines from different threads never interleave. Each
 * message is escaped, then capped in length, and only then stamped and written.
 */
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/text.h"

namespace {
std::mutex gLogMutex;
FILE* gLogFile = nullptr;
}  // namespace

bool logOpen(const std::string& path) {
  std::lock_guard lock(gLogMutex);
  // "e": close-on-exec, so browsers started later never inherit the log.
  FILE* f = std::fopen(path.c_str(), "we");
  if (!f) return false;
  // The old file is closed only once the new one is open, so a failed open keeps logging where it
  // was.
  if (gLogFile) std::fclose(gLogFile);
  gLogFile = f;
  return true;
}

std::string timeOfDayStamp() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // 1234567 microseconds give second 1 with fraction 234567, printed as ".234567".
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return strf("%02d:%02d:%02d.%06lld", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
}

std::string escapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // A newline becomes the two characters "\n", a tab stays, and another control byte such as
    // 0x1b becomes "\x1b".
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += c;
    else if (u < 0x20 || u == 0x7f) out += strf("\\x%02x", u);
    else out += c;
  }
  return out;
}

std::string capLogText(std::string text) {
  if (text.size() <= kLogLineMax) return text;
  size_t keep = kLogLineMax;
  // Never cut inside a UTF-8 sequence: step back over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // Counts the bytes dropped, continuation bytes stepped back over included.
  size_t cut = text.size() - keep;
  text.resize(keep);
  return text + strf(" [... %zu more bytes of this line not logged]", cut);
}

void logLine(std::string_view message) {
  // The line is built before taking the lock, so the lock covers only the writes.
  std::string line = timeOfDayStamp() + " " + capLogText(escapeLogText(message)) + "\n";
  std::lock_guard lock(gLogMutex);
  if (gLogFile) {
    std::fwrite(line.data(), 1, line.size(), gLogFile);
    // Each line is flushed at once, so it reaches the file even if the process ends abruptly.
    std::fflush(gLogFile);
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  logLine(s);
}

void logFlush() {
  std::lock_guard lock(gLogMutex);
  if (gLogFile) {
    std::fflush(gLogFile);
    // fsync pushes the file's data to disk, beyond the C library's flush.
    fsync(fileno(gLogFile));
  }
  std::fflush(stderr);
}
