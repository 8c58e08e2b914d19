#pragma once
// The one download client of the program (models, picture packs, updates, and the set-up the Gemini calls
// share): plain GET with the program's User-Agent, no cookies and no credentials, TLS always verified, and
// redirects followed here rather than inside libcurl, so that every address of a chain passes the caller's host
// rule and the chain is counted.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/result.h"

// "Glimmerkin/4.4.6"
std::string downloadUserAgent();

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets or port
  std::string port;    // empty when none was given
  bool hasUserInfo = false;
};

// Parses with libcurl's own URL parser, so the rule sees the host the connection would go to.
Result<ParsedUrl> parseUrl(const std::string& url);

// Decides whether an address may be fetched; an Error carries the refusal sentence.
using HostRule = std::function<Status(const std::string& url)>;

// True for an http address whose host is exactly 127.0.0.1 (any port) and which carries no user name:
// a test or stand-in server on this machine.
bool isLoopbackAddress(const std::string& url);

// The maker's site: https to exactly `makerHost` (any port, no user name), and http to exactly 127.0.0.1 only
// when `loopbackAllowed` (that download's own base override is set). The refusal reads
// "refusing %q: updates may only come from https://%s".
HostRule makerHostRule(std::string makerHost, bool loopbackAllowed);

// A base address and whether an environment override chose it.
struct BaseAddress {
  std::string url;
  bool overridden = false;
};

// The compiled-in base, or the value of `envVar` when it is set and names either a loopback server
// (http://127.0.0.1[:port]/...) or the maker's own host over https; any other value is ignored (and logged).
BaseAddress chooseBase(const std::string& builtIn, const char* envVar, const std::string& makerHost);

struct FetchPolicy {
  HostRule hostRule;            // required: applied to the first address and to every redirect target
  int maxRedirects = 4;         // one more fails with "too many redirects"
  long timeoutSeconds = 600;    // the whole request, body included; 0: none (the cancel hook stops it)
  long stallMillis = 60000;     // this long without a byte fails the transfer as stalled
  long bufferBytes = 0;         // the most one read hands to onData; 0: the library's default (16 KiB)
  std::vector<std::string> headers;  // further "Name: value" headers on every hop (the update check's no-cache)
};

struct FetchRequest {
  std::string url;
  int64_t rangeFrom = -1;  // >= 0: sends "Range: bytes=N-"
  uint64_t maxBytes = std::numeric_limits<uint64_t>::max();  // more body bytes stop the transfer (overLimit)
};

struct FetchHooks {
  // Called once the final answer's head is in (never for a redirect), with its status and Content-Range
  // header. An Error stops the transfer and becomes the outcome's error (end hookFailed).
  std::function<Status(int status, const std::string& contentRange)> onStart;
  // The body, piece by piece; an Error stops the transfer (end hookFailed).
  std::function<Status(const char* data, size_t len)> onData;
  // Polled while the transfer runs, also while no byte arrives; true stops it (end cancelled).
  std::function<bool()> cancelled;
};

enum class FetchEnd {
  complete,          // the whole body arrived
  refused,           // an address failed the host rule (error: the rule's sentence)
  tooManyRedirects,  // error: "too many redirects"
  transport,         // no answer (connection, TLS, name lookup) or the body broke off (see `started`)
  stalled,           // no byte for stallMillis
  timedOut,          // the whole-request time-out passed
  cancelled,
  overLimit,         // more than maxBytes
  hookFailed,        // onStart or onData returned an Error (error: its sentence)
};

struct FetchOutcome {
  FetchEnd end = FetchEnd::transport;
  int status = 0;          // of the final answer
  bool started = false;    // the final answer's head arrived (onStart ran and accepted it)
  uint64_t bytes = 0;      // body bytes handed to onData
  std::string error;       // a sentence or libcurl's description, empty when complete
  std::string finalUrl;
  bool ok() const { return end == FetchEnd::complete; }
};

FetchOutcome fetchUrl(const FetchRequest& req, const FetchPolicy& policy, const FetchHooks& hooks);
