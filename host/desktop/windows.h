#pragma once
// The two app windows: the control window (the studio) on the user's screen and the borderless projector
// window on the projector's display, the monitors they can go on, and the routes for them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/http.h"
#include "platform/displays.h"
#include "platform/windows.h"

// The monitors, as the system reports them (or as set by setDisplaySource).
Result<std::vector<Display>> listDisplays();
// Tests put a list of their own in place of the system's; an empty function brings the system's back.
void setDisplaySource(std::function<Result<std::vector<Display>>()> source);

// Starts the control window ("no browser" when none is installed) and maximises it once it shows.
Status openControl();
// Ends the control window's browser; the record is kept.
void closeControl();
enum class OutputOpened { launched, kept };
// Opens the projector window on display `index`. A projector window that is live there already (its browser
// runs, its window is on that display and its page answers on the hub) is kept as it is, so an open request
// never interrupts a running show; otherwise, or with `restart`, any earlier projector window is closed and
// a new one is started and placed over the display.
Result<OutputOpened> openOutput(int index, bool restart = false);
// Ends the projector window's browser when there is one (logs "Projector window closed") and forgets it.
void closeOutput();
// The first visible top-level window titled with `text` that belongs to the browser process `ownerPid`.
std::optional<WindowHandle> findWindowByTitle(const std::string& text, int ownerPid);
// Brings the projector window forward and presses F11 in it; false when it is not found.
bool pressF11();

// What an open request finds of the projector window already there.
struct ProjectorSeen {
  bool running = false;                      // its browser process is still there
  WindowRect launchedFor;                    // the display it was started on
  double secondsSinceLaunch = 0;
  std::optional<WindowRect> window;          // where its window is, when one can be found
  std::optional<double> secondsSinceAnswer;  // since its page last sent a heartbeat on the hub, if it ever did
};
// Whether an open request for display `d` keeps that window rather than starting a new one (never with
// `restart`): a window that answered within the last 8 seconds and is centred on `d`, or one started on `d`
// less than 30 seconds ago that has not answered yet (its page is still loading).
bool keepsProjector(const ProjectorSeen& seen, const Display& d, bool restart);

// The `display` query value: a decimal integer, 0 when missing or unparsable.
int parseDisplayIndex(const std::string& text);
Json displayJson(const Display& d);

void registerDesktop(Router& r);
