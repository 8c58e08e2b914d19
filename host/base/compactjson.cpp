/*
 * Checks that a text is one JSON value and copies it without the white space between tokens in a
 * single left-to-right pass. compactJSON keeps an explicit stack of open brackets and a state
 * saying which token may come next; scanString and scanNumber find where a string or number ends
 * and copy it unchanged, and utf8Length checks each non-ASCII byte sequence inside strings. Any
 * mismatch returns nullopt at once.
 */
#include "base/compactjson.h"

#include <vector>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 (RFC 3629 §4: no overlong
// forms, no surrogates, nothing above U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  // Bytes past the end read as 0, which is never a continuation byte, so a truncated sequence
  // yields 0 rather than reading out of range.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  unsigned b = at(0);
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // After 0xE0 the second byte must be at least 0xA0 (no overlong forms), and after 0xED at most
    // 0x9F (no surrogates).
    unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // After 0xF0 the second byte must be at least 0x90, and after 0xF4 at most 0x8F, which keeps
    // code points within U+10FFFF.
    unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The end of the string whose opening quote is at s[i] (the index after its closing quote), or npos.
size_t scanString(std::string_view s, size_t i) {
  const size_t n = s.size();
  for (++i; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    // Raw control bytes, a raw newline among them, must be escaped inside a JSON string.
    if (c < 0x20) return std::string_view::npos;
    if (c == '\\') {
      if (i + 1 >= n) return std::string_view::npos;
      char e = s[i + 1];
      if (e == 'u') {
        if (i + 6 > n) return std::string_view::npos;
        for (size_t k = 2; k < 6; ++k)
          if (!isHex(s[i + k])) return std::string_view::npos;
        i += 6;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        i += 2;
      } else {
        return std::string_view::npos;
      }
    } else if (c >= 0x80) {
      size_t len = utf8Length(s, i);
      if (len == 0) return std::string_view::npos;
      i += len;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The end of the number starting at s[i], or npos (RFC 8259 §6).
size_t scanNumber(std::string_view s, size_t i) {
  const size_t n = s.size();
  auto digits = [&](size_t j) {
    size_t k = j;
    while (k < n && isDigit(s[k])) ++k;
    return k;
  };
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return std::string_view::npos;
  // A leading zero takes no more digits: "012" ends after "0", and the caller then refuses the "1"
  // that follows.
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    i = digits(i);
  } else {
    return std::string_view::npos;
  }
  if (i < n && s[i] == '.') {
    size_t k = digits(i + 1);
    // A dot needs at least one digit after it, so "1." is refused; the exponent likewise needs one
    // ("1e" and "1e+" fail).
    if (k == i + 1) return std::string_view::npos;
    i = k;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t k = digits(i);
    if (k == i) return std::string_view::npos;
    i = k;
  }
  return i;
}

}  // namespace

std::optional<std::string> compactJSON(std::string_view s) {
  // An explicit stack instead of recursion: a body of a million "[" must not exhaust the thread's stack.
  enum class Want { value, firstItem, firstKey, key, colon, next };
  std::string out;
  out.reserve(s.size());
  std::vector<char> open;
  Want want = Want::value;
  size_t i = 0;
  const size_t n = s.size();
  while (true) {
    while (i < n && isSpace(s[i])) ++i;
    // The outer value is done and no bracket is open; white space after it has already been
    // skipped, so only other leftovers remain for the final check.
    if (want == Want::next && open.empty()) break;
    // The text ended while a value, key, colon or closing bracket was still expected.
    if (i >= n) return std::nullopt;
    char c = s[i];
    switch (want) {
      case Want::firstItem:
        if (c == ']') {
          open.pop_back();
          out += c;
          ++i;
          want = Want::next;
          break;
        }
        // Anything but "]" right after "[" must be the first element.
        [[fallthrough]];
      case Want::value: {
        size_t end;
        if (c == '{' || c == '[') {
          open.push_back(c);
          out += c;
          ++i;
          want = c == '{' ? Want::firstKey : Want::firstItem;
          break;
        }
        if (c == '"') {
          end = scanString(s, i);
        } else if (c == '-' || isDigit(c)) {
          end = scanNumber(s, i);
        } else {
          end = std::string_view::npos;
          // Literals are matched as prefixes: "nullx" takes "null", and the "x" is then refused in
          // the next state.
          for (std::string_view word : {"true", "false", "null"})
            if (s.substr(i, word.size()) == word) end = i + word.size();
        }
        if (end == std::string_view::npos) return std::nullopt;
        out.append(s.substr(i, end - i));
        i = end;
        want = Want::next;
        break;
      }
      case Want::firstKey:
        if (c == '}') {
          open.pop_back();
          out += c;
          ++i;
          want = Want::next;
          break;
        }
        [[fallthrough]];
      case Want::key: {
        if (c != '"') return std::nullopt;
        size_t end = scanString(s, i);
        if (end == std::string_view::npos) return std::nullopt;
        out.append(s.substr(i, end - i));
        i = end;
        want = Want::colon;
        break;
      }
      case Want::colon:
        if (c != ':') return std::nullopt;
        out += c;
        ++i;
        want = Want::value;
        break;
      case Want::next:
        if (c == ',') {
          out += c;
          ++i;
          // After a comma an object needs a key and an array a value, so "[1,]" and "{\"a\":1,}"
          // are refused.
          want = open.back() == '{' ? Want::key : Want::value;
        } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          open.pop_back();
          out += c;
          ++i;
        } else {
          return std::nullopt;
        }
        break;
    }
  }
  // Rejects any text after the value, such as "1 2".
  if (i != n) return std::nullopt;
  return out;
}
