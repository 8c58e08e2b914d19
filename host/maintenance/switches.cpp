// The command-line switches, read before anything else at start. The administrator's steps (run through the
// permission prompt) take their install place from the build only, never from their arguments or environment,
// and report through their standard output, which the copy that asked for them reads into its log.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/text.h"
#include "base/version.h"
#include "core/session.h"
#include "maintenance/install.h"
#include "maintenance/programfiles.h"
#include "maintenance/update.h"
#include "platform/system.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int elevatedPlace(const std::string& src, const std::string& sha, const std::string& version) {
  Placement p;
  p.place = systemPlace();
  p.source = src;
  p.sha = toLower(trimSpace(sha));
  p.version = version.empty() ? std::string(kVersion) : safeVer(version);
  p.trusted = true;
  auto placed = placeProgram(p);
  if (!placed) {
    say("elevated place FAILED: " + placed.error());
    return 2;
  }
  for (const auto& line : placed->lines) say(line);
  return 0;
}

int elevatedUninstall() {
  UninstallReport r = uninstallPlace(systemPlace(), true);
  for (const auto& f : r.removed) say("Removed " + f);
  for (const auto& f : r.kept) say("Kept " + f);
  say(r.message);
  if (r.refused) return 1;
  return r.kept.empty() ? 0 : 2;
}

int uninstallCommand(bool deleteData) {
  bool confirmed = false;
  if (deleteData) {
    std::fputs(("Also delete Glimmerkin's items in your data folder " + userDataDir() +
                " (projects, content, models, settings)? This cannot be undone. Type yes to delete them: ")
                   .c_str(),
               stdout);
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    confirmed = trimSpace(answer) == "yes";
    if (!confirmed) say("Your data folder is kept.");
  }
  auto r = uninstallSelf(deleteData && confirmed);
  if (!r) {
    say("Uninstall cancelled: " + r.error());
    // Started from the menu there is no terminal to read this: the error box shows it.
    if (!::isatty(STDOUT_FILENO)) messageBox("Glimmerkin", "Uninstall cancelled: " + r.error());
    return 1;
  }
  for (const auto& f : r->removed) say("Removed " + f);
  for (const auto& f : r->kept) say("Kept " + f);
  say(r->message);
  if (!r->kept.empty() && !::isatty(STDOUT_FILENO)) messageBox("Glimmerkin", r->message);
  return r->kept.empty() ? 0 : 2;
}

}  // namespace

std::optional<int> handleSwitches(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // Each value is the argument after the first occurrence of its switch.
  auto value = [&](const char* name) -> std::string {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == name) return args[i + 1];
    return "";
  };
  auto has = [&](const char* name) {
    for (const auto& a : args)
      if (a == name) return true;
    return false;
  };
  const std::string& first = args[0];
  if (first == "--version") {
    say(kVersion);
    return 0;
  }
  if (first == "--elevated-place") return elevatedPlace(value("--src"), value("--sha"), value("--version"));
  if (first == "--elevated-uninstall") return elevatedUninstall();
  if (first == "--uninstall") return uninstallCommand(has("--delete-data"));
  if (first == "--update-watch") return watchUpdate(value("--update-watch"));
  std::fputs(("Unknown switch " + first + ". Glimmerkin knows --version and --uninstall [--delete-data].\n").c_str(), stderr);
  return 2;
}
