#pragma once
// The local web server: the listening socket on 127.0.0.1 and the request wrapper every request passes.
#include <httplib.h>

#include <memory>
#include <vector>

#include "core/http.h"

// Workers of the server: every open event stream and keep-alive connection holds one, so there are plenty.
inline constexpr int kServerWorkers = 160;

std::unique_ptr<httplib::Server> makeServer(const Router& router);

// Binds 127.0.0.1 on the first port of `ports` that works (0: any free port) and returns the port bound.
Result<int> listenLocal(httplib::Server& server, const std::vector<int>& ports = {8137, 8138, 8139, 0});
