#pragma once
// Starts a copy of the real program in a temporary folder of its own (portable mode: the data folder is the
// program's folder) with no browser window, and talks to it on loopback.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

class HostProcess {
 public:
  // `dir` empty: a fresh temporary folder. Reusing a folder keeps its data across starts. `noBrowser` false
  // lets the program open its control window as it does for a user (for tests with a display).
  explicit HostProcess(std::string dir = "", std::vector<std::string> extraEnv = {}, bool noBrowser = true);
  ~HostProcess();

  // The program file copied into the folder at start (the real program unless a test names another build).
  void setProgram(std::string path) { program_ = std::move(path); }
  // Where the program keeps its session log when that is not its own folder (an installed copy).
  void setDataDir(std::string path) { dataDir_ = std::move(path); }
  // Starts the program and waits until it announces its port; false (with a message) when it does not.
  bool start(std::string* why = nullptr);
  // Ends it without an orderly shutdown (as a crash or power loss would).
  void kill();
  // Sends `sig` to the program alone (not to the browsers it started), as a logout or a service stop would.
  bool signal(int sig);
  // Waits for the program to end by itself; its exit code, or nullopt on time-out.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running() const { return child_ && child_->running(); }

  int port() const { return port_; }
  int pid() const { return child_ ? child_->pid() : 0; }
  const std::string& dir() const { return dir_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string log() const;
  std::unique_ptr<httplib::Client> client() const;

 private:
  std::string dir_;
  bool ownDir_ = false;
  std::vector<std::string> env_;
  std::string program_ = GLIMMERKIN_EXE;
  std::string dataDir_;
  std::shared_ptr<ChildProcess> child_;
  int port_ = 0;
};

std::string makeTempDir(const std::string& prefix = "glimmerkin-test-");
