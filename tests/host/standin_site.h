#pragma once
// A stand-in for the maker's download site (and the model hub), for tests: plain HTTP on 127.0.0.1, files by
// path, and the misbehaviours a real site or network shows (wrong statuses, redirect chains, redirects to other
// hosts, bodies cut short or too long, slow and stalled bodies). It records every request it sees.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandInSite {
 public:
  // Paths answered, besides the files:
  //   /status/CODE/NAME       answers CODE
  //   /redirect/N/REST        redirects N times, then to /REST (each hop relative)
  //   /away/REST              redirects to the same server named "localhost" (another host for the rules)
  //   /cut/NAME               announces the file's length, sends half and closes
  //   /extra/NAME             the file plus one byte
  //   /slow/NAME              the file in 64 KiB pieces, `paceMillis` apart
  //   /stall/NAME             the first 64 KiB of the file, then nothing until released or stopped
  //   /norange/NAME           the whole file as 200, whatever range was asked for
  //   /wrong206/NAME          206 for a range, but from the file's start
  //   /r416/NAME              416 for any range
  //   /chunked/NAME           the file in chunks, its length never announced
  // Plain files honour ranges; one marked with cutOnce is cut like /cut/ at its next plain request only.
  StandInSite();
  ~StandInSite();

  // Files by path ("/models/a-1.bin"); set before or while serving.
  void put(const std::string& path, std::string bytes);
  void remove(const std::string& path);
  // "http://127.0.0.1:PORT"
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  struct Seen {
    std::string path;
    httplib::Headers headers;
  };
  std::vector<Seen> requests() const;
  size_t count(const std::string& pathPart) const;
  void releaseStalls();
  // The next request for `path` (after any redirect) gets the file's length announced, half of it, and a closed
  // connection; later requests are answered whole.
  void cutOnce(const std::string& path);

  std::atomic<int> paceMillis{20};

 private:
  bool file(const std::string& path, std::string* out) const;
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, std::string> files_;
  std::map<std::string, bool> cutOnce_;
  std::vector<Seen> seen_;
};
