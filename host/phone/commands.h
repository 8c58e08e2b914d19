#pragma once
// The show remote's command words: the one table the phone's remote page builds its buttons from, the link
// checks posted words against, and the control window's pages read (to map each word to what it does).
#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

struct RemoteCommand {
  const char* word;    // exact, case-sensitive
  const char* button;  // its button on the phone's remote page, in page order; empty: no button
  bool wide;           // the button spans both columns
  const char* does;    // what the control window does with it, for people reading the table
};

// Every command, in the order the remote page shows their buttons (those without a button last).
const std::vector<RemoteCommand>& remoteCommands();
// Whether `word` is one of the commands (exact, case-sensitive).
bool isRemoteCommand(std::string_view word);
// The table as JSON: [{"word", "button", "wide", "does"}, ...] in table order.
nlohmann::json remoteCommandsJson();
