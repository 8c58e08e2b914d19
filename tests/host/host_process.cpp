/*
 * Runs a copy of the program in a folder, finds its port from its session log, and stops it. The
 * constructor picks or creates the folder and builds the environment. start() copies the program
 * in, spawns it with the folder as working directory, and waits up to 20 s for the log line that
 * gives the port. client, signal, waitExit and kill then act on that child, and the destructor
 * kills it and removes any folder the object made.
 */
#include "host_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// mkdtemp needs a writable, NUL-terminated template and replaces the trailing XXXXXX in place; it
// returns "" on failure.
std::string makeTempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

HostProcess::HostProcess(std::string dir, std::vector<std::string> extraEnv, bool noBrowser)
    : dir_(std::move(dir)), env_(std::move(extraEnv)) {
  if (dir_.empty()) {
    dir_ = makeTempDir();
    // Only a folder made here is owned, so the destructor never deletes a folder the caller passed
    // in.
    ownDir_ = true;
  }
  if (noBrowser) env_.push_back("GLIMMERKIN_NO_BROWSER=1");
}

HostProcess::~HostProcess() {
  kill();
  if (ownDir_) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    fs::remove_all(dir_, ec);
  }
}

std::string HostProcess::log() const {
  std::ifstream in((dataDir_.empty() ? dir_ : dataDir_) + "/glimmerkin.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HostProcess::start(std::string* why) {
  std::error_code ec;
  fs::copy_file(program_, dir_ + "/glimmerkin", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    if (why) *why = "copy failed: " + ec.message();
    return false;
  }
  // port() reads 0 until the new run announces its port.
  port_ = 0;
  // The log of an earlier run in the same folder still names its port: wait for the new file instead.
  auto inode = [this]() -> ino_t {
    struct stat st{};
    // Returns 0 when stat fails, so with no earlier log any new file counts as different.
    return ::stat(((dataDir_.empty() ? dir_ : dataDir_) + "/glimmerkin.log").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ino_t before = inode();
  auto child = spawnProcess({dir_ + "/glimmerkin"}, SpawnOptions{dir_, env_, nullptr});
  if (!child) {
    if (why) *why = child.error();
    return false;
  }
  child_ = *child;
  static const std::regex re("Local server on http://127\\.0\\.0\\.1:(\\d+)");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    // The log is read only once its inode differs from the one seen before the spawn.
    std::string text = inode() != before ? log() : "";
    if (std::regex_search(text, m, re)) {
      // The capture group holds the digits after the loopback address.
      port_ = std::stoi(m[1]);
      return true;
    }
    // A child that has exited ends the wait early instead of running the full 20 s.
    if (!child_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (why) *why = "the program did not announce its port; log:\n" + log();
  return false;
}

void HostProcess::kill() {
  // A kill, not a request to end: the program ends requests the orderly way, which a crash must not.
  if (child_ && child_->running()) child_->kill();
}

// True only when the child is running and the kill system call succeeds.
bool HostProcess::signal(int sig) { return child_ && child_->running() && ::kill(child_->pid(), sig) == 0; }

std::optional<int> HostProcess::waitExit(std::chrono::milliseconds timeout) {
  // nullopt when there is no child or it is still running at the time-out.
  if (!child_ || !child_->waitFor(timeout)) return std::nullopt;
  return child_->exitCode();
}

std::unique_ptr<httplib::Client> HostProcess::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // Both httplib time-outs are in seconds: 5 to connect and 30 to read.
  c->set_connection_timeout(5);
  c->set_read_timeout(30);
  return c;
}
