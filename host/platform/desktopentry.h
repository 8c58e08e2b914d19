#pragma once
// The desktop's menu entry of an installed copy and the names its files take.
#include <string>

// File names in the place's entry and icon folders.
inline constexpr const char* kMenuEntryName = "glimmerkin.desktop";
inline constexpr const char* kIconFileName = "glimmerkin.png";

// The menu entry that starts `programPath`, with an "Uninstall" action that runs it with --uninstall.
// Empty where the system has no such menus.
std::string menuEntryText(const std::string& programPath);
