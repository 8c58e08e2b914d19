#pragma once
// The two app windows: the control window (the studio) and the projector window.
#include "core/result.h"

// Opens the control window on the local server's address.
Status openControl();
void closeControl();
// Closes the projector window when there is one (logs "Projector window closed").
void closeOutput();
