// The tables of the program: the release table. This file holds nothing else, so that the test program can link
// its own definition in its place.
#include "core/site.h"

const SiteTables& siteTables() {
  static const SiteTables tables = releaseTables();
  return tables;
}
