// The one place the Gemini bridge talks HTTP, through libcurl.
#include "gemini/http.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// Links httpExchange and onData through CURLOPT_WRITEDATA: body is the reply being filled, and
// over records a cut at limit.
struct Sink {
  std::string* body;
  size_t limit;
  bool over = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // Room cannot go below zero because body never grows past limit. For example, with limit 10, 8
  // bytes held and a 5-byte chunk, 2 bytes are stored, over is set and 0 is returned, which
  // libcurl treats as a write error.
  size_t room = sink->limit - sink->body->size();
  if (len > room) {
    sink->body->append(data, room);
    sink->over = true;
    return 0;  // ends the transfer: nothing past the limit is read
  }
  sink->body->append(data, len);
  return len;
}

}  // namespace

Result<HttpReply> httpExchange(const HttpCall& call) {
  static std::once_flag once;
  // curl_global_init runs exactly once per process, before the first handle, even when first calls
  // race.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return makeError("the HTTP client could not be set up");
  HttpReply reply;
  Sink sink{&reply.body, call.replyLimit};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());

  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // A POST always sets post fields, even with an empty body; other methods do so only when a body
  // is given.
  if (call.method == "POST" || !call.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // With redirects off, a 3xx comes back as its status for gCall to refuse.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, call.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // The loopback test address is this machine itself; a proxy from the environment must not be asked for it.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost");

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // The status is read before the handle is cleaned up.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);

  // The write error caused by the size cap is not a failure: the cut body returns with overLimit
  // set. Other errors prefer the detailed error buffer over the generic code text.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.over)) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return makeError(why);
  }
  reply.status = static_cast<int>(status);
  reply.overLimit = sink.over;
  return reply;
}
