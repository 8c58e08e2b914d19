/*
 * Builds a plain-text report of the machine from outside probes: PCI display adapters, vendor and
 * battery, the power profile, GPU driver hang parameters and the last 48 hours of kernel and
 * system journal. Journal lines are parsed into entries and filtered by the pattern lists, up to
 * 15 events per journal. buildSystemReport returns both the full sectioned text and a few short
 * summary lines. collectSystemReport writes the text to system-report.txt in the data folder and
 * logs the summary lines, and the "/api/sysreport" route serves that file back.
 */
#include "maintenance/sysreport.h"

#include "core/app.h"
#include "base/files.h"
#include "base/log.h"
#include "base/pattern.h"
#include "base/text.h"
#include "platform/hardware.h"
#include "platform/probes.h"

namespace {

// The cap applies to each call of eventSummary, so the report can hold up to 30 events; the log
// lines take only the first 12 of them.
constexpr size_t kMaxEvents = 15;
// Journal lines are read up to this length: the report shows at most a few hundred characters of one, and
// journald keeps lines of up to 48 KiB that any program of the user can write.
constexpr size_t kMaxLine = 4096;

// Each pattern is tried against an entry's message and against "source: message"; a pattern that
// cannot be built is logged and skipped on every call.
const std::vector<std::string>& kernelPatterns() {
  static const std::vector<std::string> p = {
      R"(gpu hang)",          R"(ring \S+ timeout)", R"(amdgpu.*(timeout|gpu reset|hang|fault))",
      R"(i915.*(hang|reset|error state))", R"(nvrm: xid)", R"(nouveau.*(fault|timeout|hang))",
      R"(\boops\b)",          R"(\bbug:)",           R"(kernel panic)",
      R"(general protection)", R"(hardware error)",  R"(\bmce:)",
      R"(machine check)",     R"(\bedac\b.*error)",  R"(aer:.*error)"};
  return p;
}

const std::vector<std::string>& systemPatterns() {
  static const std::vector<std::string> p = {R"(out of memory)",      R"(oom-kill)", R"(oom_reaper)",
                                             R"(systemd-oomd.*killed)", R"(dumped core)", R"(segfault at)",
                                             R"(systemd-coredump)"};
  return p;
}

// Blank lines are kept in place, so "a\n\nb" gives "a", "", "b"; a final newline adds no empty
// line, and empty text gives no lines at all.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// A journal line in short-iso form: "2026-12-14T17:45:12+0100 host source[pid]: message". Anything else
// (notes, hints, "No journal files were found.") is not an entry.
struct Entry {
  std::string date, source, message;
};

// A fixed ASCII set, so the result does not depend on the locale or on the sign of char.
bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

// Read by hand, left to right, so that a line of any length costs no stack.
bool parseEntry(const std::string& line, Entry* e) {
  std::string_view s = line;
  // "2026-12-14T17:45:12": digits where the form has them, the separators where it has them.
  static constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd";
  // Lines shorter than the 19-character stamp are rejected before the loop indexes into them.
  if (s.size() < form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i)
    if (form[i] == 'd' ? !isDigitChar(s[i]) : s[i] != form[i]) return false;
  size_t pos = 0;
  auto token = [&] {
    size_t from = pos;
    while (pos < s.size() && !isSpaceChar(s[pos])) ++pos;
    return s.substr(from, pos - from);
  };
  auto spaces = [&] {
    size_t from = pos;
    while (pos < s.size() && isSpaceChar(s[pos])) ++pos;
    return pos > from;
  };
  std::string_view date = token();  // the time stamp runs on to its zone
  // The host is the second word; it must be non-empty and have white space on both sides, or the
  // line is not an entry.
  if (!spaces() || token().empty() || !spaces()) return false;
  size_t from = pos;
  while (pos < s.size() && !isSpaceChar(s[pos]) && s[pos] != ':') ++pos;
  if (pos == from || pos >= s.size() || s[pos] != ':') return false;
  std::string_view source = s.substr(from, pos - from);
  ++pos;
  // Only one separator is skipped here; trimSpace removes any further white space around the
  // message.
  if (pos < s.size() && isSpaceChar(s[pos])) ++pos;
  e->date = std::string(date);
  e->source = std::string(source);
  // The process id is dropped, so "systemd[1]" becomes "systemd".
  if (auto b = e->source.find('['); b != std::string::npos) e->source.resize(b);
  e->message = trimSpace(s.substr(pos));
  return true;
}

// Collapses each run of white space into one space and drops it at both ends, then cuts to 220
// bytes: "  a\t\nb  " becomes "a b".
std::string oneLine(std::string s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out.size() > 220 ? out.substr(0, 220) : out;
}

std::string joined(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// The body of an event section: the events, or why there are none (with the journal's own note, if any).
std::string eventBody(const ProbeText& probe, const std::vector<std::string>& events) {
  // Order matters: an inapplicable probe wins over everything, and found events win over a failure
  // note.
  if (!probe.applicable) return kNotApplicable;
  if (!events.empty()) return joined(events, "\r\n");
  if (probe.failed) return probe.text;
  std::string body = "(no matching events)";
  for (const auto& line : splitLines(probe.text)) {
    Entry e;
    std::string t = trimSpace(line);
    // Keeps the journal's own notes, such as "No journal files were found.", but not entries or
    // "-- " separators.
    if (!t.empty() && !parseEntry(t, &e) && !startsWith(t, "-- ")) body += "\r\n" + t;
  }
  return body;
}

std::string section(const std::string& title, const std::string& body) {
  // CRLF line ends throughout the report text.
  return "== " + title + " ==\r\n" + body + "\r\n\r\n";
}

}  // namespace

// Patterns are rebuilt on every call; the journal is read newest first.
std::vector<std::string> eventSummary(std::string_view journal, const std::vector<std::string>& patterns, bool bootEnds) {
  std::vector<Pattern> res;
  for (const auto& p : patterns) {
    auto made = Pattern::make(p);
    if (made) res.push_back(std::move(*made));
    else logf("WARN system report: the event pattern %s is not usable: %s", p.c_str(), made.error().c_str());
  }
  std::vector<std::string> out;
  auto lines = splitLines(journal);
  bool afterBoot = false;  // newest first: the line after a boot separator is the last one of the boot before
  for (const auto& raw : lines) {
    if (out.size() >= kMaxEvents) break;
    std::string line = trimSpace(raw);
    if (line.empty()) continue;
    // Both boot separators only set the flag; they are never events themselves.
    if (startsWith(line, "-- Boot ") || startsWith(line, "-- Reboot --")) {
      afterBoot = true;
      continue;
    }
    Entry e;
    if (!parseEntry(line, &e)) continue;
    // With bootEnds, the first entry after a separator is the previous boot's last line; if it
    // lacks "Journal stopped", that boot is reported as ending without a shutdown, with at most
    // 120 characters of the line.
    if (afterBoot && bootEnds) {
      afterBoot = false;
      if (e.message.find("Journal stopped") == std::string::npos)
        out.push_back(e.date + "  journal  the session ending here stopped without an orderly shutdown (last line: " +
                      oneLine(e.message).substr(0, 120) + ")");
      // The unclean-end event counts toward the cap, so the matching below may be skipped for the
      // last slot.
      if (out.size() >= kMaxEvents) break;
    }
    // Cleared even when bootEnds is false, so only the line right after a separator is treated as
    // a boot's end.
    afterBoot = false;
    for (const auto& re : res)
      if (re.foundIn(e.message) || re.foundIn(e.source + ": " + e.message)) {
        out.push_back(e.date + "  " + e.source + "  " + oneLine(e.message));
        break;
      }
  }
  return out;
}

// Reads records of "Key: value" lines separated by blank lines and keeps only display controllers,
// as "vendor device | driver | slot".
std::vector<std::string> displayAdapters(std::string_view lspci) {
  std::vector<std::string> out;
  std::string slot, cls, vendor, device, driver;
  auto flush = [&] {
    // PCI class 03xx: VGA, 3D and other display controllers.
    if (!slot.empty() && cls.find("[03") != std::string::npos)
      out.push_back(trimSpace(vendor + " " + device) + " | " + (driver.empty() ? "no driver in use" : driver) + " | " + slot);
    slot = cls = vendor = device = driver = "";
  };
  for (const auto& line : splitLines(lspci)) {
    if (trimSpace(line).empty()) {
      flush();
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key ends at the first colon, so a value that holds colons (a slot such as "00:02.0")
    // stays whole.
    std::string key = line.substr(0, colon), value = trimSpace(std::string_view(line).substr(colon + 1));
    if (key == "Slot") slot = value;
    else if (key == "Class") cls = value;
    else if (key == "Vendor") vendor = value;
    else if (key == "Device") device = value;
    else if (key == "Driver") driver = value;
  }
  // Flushes a final record that no blank line closed.
  flush();
  return out;
}

SystemReport buildSystemReport(const ReportOptions& opts) {
  SystemReport rep;

  ProbeText pci = pciDevices(opts.lspciTimeout);
  std::vector<std::string> adapters;
  std::string adapterBody;
  if (!pci.applicable) adapterBody = kNotApplicable;
  else if ((adapters = displayAdapters(pci.text)).empty()) adapterBody = pci.failed ? pci.text : "(no display controller listed)";
  else adapterBody = joined(adapters, "\r\n");
  rep.text += section("Graphics adapters", adapterBody);

  MachineInfo m = readMachine(opts.sysRoot);
  std::string computer = trimSpace(m.vendor + " " + m.model);
  if (computer.empty()) computer = "unknown computer";
  std::vector<std::string> bats;
  for (const auto& b : readBatteries(opts.sysRoot))
    bats.push_back(b.name + " " + (b.status.empty() ? "status unknown" : b.status) +
                   (b.capacity >= 0 ? strf(" charge %d%%", b.capacity) : ""));
  std::string computerLine = computer + " | battery: " + (bats.empty() ? "none" : joined(bats, ", "));
  // The power source is named only when a battery exists.
  if (!bats.empty()) computerLine += onMains(opts.sysRoot) ? " (plugged in)" : " (on battery)";
  ProbeText profile = powerProfile(opts.profileTimeout);
  rep.text += section("Computer and power", computerLine + "\r\nPower profile: " + profile.text);

  std::vector<std::string> hang;
  auto param = [&](const char* mod, const char* name, const char* note) {
    auto v = moduleParameter(mod, name, opts.sysRoot);
    hang.push_back(strf("%s %s: %s (%s)", mod, name, v ? v->c_str() : "not published", note));
  };
  // Parameters are read only for loaded drivers; with neither loaded, the section says not
  // applicable.
  if (moduleLoaded("amdgpu", opts.sysRoot)) {
    param("amdgpu", "lockup_timeout", "driver default: 10000 ms for graphics");
    param("amdgpu", "gpu_recovery", "-1 = automatic, 1 = on, 0 = off");
  }
  if (moduleLoaded("i915", opts.sysRoot)) {
    param("i915", "reset", "0 = off, 1 = full reset, 2 = engine reset (default)");
    param("i915", "enable_hangcheck", "Y = on (default)");
  }
  rep.text += section("GPU driver hang settings (read only, nothing was changed)",
                      hang.empty() ? kNotApplicable : joined(hang, "\r\n"));

  ProbeText kernel = journal48h(true, opts.journalTimeout);
  // A failed or inapplicable journal gives no events, and eventBody then shows why.
  auto kernelEvents = kernel.applicable && !kernel.failed ? eventSummary(kernel.text, kernelPatterns(), false)
                                                          : std::vector<std::string>{};
  rep.text += section("Kernel events, last 48 h: GPU hangs, oops, hardware errors", eventBody(kernel, kernelEvents));
  ProbeText system = journal48h(false, opts.journalTimeout);
  // Only the system journal is checked for boots that ended without a shutdown.
  auto systemEvents = system.applicable && !system.failed ? eventSummary(system.text, systemPatterns(), true)
                                                          : std::vector<std::string>{};
  rep.text += section("System events, last 48 h: out-of-memory kills, crashes, unclean shutdowns",
                      eventBody(system, systemEvents));

  // Without adapters, the summary line carries the section body squeezed onto one line.
  rep.lines.push_back("SYSTEM: graphics: " + (adapters.empty() ? oneLine(adapterBody) : joined(adapters, " ; ")));
  rep.lines.push_back("SYSTEM: " + computerLine);
  rep.lines.push_back("SYSTEM: " + (hang.empty() ? std::string("GPU driver hang settings: ") + kNotApplicable : joined(hang, " | ")));
  std::vector<std::string> all = kernelEvents;
  all.insert(all.end(), systemEvents.begin(), systemEvents.end());
  // At most 12 event lines, kernel events first, then system events.
  for (size_t i = 0; i < all.size() && i < 12; ++i) rep.lines.push_back("SYSTEM EVENT (last 48 h): " + all[i]);
  if (all.empty())
    rep.lines.push_back("SYSTEM: no GPU hang, kernel oops, hardware error, out-of-memory, crash or unclean-shutdown events in "
                        "the last 48 hours (or the journal could not be read). Full text: system-report.txt");
  else
    rep.lines.push_back(strf("SYSTEM: %zu crash/driver events in the last 48 hours; full text in system-report.txt", all.size()));
  return rep;
}

void collectSystemReport() {
  // Default options: the probes' own timeouts and the live system root.
  SystemReport rep = buildSystemReport({});
  std::string path = joinPath(appPaths().dataDir, "system-report.txt");
  // A failed write is logged, but the summary lines are still logged below.
  if (auto written = writeFileAtomic(path, rep.text); !written)
    logf("ERROR system report could not be written: %s", written.error().c_str());
  for (const auto& line : rep.lines) logLine(escapeLogText(line));
}

void registerSysReport(Router& r) {
  // When no report has been written yet, the reply is an empty text body.
  r.get("/api/sysreport", ReplyForm::text, [](Req&, Response& res) {
    auto text = readFile(joinPath(appPaths().dataDir, "system-report.txt"));
    writeText(res, text ? *text : std::string());
    setHeader(res, "Content-Type", "text/plain; charset=utf-8");
  });
}
