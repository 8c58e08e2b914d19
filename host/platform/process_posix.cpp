// Implemented: process start through posix_spawn (own process group, only stdio inherited), reaping on a
// watcher thread, time-outs, captured output, PATH look-up, and watching processes of others through pidfds
// (Linux 5.3 and later).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/process.h"

// Each child's environment starts from this one: spawnWith copies it and lets extraEnv entries
// replace those of the same name.
extern char** environ;

namespace {

// The detached watcher thread keeps a shared_ptr to this object, so it must be made by make_shared
// and lives until the child is reaped; reaped_ and code_ are shared with that thread under mu_.
class PosixChild : public ChildProcess, public std::enable_shared_from_this<PosixChild> {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  int pid() const override { return pid_; }
  bool running() const override {
    std::lock_guard lock(mu_);
    return !reaped_;
  }
  std::optional<int> exitCode() const override {
    std::lock_guard lock(mu_);
    if (!reaped_) return std::nullopt;
    return code_;
  }
  bool waitFor(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return reaped_; });
  }
  // Two waits at most: grace after SIGTERM, then 2 seconds after SIGKILL; whether the child ended
  // is not reported.
  void end(std::chrono::milliseconds grace) override {
    signalGroup(SIGTERM);
    if (!waitFor(grace)) {
      signalGroup(SIGKILL);
      waitFor(std::chrono::milliseconds(2000));
    }
  }
  void kill() override {
    signalGroup(SIGKILL);
    waitFor(std::chrono::milliseconds(2000));
  }
  // waitpid is retried on EINTR; a normal exit gives its status and a signal gives -1, so exit(3)
  // gives 3 and SIGKILL gives -1. reaped_ is set under the lock before notify_all, and onExit runs
  // afterwards on this thread, outside the lock.
  void watch(std::function<void(int)> onExit) {
    auto self = shared_from_this();
    std::thread([self, onExit = std::move(onExit)] {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(self->pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
      int code = (r == self->pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
      {
        std::lock_guard lock(self->mu_);
        self->reaped_ = true;
        self->code_ = code;
      }
      self->cv_.notify_all();
      if (onExit) onExit(code);
    }).detach();
  }

 private:
  // The negative pid addresses the child's process group, which it leads because it was spawned
  // with pgroup 0; nothing is sent once reaped_ is set.
  void signalGroup(int sig) {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(-pid_, sig);
  }
  pid_t pid_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool reaped_ = false;
  int code_ = -1;
};

// The pointers point into v's strings, so v must outlive the result; the trailing null ends the
// list as posix_spawn expects.
std::vector<char*> cArgs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Puts the child in a new group named after its own pid and resets every signal to its default
// action with an empty mask, so signals we ignore or block are not passed on.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

Result<pid_t> spawnWith(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& extraEnv,
                        SpawnSetup& setup) {
  if (argv.empty()) return makeError("No program was named.");
  std::string prog = findProgram(argv[0]);
  if (prog.empty()) return makeError(strf("The program %s was not found.", argv[0].c_str()));
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
  // Descriptors from 3 up (listening socket, log, other clients) stay with us.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (auto& kv : extraEnv) {
    // The name keeps its '=', so "PATH=x" removes inherited "PATH=..." entries but leaves
    // "PATHX=..." alone.
    auto name = kv.substr(0, kv.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return startsWith(s, name); });
    env.push_back(kv);
  }
  auto args = cArgs(argv);
  auto envp = cArgs(env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
  if (rc != 0) return makeError(strf("Could not start %s: %s.", argv[0].c_str(), std::strerror(rc)));
  return pid;
}

}  // namespace

// The file holds each argument followed by a NUL byte, and getline splits on it; an unreadable
// file gives an empty result.
std::vector<std::string> commandLineOf(int pid) {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

namespace {

// Gone, or a zombie waiting for its parent: either way it holds nothing any more.
bool processGone(pid_t pid) {
  // Signal 0 only tests existence: ESRCH means gone, while other errors fall through to the state
  // check.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The state letter sits two characters after the last ')', searched from the end because the
  // command name may itself hold ')': in "42 (a) b) Z 1" it is Z.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

bool endForeignProcess(int pid, std::chrono::milliseconds grace) {
  if (pid <= 1 || pid == ::getpid()) return false;
  // Browsers we start lead their own process group (helpers included); ending the group ends them all.
  pid_t target = ::getpgid(pid) == pid ? -pid : pid;
  auto waitGone = [pid](std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!processGone(pid)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  ::kill(target, SIGTERM);
  if (waitGone(grace)) return true;
  ::kill(target, SIGKILL);
  return waitGone(std::chrono::milliseconds(2000));
}

namespace {

// A descriptor of -1 stands for a process already gone or running another program, and reads as
// ended; a pidfd turns readable when its process exits, so a zero-timeout poll answers without
// blocking.
class PidfdWatch : public ProcessWatch {
 public:
  explicit PidfdWatch(int fd) : fd_(fd) {}
  ~PidfdWatch() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ended() override {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void kill() override {
    // Signalling through the pidfd reaches the watched process, not whichever process is given its
    // number later.
    if (fd_ >= 0 && !ended()) ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ProcessWatch> watchProcess(int pid, const std::string& program) {
  // pid 1 and below, and a failed pidfd_open (a process already gone among other causes), give a
  // watch that reads as ended.
  if (pid <= 1) return std::make_unique<PidfdWatch>(-1);
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::make_unique<PidfdWatch>(-1);
  auto watch = std::make_unique<PidfdWatch>(fd);
  if (!program.empty()) {
    // Checked after the descriptor is held, so the process looked at is the one watched.
    char buf[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    // `program` must match the kernel's path exactly; " (deleted)" is what the link shows once the
    // file was removed or replaced. Returning a new watch frees `watch` and closes its descriptor.
    if (exe != program && exe != program + " (deleted)") return std::make_unique<PidfdWatch>(-1);
  }
  return watch;
}

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findProgramIn(const std::string& name, const std::string& pathValue) {
  size_t start = 0;
  // Running while start <= size visits the text after the last ':' too: "/a::/b/" tries "/a/name",
  // skips the empty folder, then "/b/name".
  while (start <= pathValue.size()) {
    size_t end = pathValue.find(':', start);
    if (end == std::string::npos) end = pathValue.size();
    std::string dir = pathValue.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir.back() == '/' ? dir + name : dir + "/" + name;
      if (isExecutableFile(full)) return full;
    }
    start = end + 1;
  }
  return "";
}

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  return findProgramIn(name, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

Result<std::shared_ptr<ChildProcess>> spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  SpawnSetup setup;
  // The child's standard input, output and error all go to /dev/null; when it cannot be opened
  // they are inherited instead.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, devnull, 2);
  }
  auto pid = spawnWith(argv, opts.cwd, opts.extraEnv, setup);
  if (devnull >= 0) ::close(devnull);
  if (!pid) return pid.failure();
  auto child = std::make_shared<PosixChild>(*pid);
  // Watching starts at once, so the child is reaped and onExit called even if the caller drops the
  // handle.
  child->watch(opts.onExit);
  return std::shared_ptr<ChildProcess>(child);
}

Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                 const std::string& cwd, size_t maxOutput) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return makeError(strf("Could not start %s: %s.", argv.empty() ? "" : argv[0].c_str(), std::strerror(errno)));
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return makeError(strf("Could not start a program: %s.", std::strerror(errno)));
  }
  SpawnSetup setup;
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&setup.actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], 2);
  auto pid = spawnWith(argv, cwd, {}, setup);
  // Our write ends are closed right after spawning, so reading sees end-of-file once the child and
  // anything it passed them to have closed theirs.
  if (devnull >= 0) ::close(devnull);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (!pid) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return pid.failure();
  }
  ProcessOutput result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    // poll waits at most the milliseconds left; a zero or interrupted poll loops back to the
    // deadline check.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        // room is what the cap still allows, never below zero; the rest of a read is dropped, so
        // with a cap of 10, 8 bytes kept and 5 read, 2 are appended.
        size_t room = maxOutput - std::min(maxOutput, result.out.size() + result.err.size());
        (i == 0 ? result.out : result.err).append(buf, std::min(room, static_cast<size_t>(r)));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (result.timedOut) ::kill(-*pid, SIGKILL);
  // The child has not been reaped yet, so its process id is still ours to signal.
  int status = 0;
  // Without a time-out the child is polled with WNOHANG every 10 ms, since it may close its pipes
  // before it exits; reaching the deadline there switches to SIGKILL and a blocking wait.
  for (;;) {
    pid_t r = ::waitpid(*pid, &status, result.timedOut ? 0 : WNOHANG);
    if (r == *pid) break;
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
    }
    if (result.timedOut) {
      ::kill(-*pid, SIGKILL);
      continue;
    }
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}
