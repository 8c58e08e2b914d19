// Implemented: the login manager's "idle:sleep" block inhibitor (org.freedesktop.login1 Inhibit on the system
// bus, held as a file descriptor), the desktop's screen-saver inhibitor (org.freedesktop.ScreenSaver Inhibit on
// the session bus, held with the connection), and resets of the X server's own screen saver and power-saving
// timer for sessions where no service watches the idle time. Every connection has a 3-second call time-out.
#include "platform/x11_linux.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/power.h"

namespace {

constexpr uint64_t kCallTimeoutUsec = 3'000'000;

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

std::string failure(const sd_bus_error& e, int r) {
  if (e.message && *e.message) return e.message;
  return std::strerror(-r);
}

Result<Bus> connect(bool system) {
  sd_bus* raw = nullptr;
  int r = system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
  if (r < 0) return makeError(std::strerror(-r));
  Bus bus(raw);
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
  return bus;
}

// logind keeps the inhibitor exactly as long as the returned descriptor is open, in any process.
Result<int> loginInhibitor(const std::string& who, const std::string& why) {
  auto bus = connect(true);
  if (!bus) return makeError("the login manager could not be reached (" + bus.error() + ")");
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &err, &reply, "ssss", "idle:sleep",
                             who.c_str(), why.c_str(), "block");
  if (r < 0) {
    std::string why2 = failure(err, r);
    sd_bus_error_free(&err);
    return makeError("the login manager refused an inhibitor (" + why2 + ")");
  }
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the reply message: keep a copy of our own.
  int own = r >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  if (own < 0) return makeError("the login manager answered without an inhibitor");
  return own;
}

struct ScreenSaverHold {
  Bus bus;
  uint32_t cookie = 0;
};

// The screen-saver service drops the inhibitor when our connection closes, so the connection is kept.
Result<ScreenSaverHold> screenSaverInhibitor(const std::string& who, const std::string& why) {
  auto bus = connect(false);
  if (!bus) return makeError("the screen saver service could not be reached (" + bus.error() + ")");
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus->get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "Inhibit", &err, &reply, "ss", who.c_str(), why.c_str());
  if (r < 0) {
    std::string why2 = failure(err, r);
    sd_bus_error_free(&err);
    return makeError("the screen saver service refused an inhibitor (" + why2 + ")");
  }
  ScreenSaverHold hold{std::move(*bus), 0};
  r = sd_bus_message_read(reply, "u", &hold.cookie);
  sd_bus_message_unref(reply);
  if (r < 0) return makeError("the screen saver service answered without a cookie");
  return hold;
}

// Resetting the X server's screen saver also restarts the idle time its power saving (DPMS) counts from.
Status resetXScreenSaver() {
  auto conn = openX();
  if (!conn) return conn.failure();
  XResetScreenSaver(conn->get());
  XSync(conn->get(), False);
  if (takeXError()) return makeError("the X display refused a screen saver reset");
  return {};
}

class Holds : public SleepInhibitor {
 public:
  ~Holds() override {
    if (loginFd_ >= 0) ::close(loginFd_);
    if (screenSaver_) {
      sd_bus_error err = SD_BUS_ERROR_NULL;
      sd_bus_call_method(screenSaver_->bus.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "UnInhibit", &err, nullptr, "u", screenSaver_->cookie);
      sd_bus_error_free(&err);
    }
  }
  void renew() override {
    if (xResets_) (void)resetXScreenSaver();
  }
  std::string holds() const override {
    std::vector<std::string> parts;
    if (loginFd_ >= 0) parts.push_back("the login manager's idle and sleep inhibitor");
    if (screenSaver_) parts.push_back("the screen saver service's inhibitor");
    if (xResets_) parts.push_back("X screen saver resets");
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
  }
  bool any() const { return loginFd_ >= 0 || screenSaver_ || xResets_; }

  int loginFd_ = -1;
  std::unique_ptr<ScreenSaverHold> screenSaver_;
  bool xResets_ = false;
};

}  // namespace

Result<std::unique_ptr<SleepInhibitor>> inhibitSleep(const std::string& who, const std::string& why,
                                                    std::vector<std::string>* missed) {
  auto holds = std::make_unique<Holds>();
  std::vector<std::string> out;
  if (auto fd = loginInhibitor(who, why))
    holds->loginFd_ = *fd;
  else
    out.push_back(fd.error());
  if (auto ss = screenSaverInhibitor(who, why))
    holds->screenSaver_ = std::make_unique<ScreenSaverHold>(std::move(*ss));
  else
    out.push_back(ss.error());
  if (auto x = resetXScreenSaver())
    holds->xResets_ = true;
  else
    out.push_back("there is no X display whose screen saver could be held off");
  if (!holds->any()) {
    std::string text = "Keeping the computer awake is not available: ";
    for (size_t i = 0; i < out.size(); ++i) text += (i ? "; " : "") + out[i];
    return makeError(text + ".");
  }
  if (missed) *missed = std::move(out);
  return std::unique_ptr<SleepInhibitor>(std::move(holds));
}
