// The maker's download site as this build knows it. The digests follow from the files published there:
// tools/split-model.py cuts a gzip (or zip) file into parts of at most 16 MiB and prints these rows. A row
// whose digests are empty is offered as "not available in this build" and never downloaded, since nothing
// fetched for it could be verified.
#include "downloads/site.h"

namespace {

const char* kMakerHost = "downloads.glimmerkin.app";

SiteTables makeTables() {
  SiteTables t;
  t.makerHost = kMakerHost;
  t.modelsBase = std::string("https://") + kMakerHost + "/models/";
  t.packsBase = std::string("https://") + kMakerHost + "/packs/";
  // Not yet published for this build: the digests stay empty rather than made up.
  t.depth = {{{"depth-small-q8-1.bin", ""}, {"depth-small-q8-2.bin", ""}}, "", ""};
  t.rife = {{{"rife-fp32-1.bin", ""}, {"rife-fp32-2.bin", ""}}, "", ""};
  t.hubHost = "huggingface.co";
  t.hubShort = "hf.co";
  t.samBase = "https://huggingface.co/SharpAI/sam2-hiera-tiny-onnx/resolve/2b467a10bfd7d49ba5fe6a00fbee4351f0b1a739/";
  t.sdBase = "https://huggingface.co/schmuell/sd-turbo-ort-web/resolve/ace89b7d2cd849f9a73914cdbb8a3ea60c853dd1/";
  // The sizes are those of the pinned commits; their digests are not yet part of this build.
  t.sam = {{"decoder.onnx", 20639854, ""}, {"encoder.onnx", 134261315, ""}};
  t.sd = {{"tokenizer/vocab.json", 1059962, ""},
          {"tokenizer/merges.txt", 524619, ""},
          {"vae_decoder/model.onnx", 99094314, ""},
          {"text_encoder/model.onnx", 681393168, ""},
          {"unet/model.onnx", 1733430199, ""}};
  t.packs = {
      {"halloween-photos", "Halloween photo pack (78 realistic pictures)",
       "realistic Halloween pictures (ghosts, pumpkins, skeletons, spiders, scenes, effects) the scene builder mixes "
       "into spooky scenes",
       {{"halloween-photos-1.bin", ""}}, "", 2915178},
      {"halloween-loops", "Halloween video loops (7 animated, 6 s seamless)",
       "pre-rendered animated Halloween loops (drifting fog, floating ghosts, flickering candles, fire, glowing pumpkin, "
       "dropping spider, rising embers) the scene builder plays on your surfaces",
       {{"halloween-loops-2.bin", ""}}, "", 1084471},
  };
  // The release build puts the maker's public key here (tools/sign-update.sh prints it from the key file, which
  // never enters this repository). Without it this build says that updates are not available.
  t.updateKey = "";
  return t;
}

}  // namespace

const SiteTables& siteTables() {
  static const SiteTables tables = makeTables();
  return tables;
}
