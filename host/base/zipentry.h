#pragma once
// Reading one entry of a ZIP archive whole, trusting nothing the archive says about it: the bytes are counted
// against the size the entry declares and against a limit of the caller's, every piece goes to the caller's
// sink as it comes, and libzip checks the CRC once the last byte has been read. Picture packs and backup
// restores both read through it; each words the faults for its own user.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

enum class ZipEntryFault {
  none,
  unopened,  // the entry could not be opened (detail: libzip's words)
  damaged,   // reading failed part-way, a bad CRC included (detail: libzip's words)
  longer,    // more bytes than the entry declares
  overLimit, // more bytes than the caller's limit
  shorter,   // fewer bytes than the entry declares
  sink,      // the sink refused a piece (sinkError: its error)
};

struct ZipEntryRead {
  ZipEntryFault fault = ZipEntryFault::none;
  std::string detail;
  Error sinkError;
  uint64_t bytes = 0;  // handed to the sink
  bool ok() const { return fault == ZipEntryFault::none; }
};

using ZipSink = std::function<Status(const char* data, size_t len)>;

ZipEntryRead readZipEntry(zip_t* za, zip_uint64_t index, uint64_t declared, uint64_t limit, const ZipSink& sink);
