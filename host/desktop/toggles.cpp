#include "desktop/toggles.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/autostart.h"
#include "platform/power.h"
#include "platform/system.h"

using namespace std::chrono_literals;

namespace {

// Some holds lapse unless repeated (the X server's idle timer counts from the last reset).
constexpr auto kRenewEvery = 50s;

// One thread owns the inhibitor for its whole life: bus connections stay with the thread that made them,
// and the system drops every hold when the process ends, however it ends.
struct Worker {
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;

  void finish() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
  ~Worker() { finish(); }
};

// The keep-awake lock: keep awake is on exactly while a worker is recorded here.
std::mutex gAwakeMutex;
std::unique_ptr<Worker> gWorker;

void runWorker(Worker* w, std::promise<std::string> taken) {
  std::vector<std::string> missed;
  auto held = inhibitSleep("Glimmerkin", "A projection show is running", &missed);
  if (!held) {
    taken.set_value(held.error());
    return;
  }
  logf("Keeping the computer awake with %s", (*held)->holds().c_str());
  for (const auto& m : missed) logf("NOTE: keep awake without this: %s", m.c_str());
  taken.set_value("");
  std::unique_lock lock(w->mu);
  while (!w->stop) {
    if (w->cv.wait_for(lock, kRenewEvery, [w] { return w->stop; })) break;
    lock.unlock();
    (*held)->renew();
    lock.lock();
  }
  lock.unlock();
  held->reset();
  logLine("Keep awake released");
}

}  // namespace

bool setKeepAwake(bool on) {
  std::lock_guard lock(gAwakeMutex);
  if (!on) {
    gWorker.reset();
    return false;
  }
  if (gWorker) return true;
  auto worker = std::make_unique<Worker>();
  std::promise<std::string> taken;
  auto result = taken.get_future();
  worker->thread = std::thread(runWorker, worker.get(), std::move(taken));
  // Bounded by the bus call time-outs of the platform layer.
  std::string failure = result.get();
  if (!failure.empty()) {
    worker->finish();
    logf("WARN: %s", failure.c_str());
    return false;
  }
  gWorker = std::move(worker);
  return true;
}

bool keepAwakeOn() {
  std::lock_guard lock(gAwakeMutex);
  return gWorker != nullptr;
}

bool startupEnabled() { return runAtLoginEnabled(); }

Status setStartup(bool on) {
  if (!on) {
    // Turning it off never fails for the caller; the reply's startup value shows what is really there.
    if (auto removed = disableRunAtLogin(); !removed) logf("WARN: %s", removed.error().c_str());
    return {};
  }
  std::string exe = exePath();
  if (exe.empty()) return makeError("The program's own path could not be determined.");
  return enableRunAtLogin(exe);
}

void registerSystem(Router& r) {
  // GET reports, POST changes.
  r.getPost("/api/system", ReplyForm::json, Refusal::forbidden, Guarded::writes, [](Req& req, Response& res) {
    if (req.method() == "POST") {
      if (!req.query("keepawake").empty()) {
        bool on = setKeepAwake(req.flag("keepawake"));
        logf("Keep computer awake: %s", on ? "true" : "false");
      }
      if (!req.query("startup").empty()) {
        bool on = req.flag("startup");
        if (auto set = setStartup(on); !set) return writeError(res, set.failure(), ReplyForm::json, "ERROR run at login");
        logf("Run at login: %s", on ? "true" : "false");
      }
    }
    writeJSON(res, Json{{"ok", true}, {"keepAwake", keepAwakeOn()}, {"startup", startupEnabled()}});
  });
}
