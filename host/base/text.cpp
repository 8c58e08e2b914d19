/*
 * Holds the printf-style formatting, trimming, case and prefix helpers, and the local timestamp;
 * strf wraps vstrf, which measures the output before writing it.
 */
#include "base/text.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

std::string vstrf(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  // A first call with no buffer only measures; va_copy is needed because a va_list can be walked
  // only once.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A formatting error (negative) and empty output both give an empty string.
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, ap);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrf(fmt, ap);
  va_end(ap);
  return s;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// substr clamps to the string's length, so a prefix longer than s compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Compares lower-cased copies, byte by byte, under the C locale's tolower.
bool iequals(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

std::string rfc3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is the zone's offset in seconds east of UTC.
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  // An offset of -16200 seconds gives "-04:30"; 3600 gives "+01:00".
  return std::string(buf) + strf("%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
}
