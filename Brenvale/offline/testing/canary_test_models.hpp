#pragma once

// A Canary model set made from TorchScript source. Audio carries tokens as levels: every 1,280-sample frame of
// level k/1000 stands for token k. The preprocessor gives each frame its mean, the encoder puts the frames in
// channel 0 of its [1, 1024, 188] output, and the decoder reads the runs of at least two equal non-zero frames
// inside the encoder mask as the window's tokens: at each step it answers the next one (the end token after the
// last), and `kCanaryWrongHistory` when the last filled id is not the token it gave before.

#include "Brenvale/vocabulary/testing/test_files.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

inline constexpr std::int32_t kCanaryWrongHistory = 7;

struct CanaryTestSet {
    std::string encoderName = "EncoderInt8";
    std::string decoderName = "DecoderInt8";
    // How "input_ids" declares its length: a fixed size, or a range up to `decoderLength` (-1 declared).
    std::int64_t decoderLength = 128;
    bool rangedLength = false;
    bool withProcessedLength = true;
};

inline model_runtime::TorchScriptPackSource canaryTestPreprocessor(const CanaryTestSet& set) {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor):
    x = torch.cat([audio_signal.reshape(-1), torch.zeros(640)])
    frames = x.reshape(188, 1280).mean(dim=1).reshape(1, 1, 188)
    n = torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()
    return frames, n
)";
    std::vector<model_runtime::FeatureDescription> outputs{{"processed", DataType::float32, {1, 1, 188}}};
    outputs.push_back({set.withProcessedLength ? "processed_length" : "frame_count", DataType::int32, {1}});
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"audio_signal", DataType::float32, {1, 240000}}, {"audio_length", DataType::int32, {1}}},
               outputs}}},
            "test Canary preprocessor"};
}

inline model_runtime::TorchScriptPackSource canaryTestEncoder() {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, features: Tensor, features_length: Tensor):
    out = torch.zeros(1, 1024, 188)
    out[0, 0, :] = features.reshape(188)
    return out, features_length
)";
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"features", DataType::float32, {1, 1, 188}}, {"features_length", DataType::int32, {1}}},
               {{"encoder", DataType::float32, {1, 1024, 188}}, {"encoder_length", DataType::int32, {1}}}}}},
            "test Canary encoder"};
}

inline model_runtime::TorchScriptPackSource canaryTestDecoder(const CanaryTestSet& set) {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, input_ids: Tensor, decoder_mask: Tensor, encoder_embeddings: Tensor, encoder_mask: Tensor):
    levels = encoder_embeddings[0, :, 0]
    tokens: List[int] = []
    previous = 0
    run = 0
    for t in range(188):
        k = 0
        if float(encoder_mask[0, t]) > 0.5:
            k = int(torch.round(levels[t] * 1000.0))
        if k == previous:
            run += 1
        else:
            previous = k
            run = 1
        if run == 2 and k > 0:
            if len(tokens) == 0 or tokens[len(tokens) - 1] != k:
                tokens.append(k)
    p = int(decoder_mask.sum())
    g = p - 10
    expected = 13
    if g > 0:
        expected = tokens[g - 1]
    nxt = 3
    if g < len(tokens):
        nxt = tokens[g]
    if int(input_ids[0, p - 1]) != expected:
        nxt = )" + std::to_string(kCanaryWrongHistory) +
                               R"(
    out = torch.zeros(1, input_ids.size(1), 1024)
    out[0, p - 1, 0] = float(nxt)
    return out
)";
    const std::vector<std::int64_t> shape{1, set.rangedLength ? -1 : set.decoderLength};
    model_runtime::ShapeConstraint constraint;
    if (set.rangedLength) constraint = model_runtime::ShapeRanges{{{1, 1}, {1, set.decoderLength}}};
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               {{"input_ids", DataType::int32, shape, constraint},
                {"decoder_mask", DataType::float32, shape, constraint},
                {"encoder_embeddings", DataType::float32, {1, 188, 1024}},
                {"encoder_mask", DataType::float32, {1, 188}}},
               {{"decoder", DataType::float32, {1, -1, 1024}}}}}},
            "test Canary decoder"};
}

inline model_runtime::TorchScriptPackSource canaryTestProjection() {
    using model_runtime::DataType;
    const std::string source = R"(
def forward(self, hidden: Tensor):
    logits = torch.zeros(1, 256)
    logits[0, int(torch.round(hidden[0, 0]))] = 1.0
    return logits
)";
    return {
        source,
        {},
        {1,
         "torchscript",
         {{"main", "forward", {{"hidden", DataType::float32, {1, 1024}}}, {{"logits", DataType::float32, {1, 256}}}}}},
        "test Canary projection"};
}

// Writes the four models and "vocab.json" (id n as "▁w<n>" for 5 … 255, "<|en|>" at 64) into the folder; with
// `asPackages` the encoder is written as a model package only.
inline bool writeCanaryTestSet(const std::filesystem::path& folder, const CanaryTestSet& set = {},
                               bool asPackages = false) {
    namespace mr = model_runtime;
    if (!mr::write_torchscript_pack(folder / "Preprocessor.mlmodelc", canaryTestPreprocessor(set))) return false;
    const bool encoder =
        asPackages
            ? mr::write_torchscript_package(folder / (set.encoderName + ".mlpackage"), canaryTestEncoder()).has_value()
            : mr::write_torchscript_pack(folder / (set.encoderName + ".mlmodelc"), canaryTestEncoder()).has_value();
    if (!encoder) return false;
    if (!mr::write_torchscript_pack(folder / (set.decoderName + ".mlmodelc"), canaryTestDecoder(set))) return false;
    if (!mr::write_torchscript_pack(folder / "Projection.mlmodelc", canaryTestProjection())) return false;
    std::string vocabulary = "{\"3\": \"</s>\"";
    for (int id = 5; id < 256; ++id)
        vocabulary += ", \"" + std::to_string(id) + "\": \"" +
                      (id == 64 ? std::string("<|en|>") : "\\u2581w" + std::to_string(id)) + "\"";
    vocabulary += "}";
    return writeTestFile(folder / "vocab.json", vocabulary);
}

// Audio of 1,280-sample frames, token k as level k/1000 and 0 as silence.
inline std::vector<float> canaryFrames(const std::vector<int>& frameTokens) {
    std::vector<float> samples;
    samples.reserve(frameTokens.size() * 1280);
    for (int token : frameTokens) samples.insert(samples.end(), 1280, static_cast<float>(token) / 1000.0F);
    return samples;
}

}  // namespace tessary::brenvale::testing
