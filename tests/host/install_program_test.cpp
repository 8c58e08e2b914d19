// The real program installing itself: for this user from a portable folder, for everyone under a test root
// through a stand-in pkexec, killed part-way and run again, uninstalled from the command line, and a copy the
// package manager installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "install_fixtures.h"
#include "platform/process.h"

using namespace installtest;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

Json getJson(int port, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30);
  auto r = c.Get(path);
  if (!r) return Json{{"transport", false}};
  Json j = Json::parse(r->body, nullptr, false);
  if (!j.is_object()) j = Json{{"body", r->body}};
  j["status"] = r->status;
  return j;
}

Json postJson(int port, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(180);
  auto r = c.Post(path, "", "text/plain");
  if (!r) return Json{{"transport", false}};
  Json j = Json::parse(r->body, nullptr, false);
  if (!j.is_object()) j = Json{{"body", r->body}};
  j["status"] = r->status;
  return j;
}

// The installed copy that an install started by itself, once it listens: its port.
int installedCopyPort(const std::string& dataDir) {
  int port = 0;
  waitFor([&] { return (port = announcedPort(dataDir)) != 0; }, 30s);
  return port;
}

void quitCopy(int port, const std::string& program) {
  postJson(port, "/api/quit");
  waitFor([&] { return processesOf(program).empty(); }, 10s);
}

std::vector<std::string> withPath(std::vector<std::string> env, const std::string& dir) {
  env.push_back("PATH=" + dir + ":/usr/bin:/bin");
  return env;
}

}  // namespace

namespace {
// A command run as the test home's user would run it: with that home's environment, not the test's own.
std::vector<std::string> inHome(const Home& h, std::vector<std::string> args) {
  std::vector<std::string> out{"/usr/bin/env"};
  for (const auto& e : h.env()) out.push_back(e);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}
}  // namespace

TEST(InstallProgram, ForThisUserThenUninstallFromTheMenuAction) {
  Home h;
  EndCopiesAtExit ends{{h.program()}};
  // The installed copy's data folder already holds a project of the same name: it is kept.
  put(h.dataDir() + "/projects/house.json", "the installed copy's house");
  HostProcess portable("", h.env());
  put(portable.path("projects/house.json"), "portable house");
  put(portable.path("projects/garden.json"), "portable garden");
  put(portable.path("content/ghost.png"), std::string(50000, 'g'));
  put(portable.path("my-notes.txt"), "not carried");
  std::string why;
  ASSERT_TRUE(portable.start(&why)) << why;
  // Run at login is on before the install: afterwards it starts the installed copy.
  ASSERT_EQ(postJson(portable.port(), "/api/system?startup=1")["startup"], true);
  auto homeBefore = snapshot(h.home);

  Json j = postJson(portable.port(), "/api/install/start?place=user");
  ASSERT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["program"], h.program());
  EXPECT_EQ(j["message"], "Installed in " + h.prefix() + ". Opening the installed copy now; you can delete this copy (" +
                              portable.path("glimmerkin") + ").");
  // The portable copy ends by itself and the installed one takes over.
  EXPECT_EQ(portable.waitExit(20s), std::optional<int>(0));
  int port = installedCopyPort(h.dataDir());
  ASSERT_NE(port, 0) << slurp(h.dataDir() + "/glimmerkin.log");
  Json status = getJson(port, "/api/install/status");
  EXPECT_EQ(status["installed"], true) << status;
  EXPECT_EQ(status["place"], "user");
  EXPECT_EQ(status["dataDir"], h.dataDir());
  EXPECT_EQ(status["canUninstall"], true);

  EXPECT_EQ(sha(h.program()), sha(GLIMMERKIN_EXE));
  EXPECT_EQ(fs::status(h.program()).permissions() & fs::perms::all, fs::perms(0755));
  for (const std::string& entry : {h.entry(), h.autostart()}) {
    auto v = runProcess({"desktop-file-validate", entry}, 20s);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->exitCode, 0) << entry << v->out << v->err;
  }
  EXPECT_EQ(execArgs(execLines(slurp(h.autostart())).at(0)), std::vector<std::string>{h.program()});
  EXPECT_EQ(slurp(h.dataDir() + "/projects/house.json"), "the installed copy's house");
  EXPECT_EQ(slurp(h.dataDir() + "/projects/garden.json"), "portable garden");
  EXPECT_EQ(sha(h.dataDir() + "/content/ghost.png"), sha(portable.path("content/ghost.png")));
  EXPECT_FALSE(fs::exists(h.dataDir() + "/my-notes.txt"));
  EXPECT_NE(slurp(portable.path("glimmerkin.log")).find("Install: copied 2 files of your data from " + portable.dir()),
            std::string::npos);

  // The record lists exactly what appeared outside the data folder (besides the login entry, which was there).
  auto record = Json::parse(slurp(h.prefix() + "/install.json"));
  std::set<std::string> listed, appeared;
  for (auto& f : record["files"]) {
    listed.insert(f["path"].get<std::string>());
    EXPECT_EQ(sha(f["path"].get<std::string>()), f["sha256"]);
  }
  for (auto& [rel, digest] : snapshot(h.home)) {
    std::string path = h.home + "/" + rel;
    if (rel.back() == '/' || path.rfind(h.dataDir() + "/", 0) == 0 || path == h.prefix() + "/install.json") continue;
    if (!homeBefore.count(rel)) appeared.insert(path);
  }
  EXPECT_EQ(listed, appeared);
  EXPECT_EQ(listed, (std::set<std::string>{h.program(), h.entry(), h.icon()}));

  // Uninstall as the menu's action does: everything outside the data folder as it was before the install (the
  // login entry went with the copy it started), the data folder byte for byte.
  quitCopy(port, h.program());
  auto dataBefore = snapshot(h.dataDir());
  auto run = runProcess(inHome(h, {h.program(), "--uninstall"}), 60s);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("Uninstalled from " + h.prefix() + ". Your data folder " + h.dataDir() + " is kept."), std::string::npos)
      << run->out;
  EXPECT_EQ(snapshot(h.dataDir()), dataBefore);
  auto after = snapshot(h.home);
  std::map<std::string, std::string> outside, before;
  for (auto& [rel, d] : after)
    if ((h.home + "/" + rel).rfind(h.dataDir(), 0) != 0 && rel.back() != '/') outside[rel] = d;
  for (auto& [rel, d] : homeBefore)
    if ((h.home + "/" + rel).rfind(h.dataDir(), 0) != 0 && rel.back() != '/' && rel != ".config/autostart/glimmerkin.desktop") before[rel] = d;
  EXPECT_EQ(outside, before);
  EXPECT_FALSE(fs::exists(h.prefix()));

  // Again: nothing installed, so nothing to remove, in a sentence.
  run = runProcess({GLIMMERKIN_EXE, "--uninstall"}, 60s);
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_NE(run->out.find("is not installed"), std::string::npos) << run->out;
}

TEST(InstallProgram, DeleteDataAskedAgainAndLeavesForeignFiles) {
  Home h;
  EndCopiesAtExit ends{{h.program()}};
  HostProcess portable("", h.env());
  std::string why;
  ASSERT_TRUE(portable.start(&why)) << why;
  ASSERT_EQ(postJson(portable.port(), "/api/install/start")["ok"], true);
  int port = installedCopyPort(h.dataDir());
  ASSERT_NE(port, 0);
  // The route wants the data folder named back before it deletes anything.
  Json refused = postJson(port, "/api/install/uninstall?deleteData=1");
  EXPECT_EQ(refused["status"], 400);
  EXPECT_EQ(refused["error"], "To delete your data too, confirm it again; nothing was removed.");
  EXPECT_TRUE(fs::exists(h.program()));
  quitCopy(port, h.program());
  put(h.dataDir() + "/projects/a.json", "ours");
  put(h.dataDir() + "/letter-to-grandma.txt", "foreign");

  // On the command line the question is asked; anything but "yes" keeps the data.
  std::string cmd = "'" + h.program() + "' --uninstall --delete-data";
  auto no = runProcess(inHome(h, {"/bin/sh", "-c", "echo no | " + cmd}), 60s);
  EXPECT_NE(no->out.find("Your data folder is kept."), std::string::npos) << no->out;
  EXPECT_TRUE(fs::exists(h.dataDir() + "/projects/a.json"));
  EXPECT_FALSE(fs::exists(h.program()));
  // Installed again, then removed with a yes.
  fs::remove(h.dataDir() + "/glimmerkin.log");
  HostProcess again("", h.env());
  ASSERT_TRUE(again.start(&why)) << why;
  ASSERT_EQ(postJson(again.port(), "/api/install/start")["ok"], true);
  port = installedCopyPort(h.dataDir());
  ASSERT_NE(port, 0);
  quitCopy(port, h.program());
  auto yes = runProcess(inHome(h, {"/bin/sh", "-c", "echo yes | " + cmd}), 60s);
  EXPECT_EQ(yes->exitCode, 0) << yes->out << yes->err;
  EXPECT_EQ(snapshot(h.dataDir()), (std::map<std::string, std::string>{{"letter-to-grandma.txt", sha(h.dataDir() + "/letter-to-grandma.txt")}}));
}

TEST(InstallProgram, ForEveryoneThroughThePermissionPrompt) {
  Home h;
  std::string root = h.root + "/root";
  std::string prefix = root + "/opt/Glimmerkin", program = prefix + "/glimmerkin";
  EndCopiesAtExit ends{{program}};
  std::string args = h.root + "/pkexec-args";
  auto env = h.env();
  env.push_back("GLIMMERKIN_TEST_ROOT=" + root);
  struct Case {
    const char* name;
    int code;         // the stand-in's answer, 0: it runs the step
    bool onPath;      // a pkexec exists at all
    const char* error;
  } refusals[] = {
      {"prompt dismissed", 126, true, "the permission prompt was cancelled"},
      {"no agent to ask", 127, true, nullptr},
      {"no pkexec", 0, false, nullptr},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    std::string bin = h.root + "/bin-" + std::to_string(c.code) + (c.onPath ? "" : "-none");
    fs::create_directories(bin);
    if (c.onPath) standInPkexec(bin, args, c.code);
    auto e = env;
    e.push_back(c.onPath ? "PATH=" + bin + ":/usr/bin:/bin" : "PATH=" + bin);
    HostProcess portable("", e);
    portable.setProgram(GLIMMERKIN_TEST_SITE_EXE);
    std::string why;
    ASSERT_TRUE(portable.start(&why)) << why;
    Json j = postJson(portable.port(), "/api/install/start?place=system");
    EXPECT_EQ(j["ok"], false) << j;
    std::string error = j.value("error", "");
    if (c.error) EXPECT_EQ(error, c.error);
    else EXPECT_EQ(error, "Installing for everyone in " + prefix + " needs the system's permission prompt (pkexec), which is "
                                 "not available here. Install for this user only instead (in " + h.prefix() + "): that needs no permission.");
    EXPECT_FALSE(fs::exists(prefix));
    EXPECT_TRUE(portable.running());
  }

  // The stand-in runs the step as the real one would after the prompt.
  std::string bin = h.root + "/bin";
  standInPkexec(bin, args);
  HostProcess portable("", withPath(env, bin));
  portable.setProgram(GLIMMERKIN_TEST_SITE_EXE);
  std::string why;
  ASSERT_TRUE(portable.start(&why)) << why;
  Json j = postJson(portable.port(), "/api/install/start?place=system");
  ASSERT_EQ(j["ok"], true) << j << slurp(portable.path("glimmerkin.log"));
  std::string digest = sha(GLIMMERKIN_TEST_SITE_EXE);
  std::vector<std::string> asked;
  std::istringstream in(slurp(args));
  for (std::string line; std::getline(in, line);) asked.push_back(line);
  EXPECT_EQ(asked, (std::vector<std::string>{portable.path("glimmerkin"), "--elevated-place", "--src", portable.path("glimmerkin"),
                                             "--sha", digest, "--version", "4.4.6"}));
  EXPECT_EQ(sha(program), digest);
  EXPECT_TRUE(fs::exists(root + "/usr/local/share/applications/glimmerkin.desktop"));
  EXPECT_TRUE(fs::exists(root + "/usr/local/share/icons/hicolor/256x256/apps/glimmerkin.png"));
  EXPECT_NE(slurp(portable.path("glimmerkin.log")).find("Install step: Placed " + program), std::string::npos);
  int port = installedCopyPort(h.dataDir());
  ASSERT_NE(port, 0);
  Json status = getJson(port, "/api/install/status");
  EXPECT_EQ(status["place"], "system") << status;
  EXPECT_EQ(status["installDir"], prefix);

  // Uninstall through the same prompt: the step reads only its own record.
  quitCopy(port, program);
  auto run = runProcess({"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin", "GLIMMERKIN_TEST_ROOT=" + root, "HOME=" + h.home,
                         "XDG_DATA_HOME=" + h.data, "XDG_CONFIG_HOME=" + h.config, program, "--uninstall"}, 60s);
  EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
  EXPECT_EQ(slurp(args).substr(0, program.size() + 22), program + "\n--elevated-uninstall\n");
  EXPECT_FALSE(fs::exists(prefix));
  EXPECT_FALSE(fs::exists(root + "/usr/local/share/applications/glimmerkin.desktop"));
}

TEST(InstallProgram, TheAdministratorsStepsCalledDirectly) {
  Home h;
  std::string root = h.root + "/root", prefix = root + "/opt/Glimmerkin";
  auto step = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "GLIMMERKIN_TEST_ROOT=" + root, GLIMMERKIN_TEST_SITE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return *runProcess(argv, 60s);
  };
  std::string src = h.root + "/src";
  fs::copy_file(GLIMMERKIN_EXE, src);
  std::string link = h.root + "/link";
  fs::create_symlink(src, link);
  // The source is read once, never through a link; the digest is the one of the bytes written.
  auto r = step({"--elevated-place", "--src", link, "--sha", sha(src)});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("elevated place FAILED: " + link + " is a link, not a file."), std::string::npos) << r.out;
  r = step({"--elevated-place", "--src", src, "--sha", std::string(64, 'a')});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(fs::exists(prefix + "/glimmerkin"));
  // The prefix comes from the build: an argument naming another folder changes nothing.
  r = step({"--elevated-place", "--src", src, "--sha", sha(src), "--prefix", h.root + "/elsewhere"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(sha(prefix + "/glimmerkin"), sha(src));
  EXPECT_FALSE(fs::exists(h.root + "/elsewhere"));
  // A record others may write is not read by the uninstall step.
  ::chmod((prefix + "/install.json").c_str(), 0666);
  r = step({"--elevated-uninstall"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("others may write it; it was not read. Nothing was removed."), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(prefix + "/glimmerkin"));
  // A changed file stays, and the step says so with exit code 2.
  ::chmod((prefix + "/install.json").c_str(), 0644);
  put(root + "/usr/local/share/applications/glimmerkin.desktop", "[Desktop Entry]\nName=Changed\n", fs::perms(0644));
  r = step({"--elevated-uninstall"});
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.out.find("Kept " + root + "/usr/local/share/applications/glimmerkin.desktop: changed since it was installed; kept"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(prefix + "/glimmerkin"));
}

TEST(InstallProgram, KilledPartWayThenRunAgain) {
  Home h;
  EndCopiesAtExit ends{{h.program()}};
  std::string portableDir = h.root + "/portable";
  // Enough data that a kill lands while it is copied, and an older program already in place to be replaced.
  std::mt19937 gen(7);
  for (int i = 0; i < 24; ++i) {
    std::string bytes(2 << 20, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen());
    put(portableDir + "/content/clip-" + std::to_string(i) + ".webm", bytes);
  }
  std::string old = slurp(GLIMMERKIN_EXE) + "an older build";
  put(h.program(), old, fs::perms(0755));
  std::string oldSha = sha(h.program()), newSha = sha(GLIMMERKIN_EXE);
  std::uniform_int_distribution<int> delay(0, 400);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    HostProcess portable(portableDir, h.env());
    std::string why;
    ASSERT_TRUE(portable.start(&why)) << why;
    std::thread post([&] { postJson(portable.port(), "/api/install/start"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(gen)));  // a random point of the install
    portable.kill();
    post.join();
    for (int pid : processesOf(h.program())) ::kill(pid, SIGKILL);
    std::string now = sha(h.program());
    EXPECT_TRUE(now == oldSha || now == newSha) << now;
  }
  // A run to the end completes what the killed ones began.
  fs::remove(h.dataDir() + "/glimmerkin.log");
  HostProcess portable(portableDir, h.env());
  std::string why;
  ASSERT_TRUE(portable.start(&why)) << why;
  Json j = postJson(portable.port(), "/api/install/start");
  ASSERT_EQ(j["ok"], true) << j;
  EXPECT_EQ(sha(h.program()), newSha);
  for (int i = 0; i < 24; ++i) {
    std::string name = "/content/clip-" + std::to_string(i) + ".webm";
    EXPECT_EQ(sha(h.dataDir() + name), sha(portableDir + name)) << name;
  }
  for (auto& [rel, d] : snapshot(h.home)) EXPECT_EQ(rel.find(".gk-tmp"), std::string::npos) << rel;
  int port = installedCopyPort(h.dataDir());
  if (port) quitCopy(port, h.program());
}

TEST(InstallProgram, InstalledByThePackageManager) {
  Home h;
  std::string root = h.root + "/root", prefix = root + "/opt/Glimmerkin";
  fs::create_directories(prefix);
  put(prefix + "/installed-by-package", "by the package manager\n");
  auto env = h.env();
  env.push_back("GLIMMERKIN_TEST_ROOT=" + root);
  HostProcess packaged(prefix, env);
  packaged.setProgram(GLIMMERKIN_TEST_SITE_EXE);
  packaged.setDataDir(h.dataDir());
  std::string why;
  ASSERT_TRUE(packaged.start(&why)) << why;
  EXPECT_EQ(slurp(prefix + "/glimmerkin.log"), "");  // installed: the data folder is the user's, not /opt
  int port = packaged.port();
  Json status = getJson(port, "/api/install/status");
  EXPECT_EQ(status["installed"], true) << status;
  EXPECT_EQ(status["place"], "system");
  EXPECT_EQ(status["byPackage"], true);
  EXPECT_EQ(status["canUninstall"], false);
  EXPECT_EQ(status["canInstall"], false);
  Json j = postJson(port, "/api/install/uninstall");
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "Glimmerkin was installed by the system's package manager; remove it there (for example: sudo apt remove glimmerkin).");
  EXPECT_TRUE(fs::exists(prefix + "/glimmerkin"));
  j = postJson(port, "/api/install/start");
  EXPECT_EQ(j["error"], "Already installed.");
  for (const char* route : {"/api/update/check", "/api/update/install", "/api/update/goback"}) {
    j = postJson(port, route);
    EXPECT_EQ(j["error"], "This copy was installed by the system's package manager, which also updates it (for example: sudo apt upgrade).")
        << route;
  }
}
