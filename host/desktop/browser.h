#pragma once
// Finding the Chromium-based browser that shows the app windows, and the switches both windows start with.
#include <string>
#include <vector>

// The full path of the browser program, or empty when none is installed. Evaluated afresh on every call:
// browser.txt in the data folder may name "chrome", "edge", "chromium" or the absolute path of a browser
// program; otherwise (or when that choice is not installed) Chrome, then Edge, then Chromium.
std::string findBrowser();
// The same search with its inputs spelled out: the folder holding browser.txt, the PATH value, and the folder
// the usual install folders (/opt/google/chrome, ...) are looked up under ("" for the real ones).
std::string findBrowserIn(const std::string& dataDir, const std::string& pathValue, const std::string& root);

// The switches common to both windows; `profile` names the folder inside browser-profile. They include the
// software graphics fallback, so a machine without a usable graphics card still gets WebGL2.
std::vector<std::string> baseArgs(const std::string& profile);
// "--disable-gpu" and "--disable-gpu-compositing" when safe mode with software graphics is on, else nothing;
// the software fallback of baseArgs then does all the drawing.
std::vector<std::string> softGPUArgs();
// A browser left running by an earlier run of the program (one that ended without closing its windows)
// still holds `profileDir`: a new browser started on it would only hand its address to the old one and exit.
// Ends such a browser, found through the profile's lock and checked by its command line, and logs it.
void endBrowserHolding(const std::string& profileDir);

// "--no-sandbox" and "--test-type" when we run as the superuser (Chromium refuses its sandbox then).
std::vector<std::string> rootArgs();
