// Implemented: the two install places of a Linux desktop: ~/.local/opt/Glimmerkin with its menu entry and icon
// in the user's XDG data folder (the base directory rule: a relative $XDG_DATA_HOME is ignored), and
// /opt/Glimmerkin with them under /usr/local/share, where the system's own menus look.
#include <filesystem>

#include "base/files.h"
#include "platform/installplaces.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

std::string resolved(const std::string& path) {
  std::error_code ec;
  auto p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

}  // namespace

InstallPlace userPlace() {
  InstallPlace p;
  p.kind = PlaceKind::user;
  p.prefix = joinPath(homeDir(), ".local/opt/Glimmerkin");
  p.program = joinPath(p.prefix, "glimmerkin");
  p.entryDir = joinPath(localDataHome(), "applications");
  p.iconDir = joinPath(localDataHome(), "icons/hicolor/256x256/apps");
  return p;
}

InstallPlace systemPlace() {
  const std::string root = systemInstallRoot();
  InstallPlace p;
  p.kind = PlaceKind::system;
  p.prefix = root + "/opt/Glimmerkin";
  p.program = p.prefix + "/glimmerkin";
  p.entryDir = root + "/usr/local/share/applications";
  p.iconDir = root + "/usr/local/share/icons/hicolor/256x256/apps";
  return p;
}

InstallPlace placeOf(PlaceKind kind) {
  if (kind == PlaceKind::user) return userPlace();
  if (kind == PlaceKind::system) return systemPlace();
  return {};
}

const char* placeName(PlaceKind kind) {
  return kind == PlaceKind::user ? "user" : kind == PlaceKind::system ? "system" : "";
}

PlaceKind placeOfFolder(const std::string& folder) {
  std::string here = resolved(folder);
  if (here.empty()) return PlaceKind::none;
  for (PlaceKind k : {PlaceKind::user, PlaceKind::system}) {
    std::string prefix = resolved(placeOf(k).prefix);
    if (!prefix.empty() && prefix == here) return k;
  }
  return PlaceKind::none;
}

PlaceKind isInstalledMode(const std::string& programPath) {
  if (programPath.empty()) return PlaceKind::none;
  return placeOfFolder(fs::path(programPath).parent_path().string());
}

bool installedByPackage(const InstallPlace& place) {
  return place.kind == PlaceKind::system && fileExists(joinPath(place.prefix, kPackageMarker));
}
