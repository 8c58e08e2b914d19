#pragma once
// Keeping the computer and its display awake. One implementation per system: power_linux.cpp (logind and
// screen-saver inhibitors over D-Bus, X screen-saver resets), power_unsupported.cpp.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

// Holds what keeps the machine awake until destroyed. It belongs to the thread that took it: only that thread
// renews and destroys it (bus connections are not shared between threads).
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Some holds lapse unless repeated (the X screen saver's idle timer): call about once a minute.
  virtual void renew() = 0;
  // What is held, for the log: "the login manager's idle and sleep inhibitor, ...".
  virtual std::string holds() const = 0;
};

// Takes every inhibitor the system offers. Fails, with a sentence naming why each was out of reach, only when
// none could be taken; `missed` receives a sentence for each one out of reach when others were taken.
Result<std::unique_ptr<SleepInhibitor>> inhibitSleep(const std::string& who, const std::string& why,
                                                    std::vector<std::string>* missed);
