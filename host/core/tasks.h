#pragma once
// Background tasks: a detached thread whose escaped failure is logged instead of ending the process.
#include <functional>
#include <string>

void startTask(const std::string& name, std::function<void()> fn);
