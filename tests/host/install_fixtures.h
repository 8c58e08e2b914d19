#pragma once
// What the install and update tests share: a temporary home with its XDG folders, waiting on conditions,
// digests and snapshots of folders, a reader of desktop Exec lines, a stand-in pkexec, and ending the copies of
// the program that an install or update started by itself.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "host_process.h"

namespace installtest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

inline std::string sha(const fs::path& p) {
  auto d = fileSHA(p.string());
  return d ? d->sha : "";
}

// Waits until `ok` holds, looking every 20 ms; false when `within` passed first.
inline bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (!ok()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Every regular file and link below `dir` (not following links) with its digest (links: "link -> target").
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto st = it->symlink_status();
    std::string rel = fs::relative(it->path(), dir).string();
    if (fs::is_symlink(st)) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(st)) out[rel] = sha(it->path());
    else if (fs::is_directory(st)) out[rel + "/"] = "";
  }
  return out;
}

// The arguments of an Exec value as a desktop reads it: first the string escapes of the file format, then the
// Exec quoting rule, then "%%" as "%". Empty when the value breaks the rules.
inline std::vector<std::string> execArgs(const std::string& value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      s += value[i];
      continue;
    }
    if (++i >= value.size()) return {};
    char c = value[i];
    s += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : '?';
    if (s.back() == '?') return {};
  }
  std::vector<std::string> args;
  std::string cur;
  bool inWord = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      inWord = true;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') {
          if (i + 1 >= s.size()) return {};
          char n = s[i + 1];
          if (n != '"' && n != '`' && n != '$' && n != '\\') return {};
          cur += n;
          ++i;
        } else if (s[i] == '%') {
          if (i + 1 >= s.size() || s[i + 1] != '%') return {};
          cur += '%';
          ++i;
        } else {
          cur += s[i];
        }
      }
      if (i >= s.size()) return {};
    } else if (c == ' ') {
      if (inWord) args.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      // Unquoted words may not hold the reserved characters.
      if (std::string(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string::npos) return {};
      cur += c;
      inWord = true;
    }
  }
  if (inWord) args.push_back(cur);
  return args;
}

// The values of every "Exec=" line of a desktop entry, in order.
inline std::vector<std::string> execLines(const std::string& entry) {
  std::vector<std::string> out;
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Exec=", 0) == 0) out.push_back(line.substr(5));
  return out;
}

// A home folder of the test's own, with the environment a program started in it gets.
struct Home {
  std::string root = makeTempDir("glimmerkin-home-");
  std::string home = root + "/home";
  std::string data = home + "/.local/share";
  std::string config = home + "/.config";
  explicit Home(const std::string& homeName = "home") : home(root + "/" + homeName) {
    data = home + "/.local/share";
    config = home + "/.config";
    fs::create_directories(data);
    fs::create_directories(config);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + home, "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config, "DISPLAY=", "WAYLAND_DISPLAY=",
            "GLIMMERKIN_FAKE_DATA="};
  }
  std::string prefix() const { return home + "/.local/opt/Glimmerkin"; }
  std::string program() const { return prefix() + "/glimmerkin"; }
  std::string dataDir() const { return data + "/Glimmerkin"; }
  std::string entry() const { return data + "/applications/glimmerkin.desktop"; }
  std::string icon() const { return data + "/icons/hicolor/256x256/apps/glimmerkin.png"; }
  std::string autostart() const { return config + "/autostart/glimmerkin.desktop"; }
};

// The processes whose program file is `program` (they started by themselves: an installed or updated copy).
inline std::vector<int> processesOf(const std::string& program) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (!ec && (exe == program || exe == program + " (deleted)")) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Ends, by process id, every copy running from one of `programs`.
struct EndCopiesAtExit {
  std::vector<std::string> programs;
  ~EndCopiesAtExit() {
    for (const auto& p : programs)
      for (int pid : processesOf(p)) ::kill(pid, SIGKILL);
  }
};

// The port a copy announced in the session log of `dataDir`, once it has; 0 otherwise.
inline int announcedPort(const std::string& dataDir) {
  std::string log = slurp(dataDir + "/glimmerkin.log");
  auto at = log.find("Local server on http://127.0.0.1:");
  if (at == std::string::npos) return 0;
  return std::atoi(log.c_str() + at + 33);
}

// A stand-in pkexec in a folder of its own: it writes its arguments, one a line, to `record` and then runs
// them (as root already, like the real one after the prompt), or answers `code` without running anything.
inline std::string standInPkexec(const std::string& dir, const std::string& record, int code = 0) {
  fs::create_directories(dir);
  std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n";
  body += code ? "exit " + std::to_string(code) + "\n" : "exec \"$@\"\n";
  put(dir + "/pkexec", body, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return dir;
}

}  // namespace installtest
