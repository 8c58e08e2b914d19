/*
 * Sets each fault flag on its own, so several can hold at once: ".." sets dotName, hidden and
 * doubleDot together.
 */
#include "base/filename.h"

NameFaults nameFaults(std::string_view name) {
  NameFaults f;
  f.empty = name.empty();
  f.separator = name.find_first_of("/\\") != std::string_view::npos;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) f.control = true;
  }
  f.dotName = name == "." || name == "..";
  f.hidden = !name.empty() && name[0] == '.';
  f.doubleDot = name.find("..") != std::string_view::npos;
  return f;
}
