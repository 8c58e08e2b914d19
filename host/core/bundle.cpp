#include "core/bundle.h"

#include <cstdint>

namespace {
struct BundleEntry {
  const char* name;
  const char* data;
  uint64_t size;
};
}  // namespace

// Written by the generated assembler file: one row per embedded file, ended by a row of zeros.
extern "C" const BundleEntry glimmerkin_bundle_table[];

std::optional<std::string_view> bundleFile(std::string_view name) {
  for (const BundleEntry* e = glimmerkin_bundle_table; e->name; ++e)
    if (name == e->name) return std::string_view(e->data, e->size);
  return std::nullopt;
}

std::vector<std::string> bundleNames() {
  std::vector<std::string> out;
  for (const BundleEntry* e = glimmerkin_bundle_table; e->name; ++e) out.emplace_back(e->name);
  return out;
}
