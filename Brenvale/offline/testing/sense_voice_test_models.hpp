#pragma once

// A SenseVoice model set made from TorchScript source. Audio carries tokens as levels (every 1,280-sample frame
// of level k/1000 stands for token k, silence for the blank); the encoder's four query rows script the tags:
// row 0 prefers "<|en|>" (id 2) over "<|zh|>" (id 1) when the language query is 1, row 1 "<|HAPPY|>", row 2
// "<|Speech|>", row 3 "<|withitn|>".

#include "Brenvale/vocabulary/testing/test_files.hpp"
#include "model-runtime/pack_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

inline constexpr std::int64_t kSenseVoiceVocabulary = 64;

inline model_runtime::TorchScriptPackSource senseVoiceTestPreprocessor() {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, waveform: Tensor):
    x = waveform.reshape(-1) / 32768.0
    n = x.size(0) // 1280
    features = torch.zeros(1, n, 560)
    features[0, :, 0] = x[: n * 1280].reshape(n, 1280).mean(dim=1)
    return features
)";
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"waveform", DataType::float32, {1, -1}}},
               {{"features", DataType::float32, {1, -1, 560}}}}}},
            "test SenseVoice preprocessor"};
}

inline model_runtime::TorchScriptPackSource senseVoiceTestEncoder() {
    using model_runtime::DataType;
    const std::string v = std::to_string(kSenseVoiceVocabulary);
    const std::string source = R"(
def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor, textnorm: Tensor):
    ids = torch.round(speech[0, :, 0] * 1000.0).long().clamp(0, )" +
                               v + R"( - 1)
    rows = torch.zeros(speech.size(1) + 4, )" +
                               v + R"()
    rows[4:].scatter_(1, ids.unsqueeze(1), 5.0)
    rows[0, 1] = 1.0
    rows[0, 2] = 1.0 + float(language[0])
    rows[1, 3] = 2.0
    rows[1, 4] = 0.5
    rows[2, 5] = 3.0
    rows[3, 6] = 1.0 + float(textnorm[0])
    return rows.unsqueeze(0)
)";
    const model_runtime::EnumeratedShapes shapes{{{1, 128, 560}, {1, 512, 560}, {1, 256, 560}, {1, 512, 560}}};
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"speech", DataType::float32, {1, 128, 560}, shapes},
                {"speech_lengths", DataType::int32, {1}},
                {"language", DataType::int32, {1}},
                {"textnorm", DataType::int32, {1}}},
               {{"ctc_logits", DataType::float32, {1, -1, kSenseVoiceVocabulary}}}}}},
            "test SenseVoice encoder"};
}

// Writes the fp16 set: the preprocessor, "SenseVoiceSmall.mlmodelc" and "vocab.json" (tags at 1 … 8, "▁w<n>"
// from 9 on).
inline bool writeSenseVoiceTestSet(const std::filesystem::path& folder,
                                   const std::string& encoderName = "SenseVoiceSmall") {
    namespace mr = model_runtime;
    if (!mr::write_torchscript_pack(folder / "SenseVoicePreprocessor.mlmodelc", senseVoiceTestPreprocessor()))
        return false;
    if (!mr::write_torchscript_pack(folder / (encoderName + ".mlmodelc"), senseVoiceTestEncoder())) return false;
    std::string vocabulary =
        R"(["<blank>", "<|zh|>", "<|en|>", "<|HAPPY|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>", "<|nospeech|>")";
    for (std::int64_t id = 9; id < kSenseVoiceVocabulary; ++id)
        vocabulary += ", \"\\u2581w" + std::to_string(id) + "\"";
    vocabulary += "]";
    return writeTestFile(folder / "vocab.json", vocabulary);
}

}  // namespace tessary::brenvale::testing
