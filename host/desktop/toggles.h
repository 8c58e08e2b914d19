#pragma once
// The two system settings an unattended show needs: keeping the computer and its display awake (for as long as
// the process runs) and starting the program when the user logs in.
#include "base/result.h"
#include "core/http.h"

// Starts or stops the keep-awake worker; answers whether keep awake is on afterwards. Turning it on when no
// inhibitor can be reached leaves it off, with the reason in the log.
bool setKeepAwake(bool on);
bool keepAwakeOn();

// True exactly while the login entry exists.
bool startupEnabled();
Status setStartup(bool on);

void registerSystem(Router& r);
