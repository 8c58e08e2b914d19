#pragma once
// Showing a folder of the data folder to the user in the desktop's file manager.
#include <string>

#include "base/result.h"

// Starts the file manager on `path` and returns without waiting for it. An error only when nothing could be
// started; what the file manager does afterwards is not followed.
Status openFolder(const std::string& path);
