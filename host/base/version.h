#pragma once
// The program's version: log lines, /api/info, the download User-Agent and the update check use it.
inline constexpr const char* kVersion = "4.4.6";
