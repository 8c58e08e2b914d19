/*
 * Wraps outside text in double quotes, escaping quotes and backslashes and writing control bytes
 * as \xNN; text over `max` bytes is cut back to the start of a UTF-8 character.
 */
#include "core/quote.h"

#include "base/text.h"

std::string quoteText(std::string_view s, size_t max) {
  std::string out = "\"";
  size_t shown = s.size() <= max ? s.size() : max;
  // Never cut inside a UTF-8 sequence: step back over continuation bytes.
  while (shown < s.size() && shown > 0 && (static_cast<unsigned char>(s[shown]) & 0xC0) == 0x80) --shown;
  for (unsigned char c : s.substr(0, shown)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += strf("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  // The count is taken after the step back: 500 bytes with max 300 ends in ...\" (200 more bytes
  // not shown).
  if (shown < s.size()) return out + strf("...\" (%zu more bytes not shown)", s.size() - shown);
  return out + "\"";
}
