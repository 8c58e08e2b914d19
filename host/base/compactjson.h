#pragma once
// JSON text made compact without being rewritten: the white space between tokens goes, every string and number
// stays byte for byte (re-serialising would rewrite escapes and numbers, and refuse a few texts the pages' own
// JSON.stringify writes).
#include <optional>
#include <string>
#include <string_view>

// `body` with the white space between JSON tokens removed and everything else (strings, numbers) kept byte
// for byte; nullopt when it is not one valid JSON value in UTF-8.
std::optional<std::string> compactJSON(std::string_view body);
