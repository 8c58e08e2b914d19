#pragma once
// Small text helpers shared by the host.
#include <cstdarg>
#include <string>
#include <string_view>

// printf-style formatting into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* fmt, va_list ap);

std::string trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool iequals(std::string_view a, std::string_view b);

// The local time now in RFC 3339 form with its zone offset ("2026-12-14T17:45:12+01:00", "…Z" at UTC).
std::string rfc3339Now();
