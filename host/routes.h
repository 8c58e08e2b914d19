#pragma once
// Every route of the local server, registered in one visible list.
#include "core/assets.h"
#include "core/http.h"

void registerAllRoutes(Router& r, const FrontEnd& frontEnd);
