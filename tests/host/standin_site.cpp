#include "standin_site.h"

#include <chrono>

StandInSite::StandInSite() {
  // Sixteen workers let stalled and slow bodies hold threads while other requests are still
  // answered.
  svr_.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // The hook only records the request; returning Unhandled lets routing go on to the matching Get
  // handler.
  svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(m_);
    seen_.push_back({req.path, req.headers});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The status is parsed from the first path part, and the trailing name is ignored.
  svr_.Get(R"(/status/(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("no\n", "text/plain");
  });
  // Each hop sets a hop=N cookie and counts down. For example, /redirect/2/a.bin goes to
  // /redirect/1/a.bin, then to /a.bin, and every Location is relative.
  svr_.Get(R"(/redirect/(\d+)/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    std::string rest = req.matches[2];
    res.set_header("Set-Cookie", "hop=" + std::to_string(n));
    res.set_redirect(n > 1 ? "/redirect/" + std::to_string(n - 1) + "/" + rest : "/" + rest, 302);
  });
  // The same port under the name localhost, so a client sees a different host after the redirect.
  svr_.Get(R"(/away/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(port_) + "/" + std::string(req.matches[1]), 302);
  });
  svr_.Get(R"(/(cut|extra|slow|stall)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.matches[1], data;
    // matches[2] keeps its leading slash, so /cut/a.bin looks up the file stored as /a.bin.
    if (!file(req.matches[2], &data)) {
      res.status = 404;
      return;
    }
    if (kind == "extra") {
      // set_content counts the extra byte in the length, so the body is well formed but one byte
      // longer than the stored file.
      res.set_content(data + "x", "application/octet-stream");
      return;
    }
    // The provider runs after this handler returns, so the lambda owns the bytes through a
    // shared_ptr. The full size is announced even for cut and stall, so the body ends short of the
    // header.
    auto shared = std::make_shared<std::string>(std::move(data));
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [this, kind, shared](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t piece = 64 << 10;
                               if (kind == "cut") {
                                 // cut: for a 1000-byte file, bytes 0 to 499 are written, and the
                                 // call at offset 500 returns false, which stops the response.
                                 if (offset >= shared->size() / 2) return false;
                                 return sink.write(shared->data() + offset, std::min(length, shared->size() / 2 - offset));
                               }
                               // stall: the first call sends at most 64 KiB, and any later call
                               // waits up to 30 seconds for released_, then stops the body either
                               // way. A file of 64 KiB or less is sent whole and never stalls.
                               if (kind == "stall" && offset >= piece) {
                                 std::unique_lock lock(m_);
                                 cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
                                 return false;
                               }
                               // paceMillis is read on every call, so a test can change the pace
                               // while a body is flowing. The first piece is never delayed.
                               if (kind == "slow" && offset > 0)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(paceMillis.load()));
                               // At most 64 KiB goes out per call, so the provider is called once
                               // per piece.
                               return sink.write(shared->data() + offset, std::min(length, piece));
                             });
  });
  // No length is announced. Up to 1 MiB goes out per call, and sink.done() ends the chunked body
  // once the offset reaches the size.
  svr_.Get(R"(/chunked(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    auto data = std::make_shared<std::string>();
    if (!file(req.matches[1], data.get())) {
      res.status = 404;
      return;
    }
    res.set_chunked_content_provider("application/octet-stream", [data](size_t offset, httplib::DataSink& sink) {
      if (offset >= data->size()) {
        sink.done();
        return true;
      }
      return sink.write(data->data() + offset, std::min<size_t>(data->size() - offset, 1 << 20));
    });
  });
  // Range behaviours: /norange/ sends the whole file as 200 whatever was asked, /wrong206/ answers 206 from
  // the file's start, /r416/ answers 416 to any range. Other files honour ranges (the library does).
  svr_.Get(R"(/(norange|wrong206|r416)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.matches[1];
    auto data = std::make_shared<std::string>();
    if (!file(req.matches[2], data.get())) {
      res.status = 404;
      return;
    }
    // Whether a range was asked is noted before the parsed ranges are cleared below.
    bool ranged = req.has_header("Range");
    // The library would apply the range itself: these answers decide on their own.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (kind == "r416" && ranged) {
      res.status = 416;
      return;
    }
    // The Content-Range always claims the whole file, for example bytes 0-999/1000 for a 1000-byte
    // file, whatever range was asked.
    if (kind == "wrong206" && ranged) {
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-" + std::to_string(data->size() - 1) + "/" + std::to_string(data->size()));
    }
    res.set_content(*data, "application/octet-stream");
  });
  // httplib tries routes in the order they were added, so this catch-all gets only paths that none
  // of the patterns above match.
  svr_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string data;
    if (!file(req.path, &data)) {
      res.status = 404;
      res.set_content("not here\n", "text/plain");
      return;
    }
    bool cut = false;
    {
      std::lock_guard lock(m_);
      // erase returns how many entries it removed, so the mark is used up by this request and the
      // next one is answered whole.
      cut = cutOnce_.erase(req.path) > 0;
    }
    if (cut) {
      // The cut answer ignores any range: without clearing, the library would slice the asked
      // range out of this provider.
      const_cast<httplib::Request&>(req).ranges.clear();
      auto shared = std::make_shared<std::string>(std::move(data));
      res.set_content_provider(shared->size(), "application/octet-stream",
                               [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= shared->size() / 2) return false;
                                 return sink.write(shared->data() + offset, std::min(length, shared->size() / 2 - offset));
                               });
      return;
    }
    res.set_content(std::move(data), "application/octet-stream");
  });
  // Binding before the thread starts fixes port_ before the constructor returns, so origin() and
  // port() are usable at once.
  port_ = svr_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInSite::~StandInSite() {
  // Released first: a provider waiting on cv_ would otherwise keep its worker busy for up to 30
  // seconds.
  releaseStalls();
  svr_.stop();
  // stop makes listen_after_bind return, and only then can the server thread be joined.
  thread_.join();
}

void StandInSite::put(const std::string& path, std::string bytes) {
  std::lock_guard lock(m_);
  // Any earlier bytes at the same path are replaced, and later requests get the new content.
  files_[path] = std::move(bytes);
}

void StandInSite::remove(const std::string& path) {
  std::lock_guard lock(m_);
  files_.erase(path);
}

bool StandInSite::file(const std::string& path, std::string* out) const {
  std::lock_guard lock(m_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  *out = it->second;
  return true;
}

std::vector<StandInSite::Seen> StandInSite::requests() const {
  std::lock_guard lock(m_);
  // A copy is returned, so the caller can read it while the server keeps recording.
  return seen_;
}

size_t StandInSite::count(const std::string& pathPart) const {
  std::lock_guard lock(m_);
  size_t n = 0;
  // This is a substring match: count("a.bin") also counts /cut/a.bin and /redirect/1/a.bin.
  for (const auto& s : seen_)
    if (s.path.find(pathPart) != std::string::npos) n++;
  return n;
}

void StandInSite::cutOnce(const std::string& path) {
  std::lock_guard lock(m_);
  // Only the key's presence matters. It must equal the plain path that is finally requested, since
  // the plain route erases it by exact path.
  cutOnce_[path] = true;
}

void StandInSite::releaseStalls() {
  {
    std::lock_guard lock(m_);
    // Set under the lock so the waiting predicate sees it. It is never reset, so stall requests
    // made later stop after their first piece without waiting.
    released_ = true;
  }
  cv_.notify_all();
}
