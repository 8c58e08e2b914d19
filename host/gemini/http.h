#pragma once
// One HTTP exchange with an outside service, with the policy the Gemini bridge needs: a time-out for the
// whole exchange, a cap on the reply read, and redirects never followed (a 3xx comes back as its status).
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent when not empty
  long timeoutSeconds = 90;
  size_t replyLimit = 41943040;
};

struct HttpReply {
  int status = 0;
  std::string body;       // at most replyLimit bytes
  bool overLimit = false;  // the reply went on past the limit; the rest was not read
};

// A transport failure (no connection, time-out, TLS) is an error with the library's sentence.
Result<HttpReply> httpExchange(const HttpCall& call);
