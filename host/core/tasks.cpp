/*
 * Runs work on a detached thread and logs any exception escaping it instead of letting it end the
 * process; callers cannot wait for it.
 */
#include "core/tasks.h"

#include <exception>
#include <thread>

#include "base/log.h"

void startTask(const std::string& name, std::function<void()> fn) {
  std::thread([name, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      logf("ERROR background task %s failed: %s", name.c_str(), e.what());
    } catch (...) {
      logf("ERROR background task %s failed with an unknown error", name.c_str());
    }
  }).detach();
}
