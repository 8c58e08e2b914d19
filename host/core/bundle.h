#pragma once
// The files built into the program: the web tree ("web/...") and the large compressed assets ("embedgz/...").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::optional<std::string_view> bundleFile(std::string_view name);
std::vector<std::string> bundleNames();
