#pragma once

// Cohere model sets made from TorchScript source for the tests and benchmarks. The encoder passes band means
// through (eight mel frames per encoder frame); the decoder's logits script a token sequence by position, and
// it checks what it is given: a cache that lost a step's writes makes it answer `kLostCacheToken`, a self mask
// that does not open exactly the slots 0 … position makes it answer `kBadMaskToken`.

#include "Brenvale/vocabulary/testing/test_files.hpp"
#include "model-runtime/pack_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tessary::brenvale::testing {

inline constexpr std::int64_t kLostCacheToken = 40;
inline constexpr std::int64_t kBadMaskToken = 41;
inline constexpr std::int64_t kCohereTestVocabulary = 48;

struct CohereTestSet {
    std::vector<std::int64_t> script;  // the ids chosen after the prompt, one per position; then the end token
    std::int64_t cacheLength = 24;
    model_runtime::DataType cacheType = model_runtime::DataType::float32;
    std::string variantFile = "cohere_decoder_cache_external_v3.mlmodelc";
    bool staticMask = true;
    // How "k_cache_0" declares its cache length: fixed, enumerated (a smaller size and the length) or a range.
    enum class CacheShapes { fixed, enumerated, ranged } cacheShapes = CacheShapes::fixed;
    std::int64_t cacheRank = 4;
    std::int64_t maskLength = -1;  // the static mask's length; -1: the cache length
    bool withLogits = true;
    bool withLastCache = true;
    // Widths of the real models, for the benchmark: layers of these widths run inside each prediction.
    std::int64_t encoderLayers = 0;
    std::int64_t encoderWidth = 0;
    std::int64_t decoderLayers = 0;
    std::int64_t decoderWidth = 0;
};

inline model_runtime::TorchScriptPackSource cohereTestEncoder(const CohereTestSet& set = {}) {
    using model_runtime::DataType;
    std::string source = R"(
def forward(self, input_features: Tensor, feature_length: Tensor):
    x = input_features.reshape(128, 3500)
    x = torch.cat([x, torch.zeros(128, 4)], dim=1)
    h = x.reshape(128, 438, 8).mean(dim=2).t().reshape(1, 438, 128)
)";
    std::vector<model_runtime::PackParameter> parameters;
    if (set.encoderLayers > 0) {
        // One shared layer of the real width, run as often as the real encoder has layers.
        parameters.push_back({"w_in", {128, set.encoderWidth}, 1, 0.01});
        parameters.push_back(
            {"w", {set.encoderWidth, set.encoderWidth}, 2, 1.0 / static_cast<double>(set.encoderWidth)});
        parameters.push_back({"w_out", {set.encoderWidth, 128}, 3, 0.01});
        source +=
            "    y = torch.matmul(h, self.w_in)\n    for _ in range(" + std::to_string(set.encoderLayers) +
            "):\n        y = torch.tanh(torch.matmul(y, self.w))\n    h = h + 0.0 * torch.matmul(y, self.w_out)\n";
    }
    source += "    return h\n";
    return {source, parameters,
            model_runtime::PackManifest{
                1,
                "torchscript",
                {{"main",
                  "forward",
                  {{"input_features", DataType::float32, {1, 128, 3500}}, {"feature_length", DataType::int32, {1}}},
                  {{"hidden_states", DataType::float32, {1, 438, 128}}}}}},
            "test Cohere encoder"};
}

inline model_runtime::TorchScriptPackSource cohereTestDecoder(const CohereTestSet& set) {
    using model_runtime::DataType;
    const std::string length = std::to_string(set.cacheLength);
    std::string arguments =
        "self, input_id: Tensor, position_id: Tensor, encoder_hidden_states: Tensor, "
        "cross_attention_mask: Tensor, attention_mask: Tensor";
    std::string filled = "torch.zeros(1)";
    std::string updates;
    std::string returned = "logits";
    for (int layer = 0; layer < 8; ++layer) {
        for (const char* kind : {"k", "v"}) {
            const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
            arguments += ", " + name + ": Tensor";
            filled += " + " + name + "[0, 0, :, 0].float().sum()";
            updates += "    " + name + "_out = " + name + ".clone()\n    " + name + "_out[0, 0, pos, 0] = 1.0\n";
            if (set.withLastCache || layer != 7 || std::string(kind) != "v") returned += ", " + name + "_out";
        }
    }
    std::string script = "[";
    for (std::size_t i = 0; i < set.script.size(); ++i) script += (i ? ", " : "") + std::to_string(set.script[i]);
    script += "]";
    std::string source = "\ndef forward(" + arguments + "):\n";
    source += "    pos = int(position_id.reshape(-1)[0])\n";
    source += "    script: List[int] = " + script + "\n";
    source += "    tok = 5\n";
    source +=
        "    if pos >= 9:\n        tok = 3\n        if pos - 9 < len(script):\n            tok = script[pos - 9]\n";
    source += "    filled = " + filled + "\n";
    source += "    if int(filled.item()) != 16 * pos:\n        tok = " + std::to_string(kLostCacheToken) + "\n";
    source +=
        "    if int((attention_mask == 0).sum().item()) != pos + 1:\n        tok = " + std::to_string(kBadMaskToken) +
        "\n";
    source += "    logits = torch.zeros(1, 1, " + std::to_string(kCohereTestVocabulary) + ")\n";
    source += "    logits[0, 0, tok] = 10.0\n";
    std::vector<model_runtime::PackParameter> parameters;
    if (set.decoderLayers > 0) {
        parameters.push_back(
            {"w", {set.decoderWidth, set.decoderWidth}, 4, 1.0 / static_cast<double>(set.decoderWidth)});
        source += "    y = torch.ones(1, " + std::to_string(set.decoderWidth) + ")\n    for _ in range(" +
                  std::to_string(set.decoderLayers) + "):\n        y = torch.tanh(torch.matmul(y, self.w))\n" +
                  "    logits = logits + 0.0 * y.sum()\n";
    }
    source += updates;
    source += "    return " + returned + "\n";

    std::vector<std::int64_t> cacheShape{1, 8, set.cacheLength, 128};
    if (set.cacheRank == 3) cacheShape = {8, set.cacheLength, 128};
    model_runtime::ShapeConstraint cacheConstraint;
    if (set.cacheShapes == CohereTestSet::CacheShapes::enumerated)
        cacheConstraint = model_runtime::EnumeratedShapes{{{1, 8, 2, 128}, cacheShape}};
    else if (set.cacheShapes == CohereTestSet::CacheShapes::ranged)
        cacheConstraint = model_runtime::ShapeRanges{{{1, 1}, {8, 8}, {1, set.cacheLength}, {128, 128}}};
    std::vector<model_runtime::FeatureDescription> inputs{
        {"input_id", DataType::int32, {1, 1}},
        {"position_id", DataType::int32, {1, 1}},
        {"encoder_hidden_states", DataType::float32, {1, 438, 128}},
        {"cross_attention_mask", set.cacheType, {1, 1, 1, 438}},
        {"attention_mask", set.cacheType,
         set.staticMask ? std::vector<std::int64_t>{1, 1, 1, set.maskLength < 0 ? set.cacheLength : set.maskLength}
                        : std::vector<std::int64_t>{1, 1, 1, -1}}};
    std::vector<model_runtime::FeatureDescription> outputs;
    if (set.withLogits) outputs.push_back({"logits", DataType::float32, {1, 1, kCohereTestVocabulary}});
    for (int layer = 0; layer < 8; ++layer)
        for (const char* kind : {"k", "v"}) {
            const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
            inputs.push_back({name, set.cacheType, cacheShape, cacheConstraint});
            if (set.withLastCache || layer != 7 || std::string(kind) != "v")
                outputs.push_back({name + "_out", set.cacheType, cacheShape});
        }
    if (!set.withLogits) {
        // The pack still returns the logits first; the manifest then names them otherwise.
        outputs.insert(outputs.begin(), {"scores", DataType::float32, {1, 1, kCohereTestVocabulary}});
    }
    return {source, parameters, model_runtime::PackManifest{1, "torchscript", {{"main", "forward", inputs, outputs}}},
            "test Cohere decoder"};
}

// Writes the encoder, the decoder of the set's variant file and "vocab.json" (id n as "w<n>" for 5 … 39, with
// "<0xC3>", "<0xA9>" at 20 and 21 and "<|tag|>" at 22) into one folder.
inline bool writeCohereTestSet(const std::filesystem::path& folder, const CohereTestSet& set) {
    if (!model_runtime::write_torchscript_pack(folder / "cohere_encoder.mlmodelc", cohereTestEncoder(set)))
        return false;
    if (!model_runtime::write_torchscript_pack(folder / set.variantFile, cohereTestDecoder(set))) return false;
    std::string vocabulary = "{\"0\": \"<unk>\", \"3\": \"</s>\"";
    for (int id = 5; id < 40; ++id) {
        std::string piece = "\\u2581w" + std::to_string(id);
        if (id == 20) piece = "<0xC3>";
        if (id == 21) piece = "<0xA9>";
        if (id == 22) piece = "<|tag|>";
        vocabulary += ", \"" + std::to_string(id) + "\": \"" + piece + "\"";
    }
    vocabulary += "}";
    return writeTestFile(folder / "vocab.json", vocabulary);
}

}  // namespace tessary::brenvale::testing
