// The media, project and export store against the real program: names, kinds, listing order, byte-exact
// round trips, ranges, traversal attempts, and saves that must never destroy the saved copy (a client that
// goes away, a body over the limit, a full disk, a folder that cannot be written).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/store.h"
#include "host_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Creates any missing parent folders, then writes the bytes in binary. The temporary stream closes
// at the end of the statement, so the file is complete when put returns.
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file yields an empty string, which the polling in the open-folder test relies on.
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every byte value, a NUL and text that is not JSON: the store must not care.
std::string oddBytes(size_t n) {
  // Construction from the literal stops at the embedded NUL, and resize(12) pads with NUL bytes.
  // The string therefore starts with "{not json" followed by three NULs.
  std::string s = "{not json\0\r\n";
  s.resize(12);
  // Byte i is the low 8 bits of i*7 + i/251. For example, i=1 gives 7 and i=251 gives 1758, whose
  // low byte is 222.
  for (size_t i = 0; s.size() < n; ++i) s.push_back(static_cast<char>(i * 7 + i / 251));
  return s;
}

// Folders and temporaries are listed too, sorted by bytes. With the error_code overload, a missing
// folder gives an empty list instead of throwing.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Store : public HostTest {
 protected:
  // Gives the host's content folder, or a file inside it when a name is given.
  std::string content(const std::string& name = "") const { return host->path("content") + (name.empty() ? "" : "/" + name); }
  std::string projects(const std::string& name = "") const { return host->path("projects") + (name.empty() ? "" : "/" + name); }
};

}  // namespace

// The kind comes from the last extension compared without case: archive.tar.png is an image,
// a.mp4.tmp is nothing, and a bare "mp4" has no extension. ogv and aac have a kind yet are refused
// as uploads.
TEST(MediaKinds, ByLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* kind;
    bool upload;
  } cases[] = {
      {"a.jpg", "image", true},   {"a.JPEG", "image", true},  {"a.Png", "image", true},   {"a.gif", "image", true},
      {"a.webp", "image", true},  {"a.bmp", "image", true},   {"clip.MP4", "video", true}, {"a.webm", "video", true},
      {"a.mov", "video", true},   {"a.m4v", "video", true},   {"a.ogv", "video", false},  {"a.OGV", "video", false},
      {"a.mp3", "audio", true},   {"a.wav", "audio", true},   {"a.ogg", "audio", true},   {"a.m4a", "audio", true},
      {"a.aac", "audio", false},  {"a.txt", "", false},       {"a.svg", "", false},       {"mp4", "", false},
      {"a.mp4.tmp", "", false},   {"a.", "", false},          {"archive.tar.png", "image", true},
  };
  for (auto& k : cases) {
    EXPECT_EQ(mediaKind(k.name), k.kind) << k.name;
    EXPECT_EQ(uploadAccepted(k.name), k.upload) << k.name;
  }
}

// The expected order is by bytes: digits before upper case, '_' between upper and lower case, and
// the name starting with the two-byte UTF-8 letter last. So 10.mp4 precedes 9.mp4.
TEST(MediaListing, ListedKindsOnlyInByteOrder) {
  std::string dir = makeTempDir();
  for (const char* n : {"b.png", "B.png", "_x.png", "a.png", "\xC3\x84pfel.png", "10.mp4", "9.mp4", "song.AAC", "old.ogv",
                        "notes.txt", "noext", ".hidden.png", "half.mp4.1a2b3c4d.tmp"})
    put(dir + "/" + n, std::string(3, 'x'));
  // This file is larger than the 3-byte ones, so the size field is checked against a distinct
  // length.
  put(dir + "/big.webm", std::string(70000, 'v'));
  // A folder with an image extension and a link to a missing file both stay out of the listing.
  fs::create_directories(dir + "/folder.png");
  fs::create_symlink(dir + "/gone.png", dir + "/dangling.png");
  // A link inside the folder is a file of the folder; one that leads out of it is not offered.
  fs::create_symlink(dir + "/a.png", dir + "/also-a.png");
  // This file sits beside the temporary folder, not in it, and outside.png leads to it.
  put(dir + "-outside.png", "outside");
  fs::create_symlink(dir + "-outside.png", dir + "/outside.png");

  std::vector<std::pair<std::string, std::string>> got;
  for (auto& item : listMedia(dir)) got.emplace_back(item.name, item.kind);
  std::vector<std::pair<std::string, std::string>> want = {
      {"10.mp4", "video"}, {"9.mp4", "video"}, {"B.png", "image"},     {"_x.png", "image"},    {"a.png", "image"},
      {"also-a.png", "image"}, {"b.png", "image"},  {"big.webm", "video"}, {"old.ogv", "video"}, {"song.AAC", "audio"}, {"\xC3\x84pfel.png", "image"},
  };
  EXPECT_EQ(got, want);
  auto items = listMedia(dir);
  auto big = std::find_if(items.begin(), items.end(), [](auto& i) { return i.name == "big.webm"; });
  ASSERT_NE(big, items.end());
  EXPECT_EQ(big->size, 70000u);

  // A missing folder lists as empty, for media and projects alike.
  EXPECT_TRUE(listMedia(dir + "/missing").empty());
  EXPECT_TRUE(listProjects(dir + "/missing").empty());
  fs::remove_all(dir);
  // The outside file lies next to the folder, so remove_all(dir) does not reach it.
  fs::remove(dir + "-outside.png");
}

// Only lower-case .json files with a non-empty stem that does not start with a dot are listed,
// with one .json cut off. So a.json.json lists as a.json, while notes.JSON, .json, temporaries and
// folders are left out.
TEST(ProjectListing, JsonFilesThatCanBeOpened) {
  std::string dir = makeTempDir();
  for (const char* n : {"house.json", "_autosave.json", "_prefs.json", "_shows.json", "Zed.json", "notes.JSON",
                        ".hidden.json", ".json", "house.json.1a2b3c4d.tmp", "readme.txt", "a.json.json"})
    put(dir + "/" + n, "{}");
  fs::create_directories(dir + "/folder.json");
  // The byte order puts Zed before the '_' names and those before the lower-case ones.
  std::vector<std::string> want = {"Zed", "_autosave", "_prefs", "_shows", "a.json", "house"};
  EXPECT_EQ(listProjects(dir), want);
  fs::remove_all(dir);
}

// An empty result means refused. malformed is set only for names with a slash, backslash, NUL or
// newline, while "..", hidden names and the empty name are refused without it.
TEST(MediaPath, InsideTheContentFolderOnly) {
  struct Case {
    std::string name;
    const char* path;  // empty: refused
    bool malformed;
  } cases[] = {
      {"clip.mp4", "/data/content/clip.mp4", false},
      {"my clip.mp4", "/data/content/my clip.mp4", false},
      {"..", "", false},
      {".hidden.png", "", false},
      {"", "", false},
      {"../secret.txt", "", true},
      {"sub/clip.mp4", "", true},
      {"..\\secret.txt", "", true},
      {"a\\b.png", "", true},
      {std::string("nul\0x.png", 9), "", true},
      {"line\nx.png", "", true},
  };
  for (auto& k : cases) {
    bool malformed = false;
    EXPECT_EQ(mediaPath("/data/content", k.name, &malformed), k.path) << k.name;
    EXPECT_EQ(malformed, k.malformed) << k.name;
  }
  // A trailing slash on the folder gives a single separator, and the third argument may be left
  // out.
  EXPECT_EQ(mediaPath("/data/content/", "a.png"), "/data/content/a.png");
}

TEST_F(Store, InfoNamesTheFoldersSystemAndPort) {
  auto r = c->Get("/api/info");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto j = Json::parse(r->body);
  EXPECT_EQ(j["version"], "4.4.6");
  EXPECT_EQ(j["os"], "linux");
  EXPECT_TRUE(j["arch"].is_string() && !j["arch"].get<std::string>().empty());
  EXPECT_EQ(j["port"], host->port());
  // fs::equivalent compares the folders as files on disk, so the reply may spell the same folder
  // differently.
  EXPECT_TRUE(fs::equivalent(j["dir"].get<std::string>(), host->dir()));
  EXPECT_TRUE(fs::equivalent(j["content"].get<std::string>(), content()));
  EXPECT_TRUE(fs::equivalent(j["projects"].get<std::string>(), projects()));
  EXPECT_TRUE(j["browser"].is_string());
}

// Only the last part of a name survives, whether split by '\\' or '/'. Refused kinds get 415, bad
// names 400, other methods 405 and a foreign Origin 403, and none of them leave a file.
TEST_F(Store, UploadNamesKindsAndListing) {
  struct Case {
    std::string method, name;
    httplib::Headers headers;
    int status;
    std::string reply, savedAs;
  } cases[] = {
      {"POST", "Clip.MP4", {}, 200, "ok", "Clip.MP4"},
      {"POST", "C:\\Users\\ann\\Pictures\\front door.JPG", {}, 200, "ok", "front door.JPG"},
      {"POST", "folder/house.png", {}, 200, "ok", "house.png"},
      {"POST", "old.ogv", {}, 415, "that file type is not accepted (images, video and audio only)\n", ""},
      {"POST", "notes.txt", {}, 415, "that file type is not accepted (images, video and audio only)\n", ""},
      {"POST", "..", {}, 400, "bad name\n", ""},
      {"POST", ".hidden.png", {}, 400, "bad name\n", ""},
      {"POST", "", {}, 400, "bad name\n", ""},
      {"PUT", "clip.webm", {}, 405, "POST only\n", ""},
      {"POST", "evil.png", {{"Origin", "http://evil.example"}}, 403, "Cross-site request refused\n", ""},
  };
  for (auto& k : cases) {
    // Encoded, so spaces, backslashes and slashes reach the server as query text.
    std::string target = "/api/media/upload?name=" + httplib::detail::encode_query_param(k.name);
    std::string body = "bytes of " + k.name;
    auto r = k.method == "POST" ? c->Post(target, k.headers, body, "application/octet-stream")
                                : c->Put(target, k.headers, body, "application/octet-stream");
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    EXPECT_EQ(r->body, k.reply) << k.name;
    if (!k.savedAs.empty()) {
      EXPECT_EQ(get(content(k.savedAs)), body) << k.name;
      // The log line gives the saved name and its byte count, for example 17 bytes for "bytes of
      // Clip.MP4".
      EXPECT_NE(host->log().find("Imported media " + k.savedAs + " (" + std::to_string(body.size()) + " bytes)"),
                std::string::npos);
    }
  }
  // A GET to the upload path is refused like the PUT.
  EXPECT_EQ(c->Get("/api/media/upload")->status, 405);
  // Placed by hand: listed although not accepted as an upload.
  put(content("by hand.ogv"), "ogv!");
  put(content("readme.txt"), "not media");

  auto list = c->Get("/api/media");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
  Json want = Json::array();
  auto item = [](const std::string& n, const char* kind, size_t size) { return Json{{"name", n}, {"kind", kind}, {"size", size}}; };
  want.push_back(item("Clip.MP4", "video", std::string("bytes of Clip.MP4").size()));
  want.push_back(item("by hand.ogv", "video", 4));
  want.push_back(item("front door.JPG", "image", std::string("bytes of C:\\Users\\ann\\Pictures\\front door.JPG").size()));
  want.push_back(item("house.png", "image", std::string("bytes of folder/house.png").size()));
  EXPECT_EQ(Json::parse(list->body), want);
  // The folder holds exactly the accepted uploads and the two hand-placed files. readme.txt is
  // present on disk but absent from the listing above.
  EXPECT_EQ(entries(content()), (std::vector<std::string>{"Clip.MP4", "by hand.ogv", "front door.JPG", "house.png", "readme.txt"}));
}

// 300,000 bytes with NULs that are not JSON must come back unchanged, and the log reports that
// exact size.
TEST_F(Store, ProjectsRoundTripByteForByte) {
  std::string doc = oddBytes(300000);
  auto saved = c->Post("/api/project?name=house", doc, "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "ok");
  EXPECT_NE(host->log().find("Saved project house (300000 bytes)"), std::string::npos);

  auto loaded = c->Get("/api/project?name=house");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 200);
  EXPECT_EQ(loaded->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(loaded->body, doc);

  // A second save replaces the first completely, also when it is shorter.
  ASSERT_TRUE(c->Post("/api/project?name=house", "{}", "application/json"));
  EXPECT_EQ(c->Get("/api/project?name=house")->body, "{}");
  // Only house.json remains, so neither save left a temporary file beside it.
  EXPECT_EQ(entries(projects()), std::vector<std::string>{"house.json"});
}

// Project names keep only their last part: "a folder/house" saves as house.json and
// "..\\..\\escape" as escape.json. A Sec-Fetch-Site of cross-site is refused like a foreign
// Origin.
TEST_F(Store, ProjectNamesAndGuards) {
  struct Case {
    std::string method, name;
    httplib::Headers headers;
    int status;
    std::string reply, file;
  } cases[] = {
      {"POST", "..", {}, 400, "bad name\n", ""},
      {"GET", "..", {}, 400, "bad name\n", ""},
      {"POST", ".json", {}, 400, "bad name\n", ""},
      {"POST", "", {}, 400, "bad name\n", ""},
      {"POST", "a folder/house", {}, 200, "ok", "house.json"},
      {"POST", "..\\..\\escape", {}, 200, "ok", "escape.json"},
      {"POST", "_autosave", {}, 200, "ok", "_autosave.json"},
      {"POST", "_prefs", {}, 200, "ok", "_prefs.json"},
      {"POST", "_shows", {}, 200, "ok", "_shows.json"},
      {"POST", "Zed", {}, 200, "ok", "Zed.json"},
      {"POST", "evil", {{"Origin", "http://evil.example"}}, 403, "Cross-site request refused\n", ""},
      {"POST", "evil", {{"Sec-Fetch-Site", "cross-site"}}, 403, "Cross-site request refused\n", ""},
      {"GET", "missing", {}, 404, "not found\n", ""},
  };
  for (auto& k : cases) {
    std::string target = "/api/project?name=" + httplib::detail::encode_query_param(k.name);
    // The body embeds the name as sent, so the read below can tell which save produced house.json.
    auto r = k.method == "POST" ? c->Post(target, k.headers, "{\"n\":\"" + k.name + "\"}", "application/json")
                                : c->Get(target, k.headers);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.name;
    EXPECT_EQ(r->body, k.reply) << k.method << " " << k.name;
    if (!k.file.empty()) {
      EXPECT_TRUE(fs::exists(projects(k.file))) << k.name;
    }
  }
  // The backslash name did not reach the app folder above projects.
  EXPECT_FALSE(fs::exists(host->dir() + "/escape.json"));
  // Reading needs no guard: the pages load projects with plain requests.
  auto read = c->Get("/api/project?name=house", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  // house.json holds the body of the "a folder/house" save, read back despite the cross-site
  // header.
  EXPECT_EQ(read->body, "{\"n\":\"a folder/house\"}");

  auto list = c->Get("/api/projects");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
  // The list holds the stems of the saved files, including '_' names, in byte order.
  EXPECT_EQ(Json::parse(list->body), Json::parse(R"(["Zed","_autosave","_prefs","_shows","escape","house"])"));
}

// The room kit saves with keep=1: a second kit in the same minute gets NAME-2, a third NAME-3, and the
// earlier files stay byte for byte; without keep=1 the same name is replaced as before.
TEST_F(Store, ExportKeepNeverReplaces) {
  struct Case {
    std::string name, query, answered, body;
  } cases[] = {
      {"room-clean-20261031-2105.jpg", "&keep=1", "room-clean-20261031-2105.jpg", "first"},
      {"room-clean-20261031-2105.jpg", "&keep=1", "room-clean-20261031-2105-2.jpg", "second"},
      {"room-clean-20261031-2105.jpg", "&keep=1", "room-clean-20261031-2105-3.jpg", "third"},
      {"room-clean-20261031-2105.jpg", "&keep=0", "room-clean-20261031-2105.jpg", "replaced"},
      {"a.b.txt", "&keep=1", "a.b.txt", "x"},
      {"a.b.txt", "&keep=1", "a.b-2.txt", "y"},
  };
  for (auto& k : cases) {
    // Sent without encoding, since these names contain no characters that need it.
    auto r = c->Post("/api/export/save?name=" + k.name + k.query, k.body, "application/octet-stream");
    ASSERT_TRUE(r) << k.answered;
    ASSERT_EQ(r->status, 200) << r->body;
    auto j = Json::parse(r->body);
    EXPECT_EQ(j["name"], k.answered);
    EXPECT_TRUE(fs::equivalent(std::string(j["file"]), host->path("exports/" + k.answered)));
    EXPECT_EQ(get(host->path("exports/" + k.answered)), k.body);
  }
  // keep=0 replaced the plain name, while -2 and -3 kept their bodies. The suffix goes before the
  // last extension, so a.b.txt became a.b-2.txt.
  EXPECT_EQ(get(host->path("exports/room-clean-20261031-2105.jpg")), "replaced");
  EXPECT_EQ(get(host->path("exports/room-clean-20261031-2105-2.jpg")), "second");
  EXPECT_EQ(get(host->path("exports/room-clean-20261031-2105-3.jpg")), "third");
  EXPECT_EQ(get(host->path("exports/a.b.txt")), "x");
}

// kit.zip and photo.jpeg are refused, while NOTES.TXT, kit.png and shot.jpg are saved, so
// extensions are checked without case against a fixed set.
TEST_F(Store, ExportNamesAndReply) {
  struct Case {
    std::string method, name;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", "kit.zip", 400, "bad file name\n"},
      {"POST", "photo.jpeg", 400, "bad file name\n"},
      {"POST", "..", 400, "bad file name\n"},
      {"POST", ".txt", 400, "bad file name\n"},
      {"POST", "txt", 400, "bad file name\n"},
      {"GET", "notes.txt", 405, "POST only\n"},
  };
  for (auto& k : cases) {
    std::string target = "/api/export/save?name=" + httplib::detail::encode_query_param(k.name);
    auto r = k.method == "POST" ? c->Post(target, "x", "text/plain") : c->Get(target);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    EXPECT_EQ(r->body, k.reply) << k.name;
  }
  EXPECT_FALSE(fs::exists(host->path("exports/kit.zip")));
  auto refused = c->Post("/api/export/save?name=a.png", {{"Origin", "https://127.0.0.1"}}, "x", "image/png");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "Cross-site request refused\n");

  for (std::string name : {"NOTES.TXT", "room/kit.png", "shot.jpg"}) {
    std::string body = oddBytes(5000) + name;
    auto r = c->Post("/api/export/save?name=" + httplib::detail::encode_query_param(name), body, "application/octet-stream");
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 200) << name;
    // room/kit.png is saved as kit.png, so the reply's file is compared with the bare name.
    std::string bare = fs::path(name).filename().string();
    auto j = Json::parse(r->body);
    EXPECT_EQ(j["ok"], true);
    std::string file = j["file"];
    EXPECT_TRUE(fs::equivalent(file, host->path("exports/" + bare))) << file;
    EXPECT_EQ(get(file), body);
    // The log names the full saved path and its size, 5000 plus the name's length.
    EXPECT_NE(host->log().find("Exported " + file + " (" + std::to_string(body.size()) + " bytes)"), std::string::npos);
  }
}

// Names are percent-decoded, spaces and UTF-8 alike. Replies carry a type from the extension and
// Accept-Ranges: bytes.
TEST_F(Store, MediaServedWithRangesAndDecodedNames) {
  std::string video = oddBytes(200000);
  put(content("my clip.mp4"), video);
  put(content("Ä.png"), "png!");

  auto whole = c->Get("/media/my%20clip.mp4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole->body, video);

  // For the 200,000-byte file, bytes=-10 is a suffix covering 199990 to 199999, an end past the
  // file is cut to 199999, and a start at the size gets 416. Overlapping or touching ranges such
  // as 0-99,50-149,150-199 come back as one 206 for 0-199.
  struct Case {
    const char* range;
    int status;
    uint64_t first, last;
  } cases[] = {
      {"bytes=100-199", 206, 100, 199},
      {"bytes=-10", 206, 199990, 199999},
      {"bytes=199000-", 206, 199000, 199999},
      {"bytes=150000-999999", 206, 150000, 199999},
      {"bytes=200000-", 416, 0, 0},
      // Overlapping and touching ranges are served once, merged.
      {"bytes=0-,0-,0-", 206, 0, 199999},
      {"bytes=0-99,50-149,150-199", 206, 0, 199},
      {"bytes=-10,199995-", 206, 199990, 199999},
  };
  for (auto& k : cases) {
    auto r = c->Get("/media/my%20clip.mp4", {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, k.status) << k.range;
    if (k.status == 206) {
      EXPECT_EQ(r->body, video.substr(k.first, k.last - k.first + 1)) << k.range;
      EXPECT_EQ(r->get_header_value("Content-Range"),
                "bytes " + std::to_string(k.first) + "-" + std::to_string(k.last) + "/200000") << k.range;
    }
  }
  // Past a handful of ranges the whole file is the cheaper answer: an 8 KB header could otherwise ask for
  // the same bytes thousands of times.
  std::string many = "bytes=0-0";
  // Forty two-byte ranges: 0-0, then 1000-1001 and so on up to 39000-39001.
  for (int i = 1; i < 40; ++i) many.append(",").append(std::to_string(i * 1000)).append("-").append(std::to_string(i * 1000 + 1));
  auto whole40 = c->Get("/media/my%20clip.mp4", {{"Range", many}});
  ASSERT_TRUE(whole40);
  EXPECT_EQ(whole40->status, 200);
  EXPECT_EQ(whole40->body, video);
  // Two ranges that neither overlap nor touch get a multipart answer.
  auto twoApart = c->Get("/media/my%20clip.mp4", {{"Range", "bytes=0-1,100-101"}});
  ASSERT_TRUE(twoApart);
  EXPECT_EQ(twoApart->status, 206);
  EXPECT_NE(twoApart->get_header_value("Content-Type").find("multipart/byteranges"), std::string::npos);

  // aac is refused as an upload, yet a hand-placed file is still served with its type.
  put(content("song.aac"), "aac!");
  auto aac = c->Get("/media/song.aac");
  ASSERT_TRUE(aac);
  EXPECT_EQ(aac->get_header_value("Content-Type"), "audio/aac");

  auto utf8 = c->Get("/media/%C3%84.png");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->body, "png!");
  EXPECT_EQ(utf8->get_header_value("Content-Type"), "image/png");
  auto missing = c->Get("/media/nothing.mp4");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  fs::create_directories(content("folder"));
  // A folder and the bare /media/ path are not files, so both get 404.
  EXPECT_EQ(c->Get("/media/folder")->status, 404);
  EXPECT_EQ(c->Get("/media/")->status, 404);
}

// Requests are written raw, so encoded dots, backslashes and NULs reach the server as sent.
TEST_F(Store, MediaNeverLeavesTheContentFolder) {
  const std::string secret = "top secret settings";
  put(host->path("secret.txt"), secret);
  put(content("sub/inner.png"), secret);
  put(content(".hidden.png"), secret);
  // Links that lead out of the folder, to a file and to a folder.
  fs::create_symlink(host->path("secret.txt"), content("link.png"));
  fs::create_symlink(host->dir(), content("up.png"));
  // Dot segments, literal or encoded, get a 301 to a cleaned path outside /media/. Backslashes, an
  // encoded slash, a sub-folder and a NUL get 400, and hidden names and links leading out get 404.
  struct Case {
    const char* target;
    int status;  // 301: redirected to the cleaned path, which is outside /media/
  } cases[] = {
      {"/media/..%2fsecret.txt", 301},
      {"/media/%2e%2e/secret.txt", 301},
      {"/media/%2e%2e%2fsecret.txt", 301},
      {"/media/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", 301},
      {"/media/sub/../../secret.txt", 301},
      {"/media/..%5csecret.txt", 400},
      {"/media/..\\secret.txt", 400},
      {"/media/%5c..%5c..%5csecret.txt", 400},
      {"/media/sub%2finner.png", 400},
      {"/media/sub/inner.png", 400},
      {"/media/%00secret.txt", 400},
      {"/media/.hidden.png", 404},
      {"/media/%2ehidden.png", 404},
      {"/media/..", 301},
      {"/media/link.png", 404},
      {"/media/up.png", 404},
  };
  for (auto& k : cases) {
    std::string reply = raw(request("GET", k.target, "Connection: close\r\n"));
    EXPECT_EQ(statusOf(reply), k.status) << k.target << "\n" << reply;
    // The secret appears in no reply, whatever the status.
    EXPECT_EQ(reply.find(secret), std::string::npos) << k.target;
    if (k.status == 301) {
      auto loc = reply.find("Location: ");
      ASSERT_NE(loc, std::string::npos) << k.target;
      // The value runs from after "Location: " (10 characters) to the end of that header line.
      std::string where = reply.substr(loc + 10, reply.find("\r\n", loc) - loc - 10);
      EXPECT_NE(where.rfind("/media/", 0), 0u) << k.target << " -> " << where;
      // Following the redirect must not reveal the secret either.
      std::string followed = raw(request("GET", where, "Connection: close\r\n"));
      EXPECT_EQ(followed.find(secret), std::string::npos) << where;
    }
  }
}

// Each target first gets a known good copy. Then a body is announced but never completed, and that
// copy must survive byte for byte.
TEST_F(Store, ClientGoingAwayMidSaveKeepsTheSavedCopy) {
  const std::string saved = oddBytes(50000);
  ASSERT_EQ(c->Post("/api/project?name=_autosave", saved, "application/json")->body, "ok");
  put(content("clip.mp4"), saved);
  put(host->path("exports/kit.txt"), saved);

  struct Case {
    const char* target;
    std::string file;
    const char* logged;
  } cases[] = {
      {"/api/project?name=_autosave", projects("_autosave.json"), "WARN Project _autosave not saved"},
      {"/api/media/upload?name=clip.mp4", content("clip.mp4"), "WARN Media clip.mp4 not imported"},
      {"/api/export/save?name=kit.txt", host->path("exports/kit.txt"), "WARN Export kit.txt not saved"},
  };
  for (auto& k : cases) {
    // Announces 200,000 bytes, sends a fifth of them and closes the connection for good.
    {
      // The connection closes as rc leaves this block.
      RawClient rc(host->port());
      ASSERT_TRUE(rc.ok());
      rc.send(request("POST", k.target, "Content-Type: application/json\r\nContent-Length: 200000\r\n") + std::string(40000, 'N'));
    }
    // The file is compared only after the warning shows the server has given up on the body.
    EXPECT_TRUE(waitForLog(k.logged)) << host->log();
    EXPECT_EQ(get(k.file), saved) << k.target;
  }
  // A client that stalls part-way and waits: the read gives up, and the answer is an error, never "ok".
  RawClient rc(host->port());
  ASSERT_TRUE(rc.ok());
  rc.send(request("POST", "/api/project?name=_autosave", "Content-Length: 200000\r\n") + std::string(40000, 'N'));
  // Up to 30 seconds are allowed for the server's read to give up.
  std::string reply = rc.readReply(30000ms);
  EXPECT_EQ(statusOf(reply), 400) << reply;
  EXPECT_EQ(bodyOf(reply), "The project did not arrive completely, so nothing was saved and any earlier copy is unchanged.\n");
  // The server closes the connection after answering, since the rest of the body will never be
  // read.
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_EQ(c->Get("/api/project?name=_autosave")->body, saved);
  // No temporary files are left behind either.
  EXPECT_EQ(entries(projects()), std::vector<std::string>{"_autosave.json"});
  EXPECT_EQ(entries(content()), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(entries(host->path("exports")), std::vector<std::string>{"kit.txt"});
}

// Each Content-Length exceeds its limit by one byte and only a few bytes follow, so a 413 can only
// come from the announced length.
TEST_F(Store, RealLimitsRefuseAnnouncedOversizeBeforeReading) {
  struct Case {
    std::string target;
    uint64_t announced;
    const char* sentence;
  } cases[] = {
      {"/api/project?name=big", kProjectLimit + 1, "The project is larger than the limit of 256 MiB; nothing was saved.\n"},
      {"/api/media/upload?name=big.mp4", kUploadLimit + 1, "The upload is larger than the limit of 2 GiB; nothing was saved.\n"},
      {"/api/export/save?name=big.png", kExportLimit + 1, "The export is larger than the limit of 40 MiB; nothing was saved.\n"},
  };
  for (auto& k : cases) {
    RawClient rc(host->port());
    ASSERT_TRUE(rc.ok());
    rc.send(request("POST", k.target, "Content-Length: " + std::to_string(k.announced) + "\r\n") + "only a little");
    std::string reply = rc.readReply();
    EXPECT_EQ(statusOf(reply), 413) << k.target << "\n" << reply;
    EXPECT_EQ(bodyOf(reply), k.sentence);
  }
  // No folder gained a file, not even a temporary.
  EXPECT_TRUE(entries(projects()).empty());
  EXPECT_TRUE(entries(content()).empty());
  EXPECT_FALSE(fs::exists(host->path("exports/big.png")));
}

TEST_F(Store, OverTheLimitIsRefusedNotCut) {
  // The host restarts with a 1000-byte limit, so small bodies cross it.
  startHost({"GLIMMERKIN_TEST_BODY_LIMIT=1000"});
  ASSERT_EQ(c->Post("/api/project?name=house", "old", "application/json")->body, "ok");
  // The body is streamed with no length, 700 bytes per call. A total of 5000 is seven calls of 700
  // and one of 100, so the limit is found only while reading.
  auto chunked = [&](const std::string& target, size_t total) {
    return c->Post(
        target,
        [total, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          size_t n = std::min<size_t>(700, total - sent);
          sink.write(std::string(n, 'c').data(), n);
          sent += n;
          if (sent == total) sink.done();
          return true;
        },
        "application/octet-stream");
  };
  // 1000 bytes fits exactly and is saved, while 1001 is refused whether announced or streamed.
  struct Case {
    std::string target, file;
    size_t size;
    bool chunk;
    int status;
  } cases[] = {
      {"/api/project?name=house", projects("house.json"), 1000, false, 200},
      {"/api/project?name=house", projects("house.json"), 1001, false, 413},
      {"/api/project?name=house", projects("house.json"), 5000, true, 413},
      {"/api/media/upload?name=a.webm", content("a.webm"), 1001, false, 413},
      {"/api/media/upload?name=a.webm", content("a.webm"), 4000, true, 413},
      {"/api/export/save?name=a.txt", host->path("exports/a.txt"), 1001, false, 413},
      {"/api/export/save?name=a.txt", host->path("exports/a.txt"), 3000, true, 413},
  };
  for (auto& k : cases) {
    // For a file that does not exist yet, this is empty, and it must stay so.
    std::string before = get(k.file);
    auto r = k.chunk ? chunked(k.target, k.size) : c->Post(k.target, std::string(k.size, 'x'), "application/octet-stream");
    ASSERT_TRUE(r) << k.target << " " << k.size;
    EXPECT_EQ(r->status, k.status) << k.target << " " << k.size;
    if (k.status == 413) {
      EXPECT_NE(r->body.find("larger than the limit of 1000 bytes; nothing was saved."), std::string::npos) << r->body;
      // The refused save left the earlier file exactly as it was.
      EXPECT_EQ(get(k.file), before) << k.target;
    } else {
      EXPECT_EQ(get(k.file), std::string(k.size, 'x'));
    }
  }
  // Far past the limit the body is still read to its end, so the client gets the answer.
  auto huge = chunked("/api/project?name=huge", 3 << 20);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  // huge was never saved, so the list still holds only house.
  EXPECT_EQ(c->Get("/api/projects")->body, "[\"house\"]\n");
  EXPECT_EQ(entries(projects()), std::vector<std::string>{"house.json"});
  EXPECT_EQ(entries(content()), std::vector<std::string>{});
  EXPECT_EQ(c->Get("/api/project?name=house")->body, std::string(1000, 'x'));
}

TEST_F(Store, WriteFailuresAreAnsweredWithTheReason) {
  ASSERT_EQ(c->Post("/api/project?name=house", "{}", "application/json")->body, "ok");
  // A file where a folder should be: no write can succeed, whoever runs the program.
  fs::remove_all(projects());
  put(projects(), "in the way");
  // A file named exports blocks the export folder the same way.
  put(host->path("exports"), "in the way");
  struct Case {
    std::string target;
    const char* reason;
  } cases[] = {
      {"/api/project?name=house", "Not a directory"},
      {"/api/export/save?name=a.txt", "exports"},
  };
  // For exports, only the folder name is required in the reason.
  for (auto& k : cases) {
    auto r = c->Post(k.target, "data", "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << k.target;
    EXPECT_NE(r->body.find(k.reason), std::string::npos) << r->body;
    EXPECT_NE(r->body, "ok");
  }
  // The failed save did not touch the blocking file.
  EXPECT_EQ(get(projects()), "in the way");
}

TEST_F(Store, FullDiskKeepsTheEarlierFile) {
  // A small memory file system over the content folder stands for a full disk.
  std::string mount = "mount -t tmpfs -o size=64k glimmerkin-full " + content() + " 2>/dev/null";
  // The test is skipped, not failed, where the mount is not allowed.
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  // Unmounts when the test ends, also after an assertion ends it early.
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)std::system(("umount " + dir).c_str()); }
  } unmount{content()};
  ASSERT_EQ(c->Post("/api/media/upload?name=clip.mp4", "first", "video/mp4")->body, "ok");
  // 200,000 bytes cannot fit in 64 KiB, so the second save fails while "first" stays.
  auto r = c->Post("/api/media/upload?name=clip.mp4", std::string(200000, 'v'), "video/mp4");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("No space left on device"), std::string::npos) << r->body;
  EXPECT_EQ(get(content("clip.mp4")), "first");
  // The failed write left no temporary file in the full folder.
  EXPECT_EQ(entries(content()), std::vector<std::string>{"clip.mp4"});
}

// A script named xdg-open is placed first on PATH, so the host runs it and it records what it was
// given.
TEST_F(Store, OpenFolderStartsTheOpenerWithTheFolder) {
  std::string bin = makeTempDir("glimmerkin-bin-");
  struct RemoveAll {
    std::string dir;
    ~RemoveAll() { fs::remove_all(dir); }
  } cleanup{bin};
  // The script writes the argument count and each argument, each followed by '|', so one folder
  // gives "1|FOLDER|".
  std::string calls = bin + "/calls.txt";
  // The call appears at once and whole (written aside, then renamed), so a check never sees half of it.
  put(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + calls + ".part && mv " + calls + ".part " + calls + "\n");
  // owner_all includes execute, so the script can run.
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  // The host restarts with the script's folder first on PATH.
  startHost({"PATH=" + bin + ":/usr/bin:/bin"});
  // An empty or unknown which opens the content folder.
  struct Case {
    const char* which;
    std::string folder;
  } cases[] = {
      {"projects", projects()},     {"app", host->dir()},     {"exports", host->path("exports")},
      {"content", content()},       {"", content()},          {"anything", content()},
  };
  for (auto& k : cases) {
    fs::remove(calls);
    auto r = c->Post(std::string("/api/open-folder?which=") + k.which, "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    auto until = std::chrono::steady_clock::now() + 5s;
    while (get(calls).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    std::string line = get(calls);
    // A leading "1|" means exactly one argument was passed.
    ASSERT_EQ(line.rfind("1|", 0), 0u) << k.which << ": " << line;
    // The argument runs from after "1|" up to the next '|'.
    std::string arg = line.substr(2, line.find('|', 2) - 2);
    EXPECT_TRUE(fs::equivalent(arg, k.folder)) << k.which << ": " << arg;
  }
  fs::remove(calls);
  auto refused = c->Post("/api/open-folder?which=app", {{"Origin", "http://evil.example"}}, "", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "Cross-site request refused\n");
  // Opening a folder is an action: a GET (a link, an image on some page) never opens one.
  auto read = c->Get("/api/open-folder?which=app");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 405);
  EXPECT_EQ(read->body, "POST only\n");
  // Waits so that any opener started by the two refused calls would have had time to write
  // calls.txt.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(calls));
}
