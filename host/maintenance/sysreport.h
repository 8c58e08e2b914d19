#pragma once
// The system report: written shortly after every start into system-report.txt and summarised in the session
// log, so a crash on show night can be read against the machine's graphics, power and journal.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

struct ReportOptions {
  std::string sysRoot;  // root of the hardware tables ("" for the real ones)
  std::chrono::milliseconds lspciTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds profileTimeout = std::chrono::seconds(8);
  std::chrono::milliseconds journalTimeout = std::chrono::seconds(30);
};

struct SystemReport {
  std::string text;                // the file's content
  std::vector<std::string> lines;  // the session log's summary lines, in order
};

// "date  source  message" for each journal line (short-iso, newest first) that one of `patterns` matches
// (case-insensitively); journal notes ("-- No entries --", boot separators, hints) are never events. With
// `bootEnds`, a boot whose last line is not "Journal stopped" is an unclean shutdown event. At most 15.
std::vector<std::string> eventSummary(std::string_view journal, const std::vector<std::string>& patterns, bool bootEnds);
// The display controllers of "lspci -vmm -nn -k": "name | driver in use | slot".
std::vector<std::string> displayAdapters(std::string_view lspci);

SystemReport buildSystemReport(const ReportOptions& opts);
// Builds the report, writes system-report.txt atomically and logs the summary.
void collectSystemReport();
// "/api/sysreport"
void registerSysReport(Router& r);
