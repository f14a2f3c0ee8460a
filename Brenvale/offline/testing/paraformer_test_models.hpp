#pragma once

// A Paraformer model set made from TorchScript source. Audio carries tokens as levels: every 1,280-sample frame
// of level k/1000 stands for token k, silence is 0. The preprocessor gives each frame its level, the encoder
// puts it in channel 0 of the frame's row, the CIF model weighs every voiced frame 0.5 (so a token held for two
// frames fires exactly once, its embedding the level itself) and the decoder maps each embedding back to its
// token.

#include "Brenvale/vocabulary/testing/test_files.hpp"
#include "model-runtime/pack_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

inline constexpr std::int64_t kParaformerVocabulary = 300;

// Work of the real models' widths for the benchmark, run inside each prediction without changing its answer:
// a seeded layer of width 512, shared, run as often as the encoder and the decoder have layers.
struct ParaformerTestWork {
    std::int64_t encoderLayers = 0;
    std::int64_t decoderLayers = 0;
};

// `layers` tanh layers of the shared 512-wide weight `self.w` over `input` ([rows, 512]), added as nothing to
// `target`.
inline std::string paraformerWork(std::int64_t layers, const std::string& input, const std::string& target) {
    if (layers <= 0) return {};
    return "    y = " + input + "\n    for _ in range(" + std::to_string(layers) +
           "):\n        y = torch.tanh(torch.matmul(y, self.w))\n    " + target + " = " + target + " + 0.0 * y.sum()\n";
}

inline std::vector<model_runtime::PackParameter> paraformerWorkWeights(std::int64_t layers, std::uint64_t seed) {
    if (layers <= 0) return {};
    return {{"w", {512, 512}, seed, 1.0 / 512.0}};
}

inline model_runtime::TorchScriptPackSource paraformerTestPreprocessor() {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, waveform: Tensor):
    x = waveform.reshape(-1) / 32768.0
    n = x.size(0) // 1280
    levels = x[: n * 1280].reshape(n, 1280).mean(dim=1)
    features = torch.zeros(1, n, 560)
    features[0, :, 0] = levels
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
            "test Paraformer preprocessor"};
}

inline model_runtime::TorchScriptPackSource paraformerTestEncoder(const ParaformerTestWork& work = {}) {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, speech: Tensor, speech_lengths: Tensor):
    out = torch.zeros(1, speech.size(1), 512)
    out[0, :, 0] = speech[0, :, 0]
    out[0, :, 1] = 1.0
)" + paraformerWork(work.encoderLayers, "out[0]", "out") +
                               "    return out\n";
    return {source,
            paraformerWorkWeights(work.encoderLayers, 5),
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"speech", DataType::float32, {1, -1, 560}}, {"speech_lengths", DataType::int32, {1}}},
               {{"enc_out", DataType::float32, {1, -1, 512}}}}}},
            "test Paraformer encoder"};
}

inline model_runtime::TorchScriptPackSource paraformerTestCif() {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, enc_out: Tensor):
    voiced = (enc_out[0, :, 0] > 0.0005).float() * 0.5
    return voiced.reshape(1, -1)
)";
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"enc_out", DataType::float32, {1, -1, 512}}},
               {{"alphas", DataType::float32, {1, -1}}}}}},
            "test Paraformer CIF weights"};
}

inline model_runtime::TorchScriptPackSource paraformerTestDecoder(const ParaformerTestWork& work = {}) {
    using model_runtime::DataType;
    const std::string v = std::to_string(kParaformerVocabulary);
    const std::string source = R"(
def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor):
    ids = torch.round(ac[0, :, 0] * 1000.0).long().clamp(0, )" +
                               v + R"( - 1)
    logits = torch.zeros(1, 128, )" +
                               v + R"()
    logits[0].scatter_(1, ids.unsqueeze(1), 5.0)
)" + paraformerWork(work.decoderLayers, "ac[0]", "logits") +
                               "    return logits\n";
    return {source,
            paraformerWorkWeights(work.decoderLayers, 6),
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"enc", DataType::float32, {1, 512, 512}},
                {"elen", DataType::int32, {1}},
                {"ac", DataType::float32, {1, 128, 512}},
                {"tn", DataType::int32, {1}}},
               {{"logits", DataType::float32, {1, 128, kParaformerVocabulary}}}}}},
            "test Paraformer decoder"};
}

// Writes the fp16 set and "vocab.json" (the given text) into the folder.
inline bool writeParaformerTestSet(const std::filesystem::path& folder, const std::string& vocabulary,
                                   const ParaformerTestWork& work = {}) {
    namespace mr = model_runtime;
    if (!mr::write_torchscript_pack(folder / "ParaformerPreprocessor.mlmodelc", paraformerTestPreprocessor()))
        return false;
    if (!mr::write_torchscript_pack(folder / "ParaformerEncoder.mlmodelc", paraformerTestEncoder(work))) return false;
    if (!mr::write_torchscript_pack(folder / "ParaformerCifAlphas.mlmodelc", paraformerTestCif())) return false;
    if (!mr::write_torchscript_pack(folder / "ParaformerDecoder.mlmodelc", paraformerTestDecoder(work))) return false;
    return writeTestFile(folder / "vocab.json", vocabulary);
}

}  // namespace tessary::brenvale::testing
