/*
 * Streams one entry to the sink in 64 KiB pieces and stops at the first fault, which it records in
 * the result. The limit is checked before the declared size, so an entry past both reports
 * overLimit. Bytes count only pieces the sink accepted.
 */
#include "base/zipentry.h"

#include <vector>

ZipEntryRead readZipEntry(zip_t* za, zip_uint64_t index, uint64_t declared, uint64_t limit, const ZipSink& sink) {
  ZipEntryRead r;
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) {
    r.fault = ZipEntryFault::unopened;
    r.detail = zip_strerror(za);
    return r;
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      r.fault = ZipEntryFault::damaged;
      r.detail = zip_file_strerror(f);
      break;
    }
    if (n == 0) break;
    uint64_t total = r.bytes + static_cast<uint64_t>(n);
    if (total > limit) {
      r.fault = ZipEntryFault::overLimit;
      break;
    }
    if (total > declared) {
      r.fault = ZipEntryFault::longer;
      break;
    }
    if (Status s = sink(buf.data(), static_cast<size_t>(n)); !s) {
      r.fault = ZipEntryFault::sink;
      r.sinkError = s.failure();
      break;
    }
    r.bytes = total;
  }
  zip_fclose(f);
  // Shorter is set only after a clean end of data.
  if (r.ok() && r.bytes != declared) r.fault = ZipEntryFault::shorter;
  return r;
}
