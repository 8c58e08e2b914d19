// Implemented: the desktop's secret store through libsecret (the freedesktop Secret Service: GNOME Keyring,
// KWallet and others) on the session bus; private files of mode 0600 in folders of mode 0700 under
// $XDG_CONFIG_HOME (else ~/.config); the machine identity from /etc/machine-id (else
// /var/lib/dbus/machine-id). Not available: a secret store without a session bus (no bus is started here).
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "base/text.h"
#include "platform/secrets.h"
#include "platform/system.h"

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.glimmerkin.Secret";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"item", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Without a session bus GLib would try to start one through X11 autolaunch; a program that keeps one small
// secret has no business spawning a bus, so that case is simply "no store".
bool sessionBus() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a && *a;
}

std::string takeError(GError* err) {
  std::string s = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return s;
}

// A folder or file only this user can reach: owned by the user, not a link, no group or other bits.
std::string privateProblem(const std::string& path, bool folder) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return strf("%s cannot be read: %s", path.c_str(), std::strerror(errno));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return strf("%s is not a plain %s", path.c_str(), folder ? "folder" : "file");
  if (st.st_uid != ::geteuid()) return strf("%s belongs to another user", path.c_str());
  if (st.st_mode & 077) return strf("%s can be read by other users (mode %03o)", path.c_str(), st.st_mode & 0777);
  return "";
}

}  // namespace

SecretRead secretStoreRead(const std::string& name) {
  if (!sessionBus()) return {SecretLookup::unavailable, "", "there is no desktop session bus"};
  GError* err = nullptr;
  gchar* v = secret_password_lookup_sync(schema(), nullptr, &err, "item", name.c_str(), nullptr);
  if (err) return {SecretLookup::unavailable, "", takeError(err)};
  if (!v) return {SecretLookup::missing, "", ""};
  SecretRead out{SecretLookup::found, v, ""};
  secret_password_free(v);
  return out;
}

Status secretStoreWrite(const std::string& name, const std::string& label, const std::string& value) {
  if (!sessionBus()) return makeError("there is no desktop session bus");
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &err, "item", name.c_str(), nullptr);
  if (err) return makeError(takeError(err));
  if (!ok) return makeError("the secret store refused to keep it");
  return {};
}

Status secretStoreRemove(const std::string& name) {
  if (!sessionBus()) return {};
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "item", name.c_str(), nullptr);
  if (err) return makeError(takeError(err));
  return {};
}

Result<std::string> machineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !trimSpace(id).empty()) return trimSpace(id);
  }
  return makeError("This computer has no machine id (/etc/machine-id).");
}

std::string userConfigHome() {
  // freedesktop base directories: a relative $XDG_CONFIG_HOME is invalid and is ignored.
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && x[0] == '/') return x;
  std::string home = homeDir();
  return home.empty() ? "" : home + "/.config";
}

SecretRead readPrivateFile(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {SecretLookup::missing, "", ""};
  if (std::string p = privateProblem(folder, true); !p.empty()) return {SecretLookup::unavailable, "", p};
  if (std::string p = privateProblem(path, false); !p.empty()) return {SecretLookup::unavailable, "", p};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {SecretLookup::unavailable, "", strf("%s cannot be read: %s", path.c_str(), std::strerror(errno))};
  std::string value;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    value.append(buf, static_cast<size_t>(n));
    if (value.size() > 65536) break;
  }
  ::close(fd);
  return {SecretLookup::found, value, ""};
}

Status writePrivateFile(const std::string& folder, const std::string& name, const std::string& value) {
  if (folder.empty() || folder[0] != '/') return makeError("there is no configuration folder for this user");
  // Every missing level is made private; levels that already exist (the home folder) are left as they are.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return makeError(strf("%s could not be created: %s", part.c_str(), std::strerror(errno)));
  }
  if (std::string p = privateProblem(folder, true); !p.empty()) return makeError(p);
  std::random_device rd;
  std::string temp = folder + "/." + name + strf(".%08x.tmp", rd());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return makeError(strf("%s could not be written: %s", temp.c_str(), std::strerror(errno)));
  const char* p = value.data();
  size_t left = value.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::string why = ok ? "" : std::strerror(errno);
  if (ok && ::fsync(fd) != 0) { ok = false; why = std::strerror(errno); }
  ::close(fd);
  std::string target = folder + "/" + name;
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) { ok = false; why = std::strerror(errno); }
  if (!ok) {
    ::unlink(temp.c_str());
    return makeError(strf("%s could not be written: %s", target.c_str(), why.c_str()));
  }
  return {};
}
