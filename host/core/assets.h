#pragma once
// The front end (embedded or an override folder), the bzip2-compressed large assets and their routes.
#include <memory>
#include <optional>
#include <string>

#include "core/http.h"

// Where the pages come from: the override folder when set, else the embedded web tree.
// Bytes of a front-end file; `owner` keeps them alive (empty for embedded files, which live as long as the program).
struct FileBytes {
  std::shared_ptr<const void> owner;
  std::string_view data;
};

struct FrontEnd {
  std::string overrideDir;  // empty: embedded
  // The bytes of a file of the front end ("index.html", "pack/x.svg.gz"), if it exists.
  std::optional<FileBytes> read(const std::string& name) const;
  bool exists(const std::string& name) const;
};

// Chooses the front-end source once at start-up (the data folder's `web` folder wins when present).
FrontEnd chooseFrontEnd(const std::string& dataDir);

// The decompressed bytes of an embedded bzip2 asset ("ort-wasm-simd-threaded.jsep.wasm.bz2"); decompressed once
// per process, later calls are served from memory. A failure is not cached, so the next call tries again.
Result<std::shared_ptr<const std::string>> embBz(const std::string& name);
Result<std::string> bunzip2(std::string_view compressed);

void registerAssets(Router& r, const FrontEnd& frontEnd);
