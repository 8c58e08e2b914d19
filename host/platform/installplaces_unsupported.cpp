// Not available: installing the program; every copy runs where it was saved.
#include "platform/installplaces.h"

InstallPlace userPlace() { return {}; }
InstallPlace systemPlace() { return {}; }
InstallPlace placeOf(PlaceKind) { return {}; }
const char* placeName(PlaceKind kind) {
  return kind == PlaceKind::user ? "user" : kind == PlaceKind::system ? "system" : "";
}
PlaceKind placeOfFolder(const std::string&) { return PlaceKind::none; }
PlaceKind isInstalledMode(const std::string&) { return PlaceKind::none; }
bool installedByPackage(const InstallPlace&) { return false; }
