/*
 * Holds the remote's fixed command table and the two views of it: an exact-match membership test
 * and a JSON array.
 */
#include "phone/commands.h"

const std::vector<RemoteCommand>& remoteCommands() {
  // Built once on first call and never changed, so the returned reference stays valid for the
  // program's life.
  static const std::vector<RemoteCommand> table = {
      {"blackout", "Blackout", true, "switches the blackout on, or off again"},
      {"prev", "\u00ab Back", false, "goes back to the previous scene"},
      {"next", "Next \u00bb", false, "goes on to the next scene"},
      {"scare", "Scare now", false, "plays a scare at once"},
      {"moment", "Moment now", false, "plays a moment at once"},
      {"bright_down", "Dimmer", false, "lowers the brightness a step"},
      {"bright_up", "Brighter", false, "raises the brightness a step"},
      {"resume", "Auto playlist", false, "returns to the automatic playlist"},
      {"start", "Start show", false, "starts the show"},
      {"night", "", false, "switches the control window's night look"},
  };
  return table;
}

// A linear scan of the table; "night" passes even though it has no button.
bool isRemoteCommand(std::string_view word) {
  for (const auto& c : remoteCommands())
    if (word == c.word) return true;
  return false;
}

nlohmann::json remoteCommandsJson() {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& c : remoteCommands())
    rows.push_back({{"word", c.word}, {"button", c.button}, {"wide", c.wide}, {"does", c.does}});
  return rows;
}
