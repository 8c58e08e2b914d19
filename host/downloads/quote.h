#pragma once
// Quoting outside text for messages: "text" with quotes, backslashes and control characters escaped.
#include <string>
#include <string_view>

std::string quoteText(std::string_view s);
