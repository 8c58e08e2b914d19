#pragma once
// Where an installed copy of the program lives: for this user only (no permission needed) or for everyone
// (the system's permission prompt once), with its menu entry and icon beside it, and which of the two the
// running program is.
#include <string>

enum class PlaceKind { none, user, system };

struct InstallPlace {
  PlaceKind kind = PlaceKind::none;
  std::string prefix;    // the folder that holds the program, its backup folder and install.json
  std::string program;   // prefix + "/glimmerkin"
  std::string entryDir;  // the desktop's applications folder, for the menu entry
  std::string iconDir;   // the icon theme's 256x256 apps folder
};

// ~/.local/opt/Glimmerkin, with the entry and icon under $XDG_DATA_HOME.
InstallPlace userPlace();
// /opt/Glimmerkin, with the entry and icon under /usr/local/share; everything below systemInstallRoot().
InstallPlace systemPlace();
InstallPlace placeOf(PlaceKind kind);
// "user", "system" or "" (none).
const char* placeName(PlaceKind kind);
// The folder the system place is laid under: empty (the real root) in the program; a test program links its
// own definition to lay it under a temporary folder. Never taken from arguments or the environment here.
std::string systemInstallRoot();

// The place whose prefix is `folder` (both resolved through links, compared exactly), or none.
PlaceKind placeOfFolder(const std::string& folder);
// The place the program at `programPath` runs from (isInstalledMode); none for a portable copy and when the
// path is empty.
PlaceKind isInstalledMode(const std::string& programPath);

// The file a package of the system's package manager puts beside the program: that copy is updated and
// removed by the package manager, never by the program itself.
inline constexpr const char* kPackageMarker = "installed-by-package";
bool installedByPackage(const InstallPlace& place);
