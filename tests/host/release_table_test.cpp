// The release table as this build ships it: every row that can be downloaded names an https source on a host
// its own rule allows, pinned to a commit, with the size and digest of every file and the licence it comes under.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/digest.h"
#include "core/fetch.h"
#include "core/site.h"
#include "downloads/resumable.h"

TEST(ReleaseTable, EveryModelRowIsPinnedSizedAndDigested) {
  const SiteTables t = releaseTables();
  static const std::regex pinned(R"(^https://huggingface\.co/[A-Za-z0-9._-]+/[A-Za-z0-9._-]+/resolve/[0-9a-f]{40}/$)");
  std::set<std::string> ids;
  for (const ModelRow* row : {&t.seg, &t.depth, &t.rife, &t.sam, &t.sd}) {
    const std::string& id = row->id;
    ids.insert(id);
    ASSERT_EQ(row->kind, SourceKind::hub) << id;
    EXPECT_TRUE(isCommit(row->hub.commit)) << id << ": " << row->hub.commit;
    auto base = hubAddress(t.hubHost, row->hub);
    ASSERT_TRUE(base) << id << ": " << base.error();
    EXPECT_TRUE(std::regex_match(*base, pinned)) << id << ": " << *base;
    auto rule = hubHostRule(row->hub.hosts, t.hubHost, id, false);
    ASSERT_FALSE(row->hub.files.empty()) << id;
    std::set<std::string> names;
    for (const HubFile& f : row->hub.files) {
      const std::string url = *base + f.remote();
      auto parsed = parseUrl(url);
      ASSERT_TRUE(parsed) << url;
      EXPECT_EQ(parsed->scheme, "https") << url;
      EXPECT_TRUE(rule(url)) << url;
      EXPECT_GT(f.size, 0u) << url;
      EXPECT_TRUE(isDigest(f.sha)) << url << ": \"" << f.sha << "\"";
      EXPECT_EQ(f.remote().find(".."), std::string::npos) << url;
      EXPECT_NE(f.remote().front(), '/') << url;
      EXPECT_TRUE(names.insert(f.name).second) << id << " names " << f.name << " twice";
    }
    EXPECT_FALSE(row->licence.name.empty()) << id;
    EXPECT_EQ(row->licence.url.rfind("https://", 0), 0u) << id << ": " << row->licence.url;
  }
  EXPECT_EQ(ids, (std::set<std::string>{"seg", "depth", "rife", "sam2-tiny", "sd-turbo"}));
  // Non-commercial licences are the ones that ask before a download.
  EXPECT_FALSE(t.seg.licence.open);
  EXPECT_FALSE(t.sd.licence.open);
  // A pack is offered only with every digest in place; none is half filled in.
  for (const auto& p : t.packs) {
    bool any = isDigest(p.zipSha);
    for (const auto& part : p.parts) any = any || isDigest(part.sha);
    if (!any) continue;
    EXPECT_TRUE(isDigest(p.zipSha)) << p.id;
    for (const auto& part : p.parts) EXPECT_TRUE(isDigest(part.sha)) << p.id << " " << part.name;
    EXPECT_GT(p.zipSize, 0u) << p.id;
  }
}

TEST(ReleaseTable, OnlyACommitPinsAnAddress) {
  HubSource src{"onnx-community/depth-anything-v2-small", "", {}, {}};
  struct Row {
    const char* commit;
    bool ok;
  } rows[] = {
      {"4472b7362082ad9968fee890ca0f1e5aca36b93d", true},
      {"main", false},
      {"refs/heads/main", false},
      {"", false},
      {"4472B7362082AD9968FEE890CA0F1E5ACA36B93D", false},
      {"4472b73", false},
      {"4472b7362082ad9968fee890ca0f1e5aca36b93d0", false},
      {"4472b7362082ad9968fee890ca0f1e5aca36b93g", false},
  };
  for (const auto& r : rows) {
    src.commit = r.commit;
    auto a = hubAddress("huggingface.co", src);
    EXPECT_EQ(a.ok(), r.ok) << r.commit;
    if (a) {
      EXPECT_EQ(*a, std::string("https://huggingface.co/onnx-community/depth-anything-v2-small/resolve/") + r.commit + "/");
    }
  }
}

TEST(ReleaseTable, RedirectHostsFollowTheRowsList) {
  const std::vector<std::string> hosts = {"huggingface.co", "hf.co", ".hf.co"};
  struct Row {
    const char* host;
    bool ok;
  } rows[] = {
      {"huggingface.co", true}, {"hf.co", true},           {"cdn-lfs.hf.co", true},  {"cas-bridge.xethub.hf.co", true},
      {"evilhf.co", false},     {"hf.co.evil.example", false}, {".hf.co", false}, {"cdn.huggingface.co", false},
  };
  for (const auto& r : rows) EXPECT_EQ(hostAllowed(hosts, r.host), r.ok) << r.host;
  // A row that allows only the hub itself refuses a redirect to its storage hosts.
  EXPECT_FALSE(hostAllowed({"huggingface.co"}, "cdn-lfs.hf.co"));
  auto rule = hubHostRule(std::vector<std::string>{"huggingface.co"}, "huggingface.co", "depth model", false);
  EXPECT_EQ(rule("https://cdn-lfs.hf.co/x").error(),
            "refusing \"https://cdn-lfs.hf.co/x\": the depth model may only come from https://huggingface.co");
}
