#pragma once
// What the program fixes about the maker's download site: its host, the base addresses and every expected
// digest. All of it lives in site.cpp, the one file a release build fills in.
#include <cstdint>
#include <string>
#include <vector>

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

// A file of a model fetched whole from the model hub, resumable.
struct HubFile {
  std::string name;  // path under the repository's address; "/" makes sub-folders
  uint64_t size = 0;
  std::string sha;   // empty when this build has no digest for it
};

// A picture pack: a zip archive on the site, cut into parts.
struct PackEntry {
  std::string id, name, desc;
  std::vector<PartDigest> parts;
  std::string zipSha;  // empty when this build has no digest for it
  uint64_t zipSize = 0;
};

struct SiteTables {
  std::string makerHost;   // the only host https downloads may come from
  std::string modelsBase;  // ends in "/models/"
  std::string packsBase;   // ends in "/packs/"
  SplitDigests depth;
  SplitDigests rife;
  // The model hub (commit-pinned "resolve" addresses) for the outline and picture models.
  std::string hubHost;   // "huggingface.co"
  std::string hubShort;  // "hf.co": it and its sub-domains serve the files the hub redirects to
  std::string samBase, sdBase;
  std::vector<HubFile> sam, sd;
  std::vector<PackEntry> packs;
  // The maker's Ed25519 public key for update manifests (its 32 raw bytes in hexadecimal): the manifest names the new
  // program's digest and comes from the same site as the program, so only its signature keeps a compromised
  // site from running code on every user's machine. Empty: this build offers no updates.
  std::string updateKey;
};

// The tables compiled into this program. site.cpp holds nothing else, so that a test program can link its own
// tables in its place.
const SiteTables& siteTables();
