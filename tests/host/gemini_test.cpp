// The Gemini bridge's parts on their own: model names and ranking, addresses, request bodies, reading answers,
// returned pictures, and sealing the key for this user and machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "gemini/client.h"
#include "gemini/pictures.h"
#include "gemini/seal.h"
#include "gemini_standin.h"
#include "host_process.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The name doubles as the display name. Names containing "tts" get only countTokens, so they lack
// generateContent.
std::vector<GModel> listing(const std::vector<std::string>& names) {
  std::vector<GModel> out;
  for (const auto& n : names)
    out.push_back({n, n, n.find("tts") != std::string::npos ? std::vector<std::string>{"countTokens"} : std::vector<std::string>{"generateContent"}});
  return out;
}

// Returns the permission bits, such as 0600, or -1 when stat fails.
int modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace

TEST(GeminiModels, RankingAndImageModels) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> text;
    std::vector<std::string> image;
  };
  // Each case gives a listing, the expected text candidates in rank order, and the expected image
  // models. In the first case the tts model appears in neither list, and the image model appears
  // only among the image models.
  const Case cases[] = {
      {{"gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-2.0-flash", "gemma-3-27b-it", "gemini-2.5-pro",
        "gemini-2.5-flash-image", "gemini-2.5-flash-preview-tts"},
       {"gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-2.0-flash", "gemma-3-27b-it", "gemini-2.5-pro"},
       {"gemini-2.5-flash-image"}},
      // Names that are not plain text models, imagen among the image makers, other families.
      {{"text-embedding-004", "gemini-live-2.5", "imagen-4.0", "gemini-2.0-flash-thinking-exp", "learnlm-2.0",
        "veo-3", "claude-x", "GEMINI-1.5-FLASH-LITE", "gemini-3-image-preview"},
       {"GEMINI-1.5-FLASH-LITE"},
       {"gemini-3-image-preview"}},
      // Within a rank, names in descending byte order; a listed name that is not a plain model name is dropped.
      {{"gemini-1.0-pro", "gemini-9-pro", "gemma-2", "gemma-3", "gemini/../flash", "gemini flash", "gemini-flash-image?x"},
       {"gemma-3", "gemma-2", "gemini-9-pro", "gemini-1.0-pro"},
       {}},
  };
  // The same listing feeds both functions, so one name can be judged as text, as image, or as
  // neither.
  for (const auto& c : cases) {
    EXPECT_EQ(textCandidates(listing(c.listed)), c.text);
    EXPECT_EQ(imageModels(listing(c.listed)), c.image);
  }
  // Without generateContent a model is never offered.
  EXPECT_TRUE(textCandidates({{"gemini-2.5-flash", "", {"embedContent"}}}).empty());
}

TEST(GeminiModels, NamesFromPagesAndEncoding) {
  // The accepted cases use only letters, digits, '.', '_' and '-' with lengths from 3 to 80. The
  // refused cases are too short or too long, or contain '/', '?', '#', a space, '%', ':', a
  // newline or a non-ASCII byte.
  const std::pair<std::string, bool> names[] = {
      {"gemini-2.5-flash", true},      {"gemma-3-27b-it", true},   {"a.b_c-D9", true},      {"abc", true},
      {std::string(80, 'a'), true},    {std::string(81, 'a'), false}, {"ab", false},        {"", false},
      {"../../files", false},          {"..", false},              {"gemini/flash", false}, {"flash?alt=sse", false},
      {"flash#x", false},              {"gemini flash", false},    {"gemini%2fx", false},   {"gemini:generate", false},
      {"gemini\n2", false},            {"gémini", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(validModelName(name), ok) << name;
  // Everything except letters, digits and ~._- is percent-encoded with uppercase hex, so '/'
  // becomes %2F and a space becomes %20.
  EXPECT_EQ(urlPart("a/b?c#d e&f=g~._-"), "a%2Fb%3Fc%23d%20e%26f%3Dg~._-");
}

TEST(GeminiModels, TestAddressOnlyOnLoopback) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1beta/"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1/v1beta/"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535/v1beta/"},
      {"http://127.0.0.1:65536", ""},
      {"http://127.0.0.1:0", ""},
      {"http://127.0.0.1:080", ""},
      {"http://127.0.0.1:8080/", ""},
      {"http://127.0.0.1:8080/v1beta/", ""},
      {"http://127.0.0.1:80@example.com", ""},
      {"http://127.0.0.1.example.com:80", ""},
      {"https://127.0.0.1:8080", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.2:8080", ""},
      {"http://127.0.0.1", ""},
      {"HTTP://127.0.0.1:8080", ""},
  };
  for (const auto& [value, base] : cases) {
    std::string why;
    auto got = loopbackBase(value, &why);
    EXPECT_EQ(got.value_or(""), base) << value;
    // Every refusal must give a reason in why.
    if (!got) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(GeminiBodies, ThreeRequestShapes) {
  // Plain generation carries a system instruction, asks for a JSON response and uses temperature
  // 1.
  EXPECT_EQ(generateBody("sys", "usr"),
            Json::parse(R"({"systemInstruction":{"parts":[{"text":"sys"}]},"contents":[{"role":"user","parts":[{"text":"usr"}]}],
                         "generationConfig":{"responseMimeType":"application/json","temperature":1}})"));
  // Vision places the image part, typed image/jpeg, before the text, with temperature 0.1 and
  // 16384 output tokens.
  EXPECT_EQ(visionBody("sys", "usr", "QUJD"),
            Json::parse(R"({"systemInstruction":{"parts":[{"text":"sys"}]},
                         "contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/jpeg","data":"QUJD"}},{"text":"usr"}]}],
                         "generationConfig":{"responseMimeType":"application/json","temperature":0.1,"maxOutputTokens":16384}})"));
  std::string d100(100, 'A'), d99(99, 'A');
  // Only the first three are looked at; WebP and short data are skipped silently.
  Json body = imageBody("a cat", {{"image/png", d100}, {"image/webp", d100}, {"image/jpeg", d99}, {"image/jpeg", d100}});
  // Of the four inputs, only the first three are examined. The WebP one and the 99-character one
  // drop out, so the PNG is the only inlineData.
  EXPECT_EQ(body, Json::parse(R"({"contents":[{"parts":[{"text":"a cat"},{"inlineData":{"mimeType":"image/png","data":")" + d100 +
                                R"("}}]}],"generationConfig":{"responseModalities":["TEXT","IMAGE"]}})"));
  // Two accepted images give three parts: the text plus both pictures. Image bodies carry neither
  // a system instruction nor a role.
  body = imageBody("two", {{"image/jpeg", d100}, {"image/png", d100}});
  EXPECT_EQ(body["contents"][0]["parts"].size(), 3u);
  EXPECT_FALSE(body.contains("systemInstruction"));
  EXPECT_FALSE(body["contents"][0].contains("role"));
}

TEST(GeminiAnswers, TextFinishAndErrorTexts) {
  // Parts are concatenated, and a MAX_TOKENS finish still returns the text.
  EXPECT_EQ(extractText(standin::textAnswer({"{\"a\":", "1}"}, "MAX_TOKENS")), "{\"a\":1}");
  EXPECT_EQ(finishReason(standin::textAnswer({"x"}, "MAX_TOKENS")), "MAX_TOKENS");
  EXPECT_EQ(extractText(Json::parse(R"({"candidates":[]})")), "");
  EXPECT_EQ(extractText(Json::parse(R"({"candidates":[{"finishReason":"SAFETY"}]})")), "");
  // Only the first candidate is read, and parts without text are skipped, so the result is "b" and
  // not "bc".
  EXPECT_EQ(extractText(Json::parse(R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"b"}]}},{"content":{"parts":[{"text":"c"}]}}]})")), "b");
  // A top-level array has no candidates, so the result is "".
  EXPECT_EQ(extractText(Json::parse(R"([1,2])")), "");

  EXPECT_EQ(gErrMsg(R"({"error":{"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"), "Quota exceeded.");
  // A JSON error message is cut to 300 bytes, and a body that is not JSON is cut to 200.
  EXPECT_EQ(gErrMsg(Json{{"error", {{"message", std::string(400, 'm')}}}}.dump()).size(), 300u);
  EXPECT_EQ(gErrMsg(std::string(500, '<')).size(), 200u);
  // An empty message falls back to the raw body.
  EXPECT_EQ(gErrMsg(R"({"error":{"message":""}})"), R"({"error":{"message":""}})");
  // Cut on a character boundary: no half of a two-byte character at the end.
  EXPECT_EQ(gErrMsg(std::string(199, 'a') + "\xC3\xA9" + "zz").size(), 199u);

  // Every occurrence of the key is replaced, including one followed by a full stop.
  EXPECT_EQ(maskKey("bad key AIzaSECRET1234 and AIzaSECRET1234.", "AIzaSECRET1234"), "bad key [key hidden] and [key hidden].");
  EXPECT_EQ(maskKey("nothing here", "AIzaSECRET1234"), "nothing here");
}

TEST(GeminiPictures, TypesCheckedAgainstTheirBytes) {
  std::string png = standin::png(), jpg = standin::jpeg(), webp = standin::webp();
  struct Case {
    std::string mime;
    std::string bytes;
    std::string ext;  // empty: refused
  };
  // The signature (8), length (4), type (4) and IHDR data (13) put the IHDR CRC at bytes 29 to 32.
  // Flipping a bit at 30 therefore makes the stored checksum disagree.
  std::string badCrc = png;
  badCrc[30] ^= 1;
  // The stated type must match the bytes. Cutting 12 bytes removes the empty IEND chunk, cutting 2
  // from the JPEG removes its end marker, and one byte fewer in the WebP breaks the RIFF size. GIF
  // and an empty type are refused outright.
  const Case cases[] = {
      {"image/png", png, ".png"},
      {"image/jpeg", jpg, ".jpg"},
      {"image/webp", webp, ".webp"},
      {"image/png", jpg, ""},                         // stated PNG, JPEG bytes
      {"image/jpeg", png, ""},
      {"image/webp", png, ""},
      {"image/png", png.substr(0, png.size() - 12), ""},  // no IEND
      {"image/png", badCrc, ""},
      {"image/jpeg", jpg.substr(0, jpg.size() - 2), ""},  // no end of image
      {"image/webp", webp.substr(0, webp.size() - 1), ""},  // RIFF size does not match
      {"image/png", std::string(300, 'x'), ""},
      {"image/gif", "GIF89a", ""},
      {"", png, ""},
  };
  for (const auto& c : cases) {
    auto ext = pictureExtension(c.mime, c.bytes);
    EXPECT_EQ(ext ? *ext : "", c.ext) << c.mime << " " << c.bytes.size();
    // Every refusal must say that nothing was saved.
    if (!ext) {
      EXPECT_NE(ext.error().find("nothing was saved"), std::string::npos);
    }
  }
}

TEST(GeminiPictures, FirstDecodablePartAndNamesThatNeverCollide) {
  // The undecodable PNG part comes before the JPEG in pictureAnswer. Getting the JPEG back shows
  // that the first part that decodes is used.
  auto pic = findPicture(standin::pictureAnswer("image/jpeg", standin::b64(standin::jpeg())));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->mime, "image/jpeg");
  EXPECT_EQ(pic->bytes, standin::jpeg());
  // An answer whose only picture part fails to decode yields no picture.
  EXPECT_FALSE(findPicture(Json::parse(R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":"@@@"}}]}}]})")));

  std::string dir = makeTempDir();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // A fixed time keeps the names predictable; later collisions get -2 and then -3 before the
    // extension.
    auto n = savePicture(dir, "picture " + std::to_string(i), ".png", 1700000000);
    ASSERT_TRUE(n) << n.error();
    names.push_back(*n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ai-1700000000.png", "ai-1700000000-2.png", "ai-1700000000-3.png"}));
  std::ifstream first(dir + "/ai-1700000000.png");
  std::string content((std::istreambuf_iterator<char>(first)), {});
  EXPECT_EQ(content, "picture 0");
  // Saved pictures get mode 0644.
  EXPECT_EQ(modeOf(dir + "/ai-1700000000-2.png"), 0644);
  // A different extension does not collide with ai-1700000000.png, so the WebP gets no suffix.
  auto webp = savePicture(dir, "w", ".webp", 1700000000);
  EXPECT_EQ(webp ? *webp : webp.error(), "ai-1700000000.webp");
  // Exactly the three PNGs and the one WebP are present.
  size_t files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  EXPECT_EQ(files, 4u);  // no temporary left behind
  fs::remove_all(dir);
}

TEST(GeminiBase64, StrictStandardForm) {
  // Decoding is strict: padding must complete a four-character group and may appear only at the
  // end. Spaces, newlines and the '-' '_' alphabet are refused, while "" decodes to "".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},        {"QQ==", "A"},    {"QUI=", "AB"},    {"QUJD", "ABC"}, {"QQ=", std::nullopt},
      {"Q===", std::nullopt}, {"QQ==QUJD", std::nullopt}, {"QU JD", std::nullopt}, {"QUJD\n", std::nullopt},
      {"QU-_", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64Decode(text), bytes) << text;
  // A whole PNG survives encoding followed by decoding unchanged.
  EXPECT_EQ(base64Decode(base64Encode(standin::png())), standin::png());
}

// Each test gets its own temporary root. storeRead reports the secret store as unavailable, so
// sealing uses a key file under keyFolder.
class GeminiSeal : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDir();
    places.keyFolder = root + "/config/glimmerkin";
    places.dataDir = root + "/data";
    places.machineId = "machine-one";
    places.storeRead = [] { return SecretRead{SecretLookup::unavailable, "", "no bus"}; };
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
  SealPlaces places;
};

TEST_F(GeminiSeal, FileFallbackRoundTripAndModes) {
  auto sealed = sealSecret(places, "AIza-the-key-1234");
  ASSERT_TRUE(sealed) << sealed.error();
  // The sealed form does not contain the key in clear.
  EXPECT_EQ(sealed->find("AIza"), std::string::npos);
  EXPECT_EQ(unsealSecret(places, *sealed), "AIza-the-key-1234");
  // The key folder and its config parent get mode 0700, and the key file gets 0600.
  EXPECT_EQ(modeOf(places.keyFolder), 0700);
  EXPECT_EQ(modeOf(places.keyFolder + "/gemini-sealing.key"), 0600);
  EXPECT_EQ(modeOf(root + "/config"), 0700);
  // A second seal reuses the same sealing key: the first sealed form still opens.
  auto again = sealSecret(places, "other");
  ASSERT_TRUE(again);
  // Different plaintext gives a different sealed form.
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(unsealSecret(places, *sealed), "AIza-the-key-1234");

  // Neither another machine id nor another key folder can open the sealed form.
  SealPlaces otherMachine = places;
  otherMachine.machineId = "machine-two";
  EXPECT_EQ(unsealSecret(otherMachine, *sealed), std::nullopt);
  SealPlaces otherUser = places;
  otherUser.keyFolder = root + "/config2/glimmerkin";
  EXPECT_EQ(unsealSecret(otherUser, *sealed), std::nullopt);
  std::string damaged = *sealed;
  // Changing a single character of the sealed text makes opening it fail.
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(unsealSecret(places, damaged), std::nullopt);
  EXPECT_EQ(unsealSecret(places, "not sealed"), std::nullopt);

  // A sealing key file others could read is not trusted and not replaced.
  ::chmod((places.keyFolder + "/gemini-sealing.key").c_str(), 0644);
  // Once the key file is mode 0644, both opening and sealing are refused, and the sealing error
  // names the cause.
  EXPECT_EQ(unsealSecret(places, *sealed), std::nullopt);
  auto refused = sealSecret(places, "k");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("can be read by other users"), std::string::npos) << refused.error();
}

TEST_F(GeminiSeal, SecretStoreWhenItAnswers) {
  std::string stored;
  // The store lives in a local string: it reports missing while the string is empty and found
  // otherwise.
  places.storeRead = [&] { return stored.empty() ? SecretRead{SecretLookup::missing, "", ""} : SecretRead{SecretLookup::found, stored, ""}; };
  places.storeWrite = [&](const std::string& v) { stored = v; return Status(); };
  auto sealed = sealSecret(places, "key-in-store");
  ASSERT_TRUE(sealed) << sealed.error();
  // The store keeps the sealing key as base64 of 32 bytes, and no key folder is created.
  EXPECT_EQ(base64Decode(stored).value_or("").size(), 32u);
  EXPECT_FALSE(fs::exists(places.keyFolder));
  EXPECT_EQ(unsealSecret(places, *sealed), "key-in-store");
  // The store refusing to keep it: the file takes its place.
  stored.clear();
  places.storeWrite = [](const std::string&) -> Status { return makeError("locked"); };
  auto fallback = sealSecret(places, "key-in-file");
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_TRUE(fs::exists(places.keyFolder + "/gemini-sealing.key"));
  EXPECT_EQ(unsealSecret(places, *fallback), "key-in-file");
}

TEST_F(GeminiSeal, NoSafePlaceRefuses) {
  struct Case {
    std::string keyFolder;
    std::string machineId;
    std::string says;
  };
  // A regular file, used below as if it were a folder.
  std::ofstream(root + "/plain-file") << "x";
  // Covers a key folder inside the data folder, a path through a regular file, an empty folder,
  // and an empty machine id.
  const Case cases[] = {
      {root + "/data/xdg/glimmerkin", "m", "inside the data folder"},
      {root + "/plain-file/glimmerkin", "m", "Not a directory"},
      {"", "m", "no configuration folder"},
      {root + "/config/glimmerkin", "", "no machine id"},
  };
  for (const auto& c : cases) {
    SealPlaces p = places;
    p.keyFolder = c.keyFolder;
    p.machineId = c.machineId;
    auto sealed = sealSecret(p, "AIza-never-in-clear");
    ASSERT_FALSE(sealed) << c.keyFolder;
    EXPECT_NE(sealed.error().find(c.says), std::string::npos) << sealed.error();
    // Every refusal must also say "not saved".
    EXPECT_NE(sealed.error().find("not saved"), std::string::npos) << sealed.error();
  }
}
