#pragma once
// The release table: every model row with where its files come from (the maker's download site or a public
// model hub, pinned by commit), their sizes and expected digests, and the licence the files are shared under;
// and the picture packs. release_table.cpp holds the values a build ships with.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

struct PartDigest {
  std::string name;  // file name on the site
  std::string sha;   // 64 lower-case hex characters; empty when this build has no digest for it
};

// A model cut into parts: the digest of each part, of the parts joined (one gzip stream) and of the unpacked
// model file.
struct SplitDigests {
  std::vector<PartDigest> parts;
  std::string joinedSha;
  std::string modelSha;
};

// A file fetched whole, resumable, and checked against its exact size and digest.
struct HubFile {
  std::string name;  // where it is kept, under the row's place in the models folder; "/" makes sub-folders
  uint64_t size = 0;
  std::string sha;   // empty when this build has no digest for it
  std::string path = {};  // its path in the repository when that differs from `name`
  const std::string& remote() const { return path.empty() ? name : path; }
};

// Files of one public repository of the model hub, pinned to one commit.
struct HubSource {
  std::string repo;    // "onnx-community/depth-anything-v2-small"
  std::string commit;  // 40 lower-case hex characters: a branch name would let the files change under the digests
  std::vector<HubFile> files;
  // The hosts its downloads may reach, redirects included: a name stands for itself, a name starting with "."
  // for any host below it (the hub's storage hosts, which "resolve" addresses redirect to).
  std::vector<std::string> hosts;
};

struct Licence {
  std::string name;  // "Apache-2.0"
  std::string url;   // where its text can be read
  bool open = false;  // open licences need no consent before a download
};

enum class SourceKind { none, makerParts, hub };

// One model row of the table.
struct ModelRow {
  std::string id;  // "seg", "depth", "rife", "sam2-tiny", "sd-turbo"
  SourceKind kind = SourceKind::none;
  SplitDigests parts;  // kind makerParts: the parts on the maker's site
  HubSource hub;       // kind hub
  Licence licence;
};

// A picture pack: a zip archive on the site, cut into parts.
struct PackEntry {
  std::string id, name, desc;
  std::vector<PartDigest> parts;
  std::string zipSha;  // empty when this build has no digest for it
  uint64_t zipSize = 0;
};

struct SiteTables {
  std::string makerHost;   // the only host https downloads from the maker's site may come from
  std::string modelsBase;  // ends in "/models/"
  std::string packsBase;   // ends in "/packs/"
  std::string hubHost;     // "huggingface.co": the hub's own address, where every pinned address starts
  ModelRow seg, depth, rife, sam, sd;
  std::vector<PackEntry> packs;
  // The maker's Ed25519 public key for update manifests (its 32 raw bytes in hexadecimal): the manifest names the new
  // program's digest and comes from the same site as the program, so only its signature keeps a compromised
  // site from running code on every user's machine. Empty: this build offers no updates.
  std::string updateKey;
};

// The table this build ships with.
SiteTables releaseTables();
// The tables this program runs with: the release table, except in the test program, which links its own
// definition (tests/host/test_site.cpp) in place of site.cpp.
const SiteTables& siteTables();

// The address files of a hub source are fetched under: "https://HUB/REPO/resolve/COMMIT/". A commit that is not
// 40 lower-case hexadecimal characters is refused: no address ever names a branch.
Result<std::string> hubAddress(const std::string& hubHost, const HubSource& src);
// True for 40 lower-case hexadecimal characters.
bool isCommit(const std::string& s);
