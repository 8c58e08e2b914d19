#pragma once
// Serving bytes with byte ranges: from memory, from a file, or from any source that can read at an offset.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/http.h"

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

enum class RangeOutcome { whole, partial, unsatisfiable };

// The most ranges one reply serves; a request for more is answered with the whole file.
inline constexpr size_t kMaxRanges = 16;

// Resolves parsed Range pairs (-1 marks a missing end) against a size. Ranges that start past the end are
// dropped (RFC 9110 14.1.2); when none is left the request is unsatisfiable; an end past the size is clamped.
// The rest are sorted and overlapping or touching ones merged; more than kMaxRanges of them: the whole file.
RangeOutcome resolveRanges(const std::vector<std::pair<int64_t, int64_t>>& ranges, uint64_t size, std::vector<ByteRange>& out);

// Reads `len` bytes at `offset` into the sink; false on a read failure.
using ByteSource = std::function<bool(uint64_t offset, uint64_t len, httplib::DataSink& sink)>;

void serveBytes(Req& req, Response& res, uint64_t size, const std::string& contentType, ByteSource source);
// `keep` holds the memory alive while the reply is written.
void serveMemory(Req& req, Response& res, std::shared_ptr<const void> keep, std::string_view data, const std::string& contentType);
// A file on disk; false when it cannot be opened (nothing written then).
bool serveFile(Req& req, Response& res, const std::string& path, const std::string& contentType);

// The Content-Type for a file name, from its extension.
std::string contentTypeFor(std::string_view name);
