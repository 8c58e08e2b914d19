#pragma once
// The system programs the maintenance tools ask about the machine: the NVIDIA tool, the list of graphics
// adapters, the power profile and the system journal. Each answer is text; a source this system does not
// have says so instead of failing.
#include <chrono>
#include <string>
#include <vector>

inline constexpr const char* kNotApplicable = "not applicable on this system";

struct ProbeText {
  bool applicable = true;  // false: the program or source does not exist here (text is kNotApplicable)
  bool failed = false;     // the program failed, timed out or printed nothing useful
  std::string text;
};

// Runs a program with a time-out, its standard output and error together and trimmed, at most 1 MiB. A program
// that failed and printed nothing gives "(failed: " + reason + ")"; a program that is not installed is not
// applicable. The program is looked up on PATH at every call.
ProbeText runHidden(std::chrono::milliseconds timeout, const std::vector<std::string>& argv);

// The NVIDIA tool's full path, or empty when it is not installed.
std::string findSmi();

// "lspci -vmm -nn -k": every PCI device as blocks of "Field:\tvalue" lines.
ProbeText pciDevices(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// "powerprofilesctl get": the active power profile.
ProbeText powerProfile(std::chrono::milliseconds timeout = std::chrono::seconds(8));
// The journal of the last 48 hours, newest first, one line per message ("short-iso"); `kernel` limits it to
// kernel messages. Boot boundaries appear as "-- Boot ID --" lines.
ProbeText journal48h(bool kernel, std::chrono::milliseconds timeout = std::chrono::seconds(30));

