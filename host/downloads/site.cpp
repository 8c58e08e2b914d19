// The maker's download site as this build knows it. The digests follow from the files published there:
// tools/split-model.py cuts a gzip (or zip) file into parts of at most 16 MiB and prints these rows. A row
// whose digests are empty is offered as "not available in this build" and never downloaded, since nothing
// fetched for it could be verified.
#include "downloads/site.h"

namespace {

const char* kMakerHost = "downloads.glimmerkin.app";

SiteTables makeTables() {
  SiteTables t;
  t.makerHost = kMakerHost;
  t.modelsBase = std::string("https://") + kMakerHost + "/models/";
  t.packsBase = std::string("https://") + kMakerHost + "/packs/";
  // Not yet published for this build: the digests stay empty rather than made up.
  t.depth = {{{"depth-small-q8-1.bin", ""}, {"depth-small-q8-2.bin", ""}}, "", ""};
  t.rife = {{{"rife-fp32-1.bin", ""}, {"rife-fp32-2.bin", ""}}, "", ""};
  return t;
}

}  // namespace

const SiteTables& siteTables() {
  static const SiteTables tables = makeTables();
  return tables;
}
