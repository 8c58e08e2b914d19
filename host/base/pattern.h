#pragma once
// Case-insensitive searches with small fixed patterns over outside text (journal lines, program output). A
// search takes time in proportion to the text times the pattern and a fixed amount of stack, however long the
// text is: std::regex recurses once per character and overflows a thread's stack on a line of some 30,000
// characters, which any program on the machine can write into the journal.
//
// Pattern syntax: a character stands for itself (ASCII letters in either case); "." any character; "\S" and
// "\s" a non-space or a space character; "\d" a digit; "\b" a word boundary; "\" before any other character
// takes it literally; "(a|b)" alternatives; "*", "+" and "?" after an atom repeat it. Anything else ("[", "{",
// "^", "$", a misplaced "*") is refused when the pattern is made, not guessed at.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

class Pattern {
 public:
  static Result<Pattern> make(std::string_view pattern);
  // Whether the pattern matches anywhere in `text`.
  bool foundIn(std::string_view text) const;

 private:
  enum class Kind { literal, any, space, nonSpace, digit, wordBoundary, jump, split, match };
  struct Node {
    Kind kind;
    unsigned char c = 0;  // lower-cased, for literal
    int next = -1;
    int alt = -1;  // the second way on, for split
  };
  Pattern() = default;
  std::vector<Node> nodes_;
  int start_ = 0;
  friend class PatternParser;
};
