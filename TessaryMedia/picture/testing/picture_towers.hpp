#pragma once

// Small picture models for tests, made from TorchScript source so that every score is known: the image tower
// answers the mean of each colour plane, the text tower a fixed vector per first token id.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TessaryMedia/picture/picture_encoder.hpp"
#include "TessaryMedia/sdr_converter.hpp"
#include "model-runtime/pack_manifest.hpp"

namespace tessary::media::testing {

inline constexpr const char* kMeanOfPlanes = "def forward(self, pixels):\n    return pixels.mean(dim=[2, 3])\n";
// Rows by first token id modulo 4: the pad id has no direction; "green" (1) and "red" (2) point where the
// planes' means of a pure green or red picture do, normalised with mean and deviation 0.5; "x" (3) is (3, 4, 0).
inline constexpr const char* kVectorPerToken =
    "def forward(self, ids):\n"
    "    table = torch.tensor([[0.0, 0.0, 0.0], [-1.0, 1.0, -1.0], [1.0, -1.0, -1.0], [3.0, 4.0, 0.0]])\n"
    "    return table[ids[0, 0] % 4].unsqueeze(0)\n";
// Vocabulary "<pad>" 0, "green" 1, "red" 2, "x" 3 and the pieces the merges build them from.
inline constexpr const char* kTowerTokenizer =
    R"({"model":{"type":"BPE","vocab":{"<pad>":0,"green":1,"red":2,"x":3,"g":4,"r":5,"e":6,"n":7,"d":8,"re":9,)"
    R"("gr":10,"gre":13,"gree":14},"merges":["g r","gr e","gre e","gree n","r e","re d"]}})";

[[nodiscard]] model_runtime::FeatureDescription feature(std::string name, model_runtime::DataType type,
                                                        std::vector<std::int64_t> shape);

// Writes a one-function TorchScript pack (a package or a compiled model, as the folder's name says); false
// when the source does not compile or the files cannot be written.
[[nodiscard]] bool writeTowerPack(const std::filesystem::path& folder, std::string source,
                                  std::vector<model_runtime::FeatureDescription> inputs,
                                  std::vector<model_runtime::FeatureDescription> outputs);

// The image tower (mean of planes) with the given input type and shape, one output "embedding" of 1 × 3.
[[nodiscard]] bool writeImageTower(const std::filesystem::path& folder, model_runtime::DataType type,
                                   std::vector<std::int64_t> shape);
// The text tower (vector per first token) over 32-bit ids of the given shape.
[[nodiscard]] bool writeTextTower(const std::filesystem::path& folder, std::vector<std::int64_t> shape);

// The towers above as compiled models (8×8 pictures, 4 token ids) with their tokenizer, written into `folder`
// unless already there; the files of an encoder over them.
[[nodiscard]] PictureEncoder::Files writeTestTowers(const std::filesystem::path& folder);

// A 64×48 movie of one-coloured shots (ffmpeg colour names such as "red" or "lime"), each `seconds` long at
// 10 frames per second, key frames every second, 4:4:4 so colours stay pure; true on success.
[[nodiscard]] bool makeColourShots(const std::filesystem::path& path, const std::vector<std::string>& colours,
                                   int seconds);

// A picture of one colour.
[[nodiscard]] SdrImage filledPicture(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace tessary::media::testing
