#pragma once
// Quoting outside text for messages: "text" with quotes, backslashes and control characters escaped. Text
// longer than `max` bytes is cut there and the quote says how much was left out, so an address a server sent
// cannot make a message (and the log line that carries it) as long as it likes.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kQuoteMax = 300;
std::string quoteText(std::string_view s, size_t max = kQuoteMax);
