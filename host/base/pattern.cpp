// A pattern is compiled into a small graph of steps (Thompson's construction) and searched by carrying the
// set of steps reachable so far along the text, one character at a time (the method of Thompson's 1968 paper
// and Pike's editors): no backtracking, so no recursion over the text and no run-away time.
#include "base/pattern.h"

#include <cctype>

#include "base/text.h"

namespace {

unsigned char lower(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isWord(unsigned char c) { return std::isalnum(c) || c == '_'; }

}  // namespace

// Recursive descent over the pattern (its nesting is that of the program's own patterns, never the text's).
class PatternParser {
 public:
  explicit PatternParser(std::string_view text) : text_(text) {}

  Result<Pattern> run() {
    Fragment f = alternatives();
    if (!error_.empty()) return makeError(error_);
    if (pos_ < text_.size()) return makeError(strf("unexpected \"%c\" at %zu in the pattern", text_[pos_], pos_));
    int match = add({Pattern::Kind::match});
    patch(f.outs, match);
    p_.start_ = f.start;
    return std::move(p_);
  }

 private:
  // A hole is a node's `next` (even index 2n) or `alt` (odd index 2n+1) still to be pointed somewhere.
  struct Fragment {
    int start = -1;
    std::vector<int> outs;
  };

  int add(Pattern::Node n) {
    p_.nodes_.push_back(n);
    return static_cast<int>(p_.nodes_.size()) - 1;
  }
  void patch(const std::vector<int>& outs, int to) {
    for (int o : outs) (o % 2 == 0 ? p_.nodes_[o / 2].next : p_.nodes_[o / 2].alt) = to;
  }
  Fragment single(Pattern::Kind k, unsigned char c = 0) {
    int n = add({k, c});
    return {n, {2 * n}};
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  Fragment alternatives() {
    Fragment f = sequence();
    while (error_.empty() && at('|')) {
      ++pos_;
      Fragment g = sequence();
      int s = add({Pattern::Kind::split, 0, f.start, g.start});
      std::vector<int> outs = f.outs;
      outs.insert(outs.end(), g.outs.begin(), g.outs.end());
      f = {s, outs};
    }
    return f;
  }

  Fragment sequence() {
    Fragment f = single(Pattern::Kind::jump);  // so that an empty alternative is a step too
    while (error_.empty() && pos_ < text_.size() && !at('|') && !at(')')) {
      Fragment g = repeated();
      patch(f.outs, g.start);
      f.outs = g.outs;
    }
    return f;
  }

  Fragment repeated() {
    Fragment a = atom();
    if (!error_.empty() || pos_ >= text_.size()) return a;
    char op = text_[pos_];
    if (op != '*' && op != '+' && op != '?') return a;
    ++pos_;
    int s = add({Pattern::Kind::split, 0, a.start, -1});
    if (op == '*') {
      patch(a.outs, s);
      return {s, {2 * s + 1}};
    }
    if (op == '+') {
      patch(a.outs, s);
      return {a.start, {2 * s + 1}};
    }
    std::vector<int> outs = a.outs;
    outs.push_back(2 * s + 1);
    return {s, outs};
  }

  Fragment atom() {
    char c = text_[pos_++];
    switch (c) {
      case '(': {
        Fragment f = alternatives();
        if (!at(')')) fail("a \"(\" in the pattern is not closed");
        ++pos_;
        return f;
      }
      case '.': return single(Pattern::Kind::any);
      case '\\': {
        if (pos_ >= text_.size()) {
          fail("the pattern ends with a lone \"\\\"");
          return single(Pattern::Kind::jump);
        }
        char e = text_[pos_++];
        if (e == 'S') return single(Pattern::Kind::nonSpace);
        if (e == 's') return single(Pattern::Kind::space);
        if (e == 'd') return single(Pattern::Kind::digit);
        if (e == 'b') return single(Pattern::Kind::wordBoundary);
        if (std::isalnum(static_cast<unsigned char>(e))) fail(strf("\"\\%c\" is not supported in patterns", e));
        return single(Pattern::Kind::literal, lower(static_cast<unsigned char>(e)));
      }
      case '*': case '+': case '?': case ')': case '[': case ']': case '{': case '}': case '^': case '$':
        fail(strf("\"%c\" at %zu is not supported in patterns here", c, pos_ - 1));
        return single(Pattern::Kind::jump);
      default:
        return single(Pattern::Kind::literal, lower(static_cast<unsigned char>(c)));
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
  Pattern p_;
};

Result<Pattern> Pattern::make(std::string_view pattern) { return PatternParser(pattern).run(); }

bool Pattern::foundIn(std::string_view text) const {
  const size_t n = text.size();
  // The steps waiting for the character at `i`, each listed once per position (`seen` holds the position + 1).
  std::vector<int> now, next, stack;
  std::vector<size_t> seen(nodes_.size(), 0);
  now.reserve(nodes_.size());
  next.reserve(nodes_.size());
  // Adds a step and everything reachable from it without reading a character; true when that reaches the end.
  auto reach = [&](std::vector<int>& list, int from, size_t i) {
    stack.assign(1, from);
    while (!stack.empty()) {
      int s = stack.back();
      stack.pop_back();
      if (s < 0 || seen[static_cast<size_t>(s)] == i + 1) continue;
      seen[static_cast<size_t>(s)] = i + 1;
      const Node& node = nodes_[static_cast<size_t>(s)];
      switch (node.kind) {
        case Kind::match: return true;
        case Kind::jump: stack.push_back(node.next); break;
        case Kind::split:
          stack.push_back(node.alt);
          stack.push_back(node.next);
          break;
        case Kind::wordBoundary: {
          bool before = i > 0 && isWord(static_cast<unsigned char>(text[i - 1]));
          bool after = i < n && isWord(static_cast<unsigned char>(text[i]));
          if (before != after) stack.push_back(node.next);
          break;
        }
        default: list.push_back(s);
      }
    }
    return false;
  };
  for (size_t i = 0;; ++i) {
    // A search may begin at any position.
    if (reach(now, start_, i)) return true;
    if (i == n) return false;
    unsigned char c = static_cast<unsigned char>(text[i]);
    next.clear();
    for (int s : now) {
      const Node& node = nodes_[static_cast<size_t>(s)];
      bool takes = false;
      switch (node.kind) {
        case Kind::literal: takes = lower(c) == node.c; break;
        case Kind::any: takes = c != '\n'; break;
        case Kind::space: takes = isSpace(c); break;
        case Kind::nonSpace: takes = !isSpace(c); break;
        case Kind::digit: takes = c >= '0' && c <= '9'; break;
        default: break;
      }
      if (takes && reach(next, node.next, i + 1)) return true;
    }
    now.swap(next);
  }
}
