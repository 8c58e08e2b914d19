/*
 * Downloads over libcurl one hop at a time. fetchUrl checks each address against the host rule,
 * runs one easy handle per hop with callbacks that share a Hop, and on a redirect answer starts
 * again with the target. The header callback decides whether a head is interim, a redirect or the
 * final answer. The body and progress callbacks enforce the byte limit, the hooks, cancelling and
 * stall detection, and record why they stopped in Hop flags, which fetchUrl turns into the
 * outcome. Body bytes accumulate in the outcome across hops.
 */
#include "core/fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "core/quote.h"

namespace {

using Clock = std::chrono::steady_clock;

// Global libcurl set-up runs once per process, from whichever thread fetches first.
void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string urlPart(CURLU* h, CURLUPart part) {
  char* v = nullptr;
  // An absent part (no port given, for example) or any failure gives an empty string.
  if (curl_url_get(h, part, &v, 0) != CURLUE_OK || !v) return "";
  std::string out(v);
  curl_free(v);
  return out;
}

// One hop of a chain: the state libcurl's callbacks share.
struct Hop {
  CURL* curl = nullptr;
  const FetchRequest* req = nullptr;
  const FetchPolicy* policy = nullptr;
  const FetchHooks* hooks = nullptr;
  uint64_t* bytes = nullptr;
  bool sawLocation = false;
  bool redirect = false;
  bool headDone = false;
  int status = 0;
  std::string contentRange;
  bool over = false, cancelled = false, stalled = false, hookFailed = false;
  std::string hookError;
  curl_off_t lastSeen = -1;
  Clock::time_point lastByte = Clock::now();
};

bool headerIs(std::string_view line, std::string_view name) {
  // Matches "Name:" case-insensitively at the start of a header line: "Location:" matches
  // "location", but "Locations:" does not.
  return line.size() > name.size() && line[name.size()] == ':' && iequals(line.substr(0, name.size()), name);
}

size_t onHeader(char* buf, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  std::string_view line(buf, len);
  if (startsWith(line, "HTTP/")) {  // a new answer head (after an interim 1xx answer, for example)
    // Flags from an earlier head must not leak into this one.
    hop->sawLocation = false;
    hop->contentRange.clear();
    return len;
  }
  if (headerIs(line, "location")) hop->sawLocation = true;
  // 14 is the length of "content-range:"; the rest is trimmed, for example "bytes 100-199/1000".
  if (headerIs(line, "content-range")) hop->contentRange = trimSpace(line.substr(14));
  // Only the blank line that ends a head goes on to the decisions below.
  if (line != "\r\n" && line != "\n") return len;
  long code = 0;
  curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &code);
  // An interim 1xx head is ignored; the next head follows.
  if (code < 200) return len;
  hop->status = static_cast<int>(code);
  // A 3xx without Location is treated as the final answer and reaches onStart.
  if (code >= 300 && code < 400 && hop->sawLocation) {
    hop->redirect = true;
    return len;
  }
  hop->headDone = true;
  if (hop->hooks->onStart) {
    Status s = hop->hooks->onStart(hop->status, hop->contentRange);
    if (!s) {
      hop->hookFailed = true;
      hop->hookError = s.error();
      // Returning fewer bytes than given makes libcurl abort the transfer.
      return 0;
    }
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  if (hop->redirect) return len;  // the body of a redirect is not the file
  if (hop->hooks->cancelled && hop->hooks->cancelled()) {
    hop->cancelled = true;
    return 0;
  }
  // Checked before onData, so the hook never sees a piece that would cross maxBytes.
  if (*hop->bytes + len > hop->req->maxBytes) {
    hop->over = true;
    return 0;
  }
  if (hop->hooks->onData) {
    Status s = hop->hooks->onData(data, len);
    if (!s) {
      hop->hookFailed = true;
      hop->hookError = s.error();
      return 0;
    }
  }
  *hop->bytes += len;
  return len;
}

// libcurl calls this often while bytes flow and about once a second while none do: the place where a cancel
// lands and a silent peer is noticed even when no read ever returns.
int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(p);
  // Returning non-zero from this callback aborts the transfer.
  if (hop->hooks->cancelled && hop->hooks->cancelled()) {
    hop->cancelled = true;
    return 1;
  }
  auto now = Clock::now();
  // Any change in the received count resets the stall clock. lastSeen starts at -1, so the first
  // call always counts as progress.
  if (dlnow != hop->lastSeen) {
    hop->lastSeen = dlnow;
    hop->lastByte = now;
  } else if (hop->policy->stallMillis > 0 &&
             now - hop->lastByte > std::chrono::milliseconds(hop->policy->stallMillis)) {
    hop->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string downloadUserAgent() { return std::string("Glimmerkin/") + kVersion; }

Result<ParsedUrl> parseUrl(const std::string& url) {
  CURLU* h = curl_url();
  if (!h) return makeError("Could not parse the address.");
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    std::string why = curl_url_strerror(rc);
    curl_url_cleanup(h);
    return makeError("The address " + quoteText(url) + " could not be read (" + why + ").");
  }
  ParsedUrl p;
  p.scheme = toLower(urlPart(h, CURLUPART_SCHEME));
  p.host = toLower(urlPart(h, CURLUPART_HOST));
  // "[::1]" becomes "::1", so a rule compares bare addresses.
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  p.port = urlPart(h, CURLUPART_PORT);
  // A user name, password or login options in the address all count as user info, which every rule
  // here refuses.
  p.hasUserInfo = !urlPart(h, CURLUPART_USER).empty() || !urlPart(h, CURLUPART_PASSWORD).empty() ||
                  !urlPart(h, CURLUPART_OPTIONS).empty();
  curl_url_cleanup(h);
  return p;
}

bool isLoopbackAddress(const std::string& url) {
  auto p = parseUrl(url);
  return p && p->scheme == "http" && p->host == "127.0.0.1" && !p->hasUserInfo;
}

HostRule makerHostRule(std::string makerHost, bool loopbackAllowed) {
  // The maker host is lower-cased once here, to match parseUrl's lower-cased host.
  return [makerHost = toLower(makerHost), loopbackAllowed](const std::string& url) -> Status {
    auto p = parseUrl(url);
    if (p && !p->hasUserInfo) {
      if (p->scheme == "https" && p->host == makerHost) return Status::success();
      if (loopbackAllowed && p->scheme == "http" && p->host == "127.0.0.1") return Status::success();
    }
    return makeError("refusing " + quoteText(url) + ": updates may only come from https://" + makerHost);
  };
}

BaseAddress chooseBase(const std::string& builtIn, const char* envVar, const std::string& makerHost) {
  const char* v = std::getenv(envVar);
  // An empty value counts as unset.
  if (!v || !*v) return {builtIn, false};
  std::string value(v);
  // Only a loopback value is marked overridden; an https value on the maker's host is used but not
  // marked.
  if (isLoopbackAddress(value)) return {value, true};
  auto p = parseUrl(value);
  if (p && !p->hasUserInfo && p->scheme == "https" && p->host == toLower(makerHost)) return {value, false};
  logf("WARN %s ignored: only a server on 127.0.0.1 or the maker's site may replace the download address",
       envVar);
  return {builtIn, false};
}

FetchOutcome fetchUrl(const FetchRequest& req, const FetchPolicy& policy, const FetchHooks& hooks) {
  curlInit();
  FetchOutcome out;
  std::string url = req.url;
  // One deadline covers the whole chain: each hop gets only the time that is left.
  const auto deadline = Clock::now() + std::chrono::seconds(policy.timeoutSeconds);
  int redirects = 0;
  for (;;) {
    // A refusal ends the chain before this hop's handle is created.
    if (Status s = policy.hostRule(url); !s) {
      out.end = FetchEnd::refused;
      out.error = s.error();
      return out;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
      out.end = FetchEnd::transport;
      out.error = "the download library could not start";
      return out;
    }
    // The Hop lives on this iteration's stack and all three callbacks point to it, so it must
    // outlive curl_easy_perform.
    Hop hop;
    hop.curl = curl;
    hop.req = &req;
    hop.policy = &policy;
    hop.hooks = &hooks;
    hop.bytes = &out.bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    // Only the User-Agent (and Range, and what the caller adds) go out: no Accept, no cookies, no stored credentials.
    curl_slist* headers = curl_slist_append(nullptr, "Accept:");
    for (const auto& h : policy.headers) headers = curl_slist_append(headers, h.c_str());
    const std::string agent = downloadUserAgent();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl must not follow redirects itself, or the targets would skip the host rule and the
    // redirect count.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // A server on this machine is never reached through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (policy.bufferBytes > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, policy.bufferBytes);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    std::string range;
    // rangeFrom 1000 sends "Range: bytes=1000-".
    if (req.rangeFrom >= 0) {
      range = std::to_string(req.rangeFrom) + "-";
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    if (policy.timeoutSeconds > 0) {
      // With a 600-second limit and a first hop that took 10 seconds, the next hop gets 590000 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        out.end = FetchEnd::timedOut;
        out.error = strf("no complete answer within %ld seconds", policy.timeoutSeconds);
        return out;
      }
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }

    CURLcode rc = curl_easy_perform(curl);
    std::string next;
    // The target is read before cleanup, which frees the handle that owns it.
    if (rc == CURLE_OK && hop.redirect) {
      char* target = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
      if (target) next = target;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    out.status = hop.status;
    // A head rejected by onStart does not count as started.
    out.started = hop.headDone && !hop.hookFailed;
    out.finalUrl = url;
    // The flags are checked before libcurl's code because a callback that stopped the transfer
    // leaves libcurl a write or abort error that does not say why. hookFailed comes first, then
    // overLimit, cancelled and stalled.
    if (hop.hookFailed) {
      out.end = FetchEnd::hookFailed;
      out.error = hop.hookError;
    } else if (hop.over) {
      out.end = FetchEnd::overLimit;
      out.error = strf("more than %llu bytes", static_cast<unsigned long long>(req.maxBytes));
    } else if (hop.cancelled) {
      out.end = FetchEnd::cancelled;
      out.error = "cancelled";
    } else if (hop.stalled) {
      out.end = FetchEnd::stalled;
      // Rounded up to whole seconds: 60000 ms gives 60, 1500 ms gives 2.
      out.error = strf("no data arrived for %ld seconds", (policy.stallMillis + 999) / 1000);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      out.end = FetchEnd::timedOut;
      out.error = strf("no complete answer within %ld seconds", policy.timeoutSeconds);
    } else if (rc != CURLE_OK) {
      out.end = FetchEnd::transport;
      // libcurl's detailed message is preferred to the generic text for the code.
      out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    } else if (hop.redirect && !next.empty()) {
      // With maxRedirects 4, four redirects are followed and the fifth fails.
      if (++redirects > policy.maxRedirects) {
        out.end = FetchEnd::tooManyRedirects;
        out.error = "too many redirects";
        return out;
      }
      // The request's Range and byte limit apply again to the new address.
      url = next;
      continue;
    } else {
      out.end = FetchEnd::complete;
    }
    return out;
  }
}
