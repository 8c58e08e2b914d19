#pragma once
// Pictures returned by an image model: finding the picture in the answer, checking that its bytes really are
// the stated kind of picture, and saving it into the content folder under a name no other save took.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"

struct ReturnedPicture {
  std::string mime;
  std::string bytes;
};

// The first inline part, over all candidates in order, whose data decodes as standard Base64.
std::optional<ReturnedPicture> findPicture(const nlohmann::json& answer);
// ".jpg", ".png" or ".webp" when the bytes are a well-formed picture of the stated type (signature and the
// structure that leads to the picture data); otherwise a sentence.
Result<std::string> pictureExtension(const std::string& mime, const std::string& bytes);
// Writes "ai-<unixTime><ext>", else "ai-<unixTime>-2<ext>", "-3"… into `dir`; never replaces a file. The name.
Result<std::string> savePicture(const std::string& dir, const std::string& bytes, const std::string& ext, int64_t unixTime);
