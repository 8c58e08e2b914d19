// Implemented: amdgpu load, video memory, temperature, power and clock from /sys/class/drm/card*/device and its
// hwmon folder; maker and model from /sys/class/dmi/id; batteries and mains from /sys/class/power_supply;
// module parameters from /sys/module/<name>/parameters. Not available: NVIDIA cards (they publish none of
// this; nvidia-smi answers for them), per-process memory use.
#include "platform/hardware.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

// Small system files are read whole; a missing one reads as empty.
std::string readValue(const fs::path& p) {
  // A failed read gives empty; trimming removes the trailing newline that system files carry.
  auto text = readFile(p.string());
  return text ? trimSpace(*text) : std::string();
}

// An empty or non-numeric value gives the fallback. The default of -1 lets callers tell a missing
// file from a real 0.
long long readNumber(const fs::path& p, long long fallback = -1) {
  std::string v = readValue(p);
  if (v.empty()) return fallback;
  try {
    return std::stoll(v);
  } catch (...) {
    return fallback;
  }
}

// A missing folder or an error while listing ends the listing quietly. Sorting puts card0 before
// card1, so the same card is chosen each time.
std::vector<fs::path> sortedEntries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// The clock line the driver marks as current ("1: 1740Mhz *").
int currentClock(const fs::path& file) {
  std::string text = readValue(file);
  size_t pos = 0;
  // The first line holding '*' wins, and the number after its colon is read: "1: 1740Mhz *" gives
  // stoi(" 1740Mhz *") = 1740. If no line is starred, the result is 0.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.find('*') != std::string::npos) {
      size_t colon = line.find(':');
      try {
        return std::stoi(line.substr(colon == std::string::npos ? 0 : colon + 1));
      } catch (...) {
        return 0;
      }
    }
    pos = end + 1;
  }
  return 0;
}

}  // namespace

Result<CardReading> readSysfsCard(const std::string& root) {
  for (const auto& card : sortedEntries(fs::path(root + "/sys/class/drm"))) {
    std::string name = card.filename().string();
    // Skips connector entries such as "card0-HDMI-A-1" and keeps only the card folders.
    if (!startsWith(name, "card") || name.find('-') != std::string::npos) continue;
    fs::path dev = card / "device";
    long long busy = readNumber(dev / "gpu_busy_percent");
    long long total = readNumber(dev / "mem_info_vram_total");
    // A busy value of 0 is accepted, but the file must exist, and the total memory must be above
    // zero.
    if (busy < 0 || total <= 0) continue;
    CardReading r;
    std::string uevent = readValue(dev / "uevent");
    // The driver stays "amdgpu" when uevent has no DRIVER= line.
    std::string drv = "amdgpu", slot;
    for (size_t pos = 0; pos < uevent.size();) {
      size_t end = uevent.find('\n', pos);
      if (end == std::string::npos) end = uevent.size();
      std::string line = uevent.substr(pos, end - pos);
      if (startsWith(line, "DRIVER=")) drv = line.substr(7);
      if (startsWith(line, "PCI_SLOT_NAME=")) slot = line.substr(14);
      pos = end + 1;
    }
    r.name = slot.empty() ? drv : drv + " " + slot;
    r.driver = readValue(fs::path(root + "/sys/module") / drv / "version");
    r.util = static_cast<int>(busy);
    // Bytes become MB: 8589934592 gives 8192.
    r.totalMB = static_cast<int>(total / (1024 * 1024));
    // Missing used memory counts as 0, and a negative value is clamped to 0.
    r.usedMB = static_cast<int>(std::max(0LL, readNumber(dev / "mem_info_vram_used", 0)) / (1024 * 1024));
    r.clockMHz = currentClock(dev / "pp_dpm_sclk");
    // Only the first hwmon folder in sorted order is read, because of the break below.
    for (const auto& hw : sortedEntries(dev / "hwmon")) {
      long long temp = readNumber(hw / "temp1_input");
      // The value is in millidegrees: 45000 gives 45 °C.
      if (temp >= 0) r.tempC = static_cast<int>(temp / 1000);
      long long power = readNumber(hw / "power1_average");
      if (power < 0) power = readNumber(hw / "power1_input");
      // The value is in microwatts: 15000000 gives 15.0 W. power1_average is preferred, with
      // power1_input as the fallback.
      if (power >= 0) r.powerW = static_cast<double>(power) / 1e6;
      if (r.clockMHz == 0) {
        long long freq = readNumber(hw / "freq1_input");
        // The value is in Hz: 1740000000 gives 1740 MHz. It is used only when pp_dpm_sclk gave no
        // clock.
        if (freq > 0) r.clockMHz = static_cast<int>(freq / 1000000);
      }
      break;
    }
    // The first card that qualifies is returned; later cards are not read.
    return r;
  }
  return makeError("No graphics card publishes its load in /sys/class/drm.");
}

MachineInfo readMachine(const std::string& root) {
  fs::path dmi(root + "/sys/class/dmi/id");
  MachineInfo m;
  m.vendor = readValue(dmi / "sys_vendor");
  m.model = readValue(dmi / "product_name");
  // The version replaces the model only when it has a space and is not a placeholder: model
  // "ABC123" with version "Laptop 14 Pro" becomes "Laptop 14 Pro (ABC123)".
  std::string version = readValue(dmi / "product_version");
  // Some makers (Lenovo) put the marketing name in product_version and a part number in product_name.
  if (!version.empty() && version != "None" && !iequals(version, "To be filled by O.E.M.") && version != m.model &&
      version.find(' ') != std::string::npos)
    m.model = m.model.empty() ? version : version + " (" + m.model + ")";
  return m;
}

std::vector<Battery> readBatteries(const std::string& root) {
  std::vector<Battery> out;
  for (const auto& dev : sortedEntries(fs::path(root + "/sys/class/power_supply"))) {
    if (readValue(dev / "type") != "Battery") continue;
    // Wireless mice and keyboards report batteries too; "scope" Device marks them.
    if (readValue(dev / "scope") == "Device") continue;
    Battery b;
    b.name = dev.filename().string();
    b.status = readValue(dev / "status");
    // A missing capacity file leaves -1, readNumber's default.
    b.capacity = static_cast<int>(readNumber(dev / "capacity"));
    out.push_back(b);
  }
  return out;
}

bool onMains(const std::string& root) {
  for (const auto& dev : sortedEntries(fs::path(root + "/sys/class/power_supply")))
    if (readValue(dev / "type") == "Mains" && readValue(dev / "online") == "1") return true;
  return false;
}

bool moduleLoaded(const std::string& module, const std::string& root) {
  // The module counts as loaded when either its parameters or its drivers folder exists.
  return isDirectory(root + "/sys/module/" + module + "/parameters") || isDirectory(root + "/sys/module/" + module + "/drivers");
}

Result<std::string> moduleParameter(const std::string& module, const std::string& name, const std::string& root) {
  std::string path = root + "/sys/module/" + module + "/parameters/" + name;
  auto text = readFile(path);
  // Any read failure, including that of a module that is not loaded, gives this same sentence.
  if (!text) return makeError(strf("%s does not publish %s.", module.c_str(), name.c_str()));
  return trimSpace(*text);
}
