#pragma once

// Scripted CTC model pairs for the tests: audio made of levels carries any token sequence. The mel front end
// gives each 1,280-sample frame its mean level; the encoder turns level k/1000 into a row with logit 10 at token
// k (the blank for level 0) and 0 elsewhere, so every log-probability is known exactly.

#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

inline constexpr std::int64_t kFrameSamples = 1280;

struct ScriptedCtcLayout {
    bool twoDimensionalAudio = true;
    bool halfPrecisionAudio = false;
    // [1, T, V] single precision as "ctc_head_raw_output", else [1, V, 1, T] half precision as "ctc_head_output".
    bool rawOutput = true;
    std::int64_t vocabularySize = 17;  // the last id is the blank
    bool asPackages = false;           // source packages instead of compiled packs
};

inline model_runtime::FeatureDescription scripted_feature(std::string name, model_runtime::DataType type,
                                                          std::vector<std::int64_t> shape) {
    return {std::move(name), type, std::move(shape)};
}

inline model_runtime::TorchScriptPackSource scripted_mel(const ScriptedCtcLayout& layout) {
    using model_runtime::DataType;
    const std::int64_t window = 240000;
    const std::string source = R"(
def forward(self, audio: Tensor, audio_length: Tensor):
    x = audio.reshape(-1)
    n = (x.size(0) + 1279) // 1280
    padded = torch.zeros(n * 1280)
    padded[: x.size(0)] = x
    mel = padded.reshape(n, 1280).mean(dim=1).reshape(1, 1, n)
    return mel, torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()
)";
    const DataType audioType = layout.halfPrecisionAudio ? DataType::float16 : DataType::float32;
    return {source,
            {},
            model_runtime::PackManifest{
                1,
                "torchscript",
                {{"main",
                  "forward",
                  {scripted_feature("audio", audioType,
                                    layout.twoDimensionalAudio ? std::vector<std::int64_t>{1, window}
                                                               : std::vector<std::int64_t>{window}),
                   scripted_feature("audio_length", DataType::int32, {1})},
                  {scripted_feature("melspectrogram_features", DataType::float32, {1, 1, -1}),
                   scripted_feature("mel_length", DataType::int32, {1})}}}},
            "scripted CTC mel front end"};
}

inline model_runtime::TorchScriptPackSource scripted_encoder(const ScriptedCtcLayout& layout) {
    using model_runtime::DataType;
    const std::string v = std::to_string(layout.vocabularySize);
    std::string source = R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor):
    level = melspectrogram_features.reshape(-1)
    k = torch.round(level * 1000.0).long()
    k = torch.where(k <= 0, torch.full_like(k, )" +
                         v + R"( - 1), k)
    k = torch.clamp(k, 0, )" +
                         v + R"( - 1)
    rows = torch.zeros(level.size(0), )" +
                         v + R"()
    rows.scatter_(1, k.unsqueeze(1), 10.0)
)";
    source += layout.rawOutput ? "    return rows.unsqueeze(0)\n"
                               : "    return rows.t().reshape(1, " + v + ", 1, level.size(0))\n";
    const auto output = layout.rawOutput
                            ? scripted_feature("ctc_head_raw_output", DataType::float32, {1, -1, layout.vocabularySize})
                            : scripted_feature("ctc_head_output", DataType::float16, {1, layout.vocabularySize, 1, -1});
    return {source,
            {},
            model_runtime::PackManifest{1,
                                        "torchscript",
                                        {{"main",
                                          "forward",
                                          {scripted_feature("melspectrogram_features", DataType::float32, {1, 1, -1}),
                                           scripted_feature("mel_length", DataType::int32, {1})},
                                          {output}}}},
            "scripted CTC encoder"};
}

// Writes "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc" and "vocab.json" (ids to "t<id>"; the blank, the
// last column, has no entry) into the folder.
inline bool write_scripted_ctc_models(const std::filesystem::path& folder, const ScriptedCtcLayout& layout = {}) {
    auto write = [&](const std::filesystem::path& path, const model_runtime::TorchScriptPackSource& pack) {
        return layout.asPackages ? model_runtime::write_torchscript_package(path, pack).has_value()
                                 : model_runtime::write_torchscript_pack(path, pack).has_value();
    };
    if (!write(folder / "MelSpectrogram.mlmodelc", scripted_mel(layout))) return false;
    if (!write(folder / "AudioEncoder.mlmodelc", scripted_encoder(layout))) return false;
    std::string vocabulary = "{";
    for (std::int64_t id = 0; id + 1 < layout.vocabularySize; ++id)
        vocabulary += (id == 0 ? "\"" : ", \"") + std::to_string(id) + "\": \"t" + std::to_string(id) + "\"";
    vocabulary += "}";
    std::filesystem::create_directories(folder);
    std::FILE* file = std::fopen((folder / "vocab.json").c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(vocabulary.data(), 1, vocabulary.size(), file) == vocabulary.size();
    return std::fclose(file) == 0 && written;
}

// A CTC tokenizer to which "Kubernetes" is \u2581ku ber netes (1, 2, 3) and the words a transducer mishears it as,
// "cooper netties", are \u2581cooper \u2581net ties (4, 5, 6), as "tokenizer.json" of the models folder.
inline constexpr const char* kKubernetesTokenizer = R"({"model": {"type": "BPE",
  "vocab": {"<unk>": 0, "\u2581ku": 1, "ber": 2, "netes": 3, "\u2581cooper": 4, "\u2581net": 5, "ties": 6},
  "merges": ["\u2581 k", "\u2581k u", "b e", "be r", "n e", "ne t", "net e", "nete s", "c o", "co o", "coo p",
             "coop e", "coope r", "\u2581 cooper", "\u2581 net", "t i", "ti e", "tie s"]}})";
// Where the CTC tokenizer lies below the data folder the environment names.
inline constexpr const char* kCtcTokenizerPath = "Brenvale/Models/parakeet-ctc-110m-coreml/tokenizer.json";

// Audio whose every 1,280-sample frame holds one level: token k as k/1000, silence (the blank) as 0.
inline std::vector<float> levels_audio(const std::vector<int>& frameTokens) {
    std::vector<float> samples;
    samples.reserve(frameTokens.size() * kFrameSamples);
    for (int token : frameTokens) samples.insert(samples.end(), kFrameSamples, static_cast<float>(token) / 1000.0F);
    return samples;
}

}  // namespace tessary::brenvale::testing
