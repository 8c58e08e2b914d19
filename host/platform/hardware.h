#pragma once
// Hardware facts read from the system's own tables: graphics cards without nvidia-smi, the computer's maker
// and model, batteries, and the graphics drivers' hang settings. Every reader takes the root of the tree it
// reads ("" for the real system) so tests can hand it a fixture folder.
#include <string>
#include <vector>

#include "base/result.h"

// One reading of a card whose driver publishes its load in the system's tables (amdgpu).
struct CardReading {
  std::string name;    // "amdgpu 0000:03:00.0" style: the driver and the slot
  std::string driver;  // driver version, when published
  int usedMB = 0;
  int totalMB = 0;
  int tempC = 0;
  double powerW = 0;
  int util = 0;
  int clockMHz = 0;
};

// The first card whose driver publishes its busy percentage and video memory; an error sentence when none does.
Result<CardReading> readSysfsCard(const std::string& root = "");

struct MachineInfo {
  std::string vendor;  // empty when unknown
  std::string model;
};
MachineInfo readMachine(const std::string& root = "");

struct Battery {
  std::string name;    // BAT0
  std::string status;  // Charging, Discharging, Full, Not charging, Unknown
  int capacity = -1;   // percent, -1 when not published
};
// Batteries only (mains adapters are left out); empty when there are none.
std::vector<Battery> readBatteries(const std::string& root = "");
// True when a mains adapter reports that it is plugged in; false when none does or none exists.
bool onMains(const std::string& root = "");

// The value of a loaded kernel module's parameter, trimmed; an error sentence when the module is not loaded
// or does not publish it.
Result<std::string> moduleParameter(const std::string& module, const std::string& name, const std::string& root = "");
bool moduleLoaded(const std::string& module, const std::string& root = "");
