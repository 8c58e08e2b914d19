// The release table. Model rows come from public repositories of the model hub, each pinned to one commit, with
// the exact size and SHA-256 of every file as published there; a file that differs in one byte is refused. The
// picture packs come from the maker's site; a pack whose digests are not filled in is not offered.
#include "core/site.h"

namespace {

const char* kMakerHost = "downloads.glimmerkin.app";
const char* kHubHost = "huggingface.co";

// The hub serves small files itself and redirects large ones to its storage hosts under hf.co.
std::vector<std::string> hubHosts() { return {"huggingface.co", "hf.co", ".hf.co"}; }

const Licence kApache{"Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0", true};
const Licence kMit{"MIT", "https://opensource.org/license/mit", true};

ModelRow hubRow(std::string id, std::string repo, std::string commit, std::vector<HubFile> files, Licence licence) {
  ModelRow r;
  r.id = std::move(id);
  r.kind = SourceKind::hub;
  r.hub = {std::move(repo), std::move(commit), std::move(files), hubHosts()};
  r.licence = std::move(licence);
  return r;
}

}  // namespace

SiteTables releaseTables() {
  SiteTables t;
  t.makerHost = kMakerHost;
  t.modelsBase = std::string("https://") + kMakerHost + "/models/";
  t.packsBase = std::string("https://") + kMakerHost + "/packs/";
  t.hubHost = kHubHost;
  // Single-file rows keep the file under the name the pages load it by.
  t.seg = hubRow("seg", "Xenova/segformer-b0-finetuned-ade-512-512", "d3e5499fa8701ff0453ca940a8dfeae39b2f1504",
                 {{"seg-b0.onnx", 4418863, "9a98d6daf3d926869ab8cc4c2ed7374a2bc23b889bb7ca3b0915d15e3c4756bb",
                   "onnx/model_quantized.onnx"}},
                 {"NVIDIA SegFormer licence (non-commercial)", "https://github.com/NVlabs/SegFormer/blob/master/LICENSE",
                  false});
  t.depth = hubRow("depth", "onnx-community/depth-anything-v2-small", "4472b7362082ad9968fee890ca0f1e5aca36b93d",
                   {{"depth-small-q8.onnx", 27258801, "fcf51f1b230362b28690bb9d1809bf0431f29cad20534e3f589bd7285547f20d",
                     "onnx/model_quantized.onnx"}},
                   kApache);
  t.rife = hubRow("rife", "edgetools/rife", "321b593c5f36c26f5b08fa2838dcf5eece382fa0",
                  {{"rife-fp32.onnx", 21458882, "76e4cef9ab42fa7dd4e8f6e4aba47462051e3faa969e4bca6479784fbab0ac6f",
                    "rife49.onnx"}},
                  kMit);
  t.sam = hubRow("sam2-tiny", "SharpAI/sam2-hiera-tiny-onnx", "2b467a10bfd7d49ba5fe6a00fbee4351f0b1a739",
                 {{"decoder.onnx", 20639854, "63198f1f1e273d8f2f4a9d1baf926e53a01d78dc50e0674640e1513dc00d9927"},
                  {"encoder.onnx", 134261315, "df265cb552475e1b3a6cb57c939e57c95ed849bfc2f985c06efab85d8bca6db9"}},
                 kApache);
  t.sd = hubRow("sd-turbo", "schmuell/sd-turbo-ort-web", "ace89b7d2cd849f9a73914cdbb8a3ea60c853dd1",
                {{"tokenizer/vocab.json", 1059962, "e089ad92ba36837a0d31433e555c8f45fe601ab5c221d4f607ded32d9f7a4349"},
                 {"tokenizer/merges.txt", 524619, "9fd691f7c8039210e0fced15865466c65820d09b63988b0174bfe25de299051a"},
                 {"vae_decoder/model.onnx", 99094314, "b37a85f91a982811957abd6cfb617499742309f7b8e253240da3132e533a7605"},
                 {"text_encoder/model.onnx", 681393168, "5d1f5bd3286abf26313a9e87db6fd32e47d8b1b2a84ffdf470884c3fe89497c4"},
                 {"unet/model.onnx", 1733430199, "7468133d9f7babec9cf6636e160188fe25aad206792c0abdaa722edc676963c4"}},
                {"Stability AI Non-Commercial Research Community License",
                 "https://huggingface.co/stabilityai/sd-turbo/blob/main/LICENSE.md", false});
  // Not yet published: without digests a pack is not offered, since nothing fetched for it could be verified.
  // tools/split-model.py cuts a zip file into parts of at most 16 MiB and prints these rows.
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

bool isCommit(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> hubAddress(const std::string& hubHost, const HubSource& src) {
  if (!isCommit(src.commit))
    return makeError("its files are not pinned to one commit of " + src.repo + ", so their digests could not be trusted");
  return "https://" + hubHost + "/" + src.repo + "/resolve/" + src.commit + "/";
}
