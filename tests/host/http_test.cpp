// Tables of cases for the shared request helpers: names, origins, hosts, paths, routes and ranges.
#include <gtest/gtest.h>

#include "core/http.h"
#include "core/serve.h"

TEST(SafeName, ReducesOrRefuses) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"photo.png", "photo.png"},
      {"My Video.MP4", "My Video.MP4"},
      {"C:\\Users\\ann\\Pictures\\house front.jpg", "house front.jpg"},
      {"a/b/c.txt", "c.txt"},
      {"folder/", "folder"},
      {"folder///", "folder"},
      {"C:file.png", "file.png"},
      {"\\\\server\\share\\clip.webm", "clip.webm"},
      {"\\\\server\\share", ""},
      {"..", ""},
      {"../../etc/passwd", "passwd"},
      {".", ""},
      {".json", ""},
      {".hidden.png", ""},
      {"C:", ""},
      {"/", ""},
      {"\\", ""},
      {"", ""},
      {"bad\nname.png", ""},
      {"tab\tname.png", ""},
  };
  for (auto& c : cases) EXPECT_EQ(safeName(c.in), c.out) << "input: " << c.in;
  // The explicit length 7 lets the embedded NUL reach safeName; as a plain C string the input
  // would end at "a".
  EXPECT_EQ(safeName(std::string_view("a\0b.png", 7)), "");
}

TEST(OriginGuard, LocalOriginsOnly) {
  struct Case {
    const char* origin;
    bool pass;
  } cases[] = {
      {"", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8137", true},
      {"http://localhost", true},
      {"http://localhost:9999", true},
      {"https://localhost:8137", false},
      {"http://localhost.evil.com", false},
      {"http://localhost.evil.com:8137", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://example.com", false},
      {"null", false},
      {"http://localhost:", false},
      {"http://localhost:80x", false},
      {"http://LOCALHOST", false},
  };
  for (auto& c : cases) EXPECT_EQ(localOrigin(c.origin), c.pass) << c.origin;
}

// Unlike origins, the Host header must carry the server's port, here 8137, and localhost matches
// in any case.
TEST(HostGuard, OnlyOurOwnNamesAndPort) {
  struct Case {
    const char* host;
    bool pass;
  } cases[] = {
      {"127.0.0.1:8137", true}, {"localhost:8137", true},  {"LocalHost:8137", true},
      {"127.0.0.1:8138", false}, {"127.0.0.1", false},     {"evil.com:8137", false},
      {"", false},               {"localhost", false},     {"127.0.0.1:8137.evil", false},
  };
  for (auto& c : cases) EXPECT_EQ(localHost(c.host, 8137), c.pass) << c.host;
}

// ".." never climbs above the root, so "/../../x" gives "/x"; a trailing slash survives, so
// "/a/b/.." gives "/a/".
TEST(CleanPath, ResolvesDotsAndDoubleSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},          {"", "/"},           {"/a/b", "/a/b"},         {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},  {"/a/../b", "/b"},   {"/../../x", "/x"},       {"/media/", "/media/"},
      {"/media/..", "/"},  {"//api/ping", "/api/ping"}, {"/a/b/", "/a/b/"}, {"/a/b/..", "/a/"},
  };
  for (auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(Router, SubtreesExactAndMostSpecific) {
  Router r;
  std::string hit;
  // Each handler records its name in hit, but the cases check only the pattern that match reports.
  auto mark = [&hit](const char* name) { return [&hit, name](Req&, Response&) { hit = name; }; };
  r.get("/", ReplyForm::text, mark("static"));
  r.get("/media/", ReplyForm::text, mark("media"));
  r.get("/api/media", ReplyForm::json, mark("list"));
  r.get("/models/sd-turbo/", ReplyForm::text, mark("sd"));
  r.get("/models/seg-b0.onnx", ReplyForm::text, mark("seg"));
  struct Case {
    const char* path;
    const char* pattern;
  } cases[] = {
      {"/", "/"},
      {"/index.html", "/"},
      {"/media/a.png", "/media/"},
      {"/media/", "/media/"},
      {"/api/media", "/api/media"},
      {"/api/media/upload", "/"},
      {"/models/sd-turbo/unet.onnx", "/models/sd-turbo/"},
      {"/models/seg-b0.onnx", "/models/seg-b0.onnx"},
      {"/models/seg-b0.onnx/x", "/"},
  };
  // An exact route wins, then the longest registered prefix ending in "/". "/api/media/upload"
  // falls back to "/" because "/api/media" is exact only.
  for (auto& c : cases) {
    std::string pattern;
    ASSERT_NE(r.match(c.path, &pattern), nullptr) << c.path;
    EXPECT_EQ(pattern, c.pattern) << c.path;
  }
  EXPECT_TRUE(r.hasSubtree("/media"));
  EXPECT_FALSE(r.hasSubtree("/api/media"));
}

// Pairs are inclusive (first, last) with -1 for absent. {90,-1} runs to the end, giving 90-99;
// {-1,10} is the last 10 bytes, also 90-99. Oversized ends clamp to 99, and in a list the parts
// past the end are dropped.
TEST(Ranges, ResolveAgainstSize) {
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> in;
    uint64_t size;
    RangeOutcome outcome;
    std::vector<std::pair<uint64_t, uint64_t>> out;
  } cases[] = {
      {{}, 100, RangeOutcome::whole, {}},
      {{{0, 9}}, 100, RangeOutcome::partial, {{0, 9}}},
      {{{90, -1}}, 100, RangeOutcome::partial, {{90, 99}}},
      {{{-1, 10}}, 100, RangeOutcome::partial, {{90, 99}}},
      {{{-1, 500}}, 100, RangeOutcome::partial, {{0, 99}}},
      {{{50, 500}}, 100, RangeOutcome::partial, {{50, 99}}},
      {{{100, 200}}, 100, RangeOutcome::unsatisfiable, {}},
      {{{-1, 0}}, 100, RangeOutcome::unsatisfiable, {}},
      {{{0, 0}}, 0, RangeOutcome::unsatisfiable, {}},
      {{{0, 4}, {200, 300}, {10, 14}}, 100, RangeOutcome::partial, {{0, 4}, {10, 14}}},
      {{{9, 3}}, 100, RangeOutcome::unsatisfiable, {}},
  };
  for (auto& c : cases) {
    std::vector<ByteRange> got;
    EXPECT_EQ(resolveRanges(c.in, c.size, got), c.outcome);
    // ASSERT stops the case before the index loop could read past got.
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.out[i].first);
      EXPECT_EQ(got[i].last, c.out[i].second);
    }
  }
}

// A missing or unknown extension gives application/octet-stream, and uppercase extensions match
// too.
TEST(ContentType, ByExtensionCaseInsensitive) {
  EXPECT_EQ(contentTypeFor("a.mjs"), "text/javascript");
  EXPECT_EQ(contentTypeFor("a.wasm"), "application/wasm");
  EXPECT_EQ(contentTypeFor("m.onnx"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor("CLIP.MP4"), "video/mp4");
  EXPECT_EQ(contentTypeFor("noext"), "application/octet-stream");
}
