#pragma once
// The phone link: a second server, on every network interface and over TLS, that a phone on the same Wi-Fi
// opens as a camera (it posts JPEG frames) or as a show remote (it posts command words and reads back a state
// text). The control window starts and stops it and collects what arrives through loopback routes of the
// local server; the link also tells it on the event hub's control channel ("ctl") of each new frame
// ("phoneFrame" {seq, photo}, retained; null after a start or stop) and each command ("phoneCommand" {cmd},
// never retained). All of the link's state sits behind one lock (the phone lock) and outlives the server: after a
// stop the addresses, the frame count and the remote state are still there.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/http.h"

// Starts the link; a running link stays as it is (same token, same port, same certificate).
Status phoneStart();
// Stops the link; nothing happens when it is not running.
void phoneStop();
// {running, urls (null before the first start), seq, photo, age (seconds since the last frame, -1 when none
// arrived since the program started), port (0 before the first start), firewall (a sentence, or empty)}.
Json phoneStatus();

// The last frame (JPEG bytes, replaced whole and never changed), or null before the first frame.
std::shared_ptr<const std::string> phoneFrame();
// The phone addresses of the last start (empty before the first start).
std::vector<std::string> phoneUrls();
// Keeps the control window's state text (already cut to its limit) with the time now.
void setRemoteState(std::string text);

// The control routes on the local server: start, stop, status, the last frame, the remote state, the command words
// and a QR code for each phone address.
void registerPhone(Router& r);
