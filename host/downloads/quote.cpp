/*
 * Wraps text in double quotes for messages: a quote becomes \", a newline becomes \x0a, and bytes
 * from 0x80 up pass unchanged.
 */
#include "downloads/quote.h"

#include "base/text.h"

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += strf("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
