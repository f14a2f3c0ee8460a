#pragma once

// The audio language model's test pack, written by the tests from TorchScript source: real tensor names and the
// only accepted hidden size (2048), little compute.
//
// - Encoder functions "n12", "n96", "n375": each output row carries the mean mel level of its real frames
//   (zero padding left out; column 0), an
//   audio mark (column 1) and the call count read from the carried "conv" cache (column 2); "conv", "k" and "v"
//   count calls.
// - Two stage packages whose every function writes its rows into the stage's one state at "write_pos": stage A
//   passes on how many audio rows each position sees through "mask_g"; stage B keeps audio levels and generated
//   tokens and writes the head's candidates: the word of the next unspoken loud audio row (level bucket 1 "one",
//   2 "two", 3 "three"; bucket 4 babbles "four" forever), the placeholder and 125032 above it (to be suppressed),
//   then 124900 and 125014. A wrong slot, onehot or state changes the words.
// - A head that reads 16 candidates (score, id / 1024, id % 1024) from the hidden row into 4 chunks of 4.
// - A sparse embedding table with a row for every fixed id (generated words are marked in column 2) and a
//   tokenizer with the chat markers as added tokens.

#include "Brenvale/lfm3/lfm3_pack_config.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"
#include "platform/json/json_value.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessary::brenvale::lfm3_test {

inline constexpr std::int64_t kHidden = 2048;
inline constexpr std::int64_t kVocab = 131'072;
inline constexpr std::int64_t kTableRows = 125'056;  // every fixed id of the model (up to 125032) has a row
inline constexpr std::int64_t kCacheLen = 1280;
inline constexpr std::int64_t kFifo = 8;
// Noise amplitudes of the spoken words, by bucket (index 0: the quiet background the model ignores).
inline constexpr float kAmplitudes[] = {0.00001f, 0.001f, 0.01f, 0.1f, 1.0f};
inline constexpr std::int32_t kWordIds[] = {0, 1001, 1002, 1003, 1004};

inline LFM3AudioPackConfig packConfig() {
    using Function = LFM3AudioPackConfig::Function;
    LFM3AudioPackConfig config;
    config.hiddenSize = kHidden;
    config.vocabSize = kVocab;
    config.headDim = 8;
    config.cacheLen = kCacheLen;
    config.fifoLen = kFifo;
    config.slidingWindow = 16;
    config.rope = {{"full", {10000.0, 4}}, {"sliding", {10000.0, 2}}};
    config.embedding = {"embed_tokens.f16.bin", {kTableRows, kHidden}};
    const std::vector<Function> functions = {
        {"decode", 1, std::nullopt, "decode", std::nullopt},
        {"decode_short", 1, 256, "decode", std::nullopt},
        {"prefill_13", 13, std::nullopt, "prefill", std::nullopt},
        {"prefill_16", 16, std::nullopt, "prefill", std::nullopt},
        {"prefill_64", 64, std::nullopt, "prefill", std::nullopt},
    };
    config.stages = {{"LFM3-A-C4160-int8b32.mlpackage", functions}, {"LFM3-B-C4160-int8b32.mlpackage", functions}};
    config.prefill = {{64, 16, 13}, true};
    config.topk = LFM3AudioPackConfig::TopK{4, 4, 32'768};
    config.head = {"LFM3-Head-int8b32.mlpackage"};
    return config;
}

using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::FunctionDescription;

inline const char* const kEncoderSource = R"(
def encode(self, mel: Tensor, m1: Tensor, m2: Tensor, mask: Tensor, conv: Tensor, k: Tensor, v: Tensor):
    t = mask.size(1)
    frames = mel[0, :, 8:].reshape(128, t, 8)
    valid = (frames.abs().sum(dim=0) > 0.0).float()
    count = valid.sum(dim=1)
    levels = (frames.sum(dim=0) * valid).sum(dim=1) / (count * 128.0).clamp(min=1.0)
    levels = torch.where(count > 0.0, levels, torch.full_like(levels, -2.0))
    emb = torch.zeros(1, t, 2048)
    emb[0, :, 0] = levels
    emb[0, :, 1] = 1.0
    emb[0, :, 4] = conv[0, 0] + 1.0
    return conv + 1.0, k + 1.0, v + 1.0, emb
)";

inline model_runtime::TorchScriptPackSource encoderSource() {
    model_runtime::PackManifest manifest{model_runtime::kPackVersion, "torchscript", {}};
    for (std::int64_t t : {12, 96, 375})
        manifest.functions.push_back(FunctionDescription(
            "n" + std::to_string(t), "encode",
            {FeatureDescription("mel", DataType::float16, {1, 128, 8 * t + 8}),
             FeatureDescription("m1", DataType::float16, {1, 4 * t + 4}),
             FeatureDescription("m2", DataType::float16, {1, 2 * t + 2}),
             FeatureDescription("mask", DataType::float16, {1, t, 31 + t}),
             FeatureDescription("conv", DataType::float16, {1, 4}), FeatureDescription("k", DataType::float16, {1, 4}),
             FeatureDescription("v", DataType::float16, {1, 4})},
            {FeatureDescription("conv_out", DataType::float16, {1, 4}),
             FeatureDescription("k_out", DataType::float16, {1, 4}),
             FeatureDescription("v_out", DataType::float16, {1, 4}),
             FeatureDescription("emb", DataType::float16, {1, t, kHidden})}));
    return {kEncoderSource, {}, manifest, "lfm3 test encoder"};
}

inline const char* const kStageASource = R"(
def run(self, x: Tensor, cos_g: Tensor, sin_g: Tensor, mask_g: Tensor, write_pos: Tensor, cache: Tensor):
    q = x.size(1)
    p0 = int(write_pos[0].item())
    cache[0, p0:p0 + q, 0:3] = x[0, :, 0:3]
    n = mask_g.size(3)
    visible = (mask_g[0, 0] > -1.0).float()
    h = x.clone()
    h[0, :, 3] = torch.matmul(visible, cache[0, 0:n, 1])
    return h
)";

inline const char* const kStageBSource = R"(
def run(self, x: Tensor, cos_s: Tensor, sin_s: Tensor, mask_g: Tensor, mask_s: Tensor, write_pos: Tensor,
        onehot: Tensor, cache: Tensor):
    q = x.size(1)
    p0 = int(write_pos[0].item())
    if float(onehot[p0].item()) != 1.0:
        p0 = p0 + 1
    cache[0, p0:p0 + q, 0:3] = x[0, :, 0:3]
    n = mask_g.size(3)
    c = cache[0, 0:n]
    h = torch.zeros(1, q, 2048)
    for r in range(q):
        visible = mask_g[0, 0, r] > -1.0
        audio = visible & (c[:, 1] > 0.5)
        levels = c[:, 0][audio]
        loud = levels[levels > -0.77]
        generated = int(((c[:, 2] > 0.5) & visible).sum().item())
        drift = int(round(float(x[0, r, 3].item()) - float(audio.sum().item())))
        word = -1
        buckets = torch.round((loud + 0.52) * 2.0) + 1.0
        if bool((buckets >= 4.0).any().item()):
            word = 1004
        elif generated < loud.size(0):
            word = 1000 + int(buckets[generated].item()) + 7 * drift
        for j in range(16):
            h[0, r, 8 + 3 * j] = -100.0
        if word >= 0:
            h[0, r, 8] = 10.0
            h[0, r, 9] = float(word // 1024)
            h[0, r, 10] = float(word % 1024)
        # chunk 3: the placeholder 125031 and 125032 above everything, then 124900 and 125014
        h[0, r, 44:56] = torch.tensor([20.0, 26.0, 103.0, 19.0, 26.0, 104.0, 9.0, 25.0, 996.0, 8.0, 26.0, 86.0])
    return h
)";

inline model_runtime::TorchScriptPackSource stageSource(bool second) {
    model_runtime::PackManifest manifest{model_runtime::kPackVersion, "torchscript", {}};
    const LFM3AudioPackConfig config = packConfig();
    for (const auto& function : config.stages[0].functions) {
        const std::int64_t q = function.q;
        const std::int64_t span = function.span.value_or(kCacheLen);
        std::vector<FeatureDescription> inputs = {FeatureDescription("x", DataType::float16, {1, q, kHidden})};
        const char* table = second ? "s" : "g";
        inputs.push_back(FeatureDescription(std::string("cos_") + table, DataType::float16, {1, q, 8}));
        inputs.push_back(FeatureDescription(std::string("sin_") + table, DataType::float16, {1, q, 8}));
        inputs.push_back(FeatureDescription("mask_g", DataType::float16, {1, 1, q, span}));
        if (second) inputs.push_back(FeatureDescription("mask_s", DataType::float16, {1, 1, q, kFifo + q}));
        inputs.push_back(FeatureDescription("write_pos", DataType::int32, {1}));
        if (second) inputs.push_back(FeatureDescription("onehot", DataType::float16, {span}));
        manifest.functions.push_back(FunctionDescription(
            function.name, "run", inputs, {FeatureDescription("h", DataType::float16, {1, q, kHidden})},
            {FeatureDescription("cache", DataType::float32, {1, kCacheLen, 4})}));
    }
    return {second ? kStageBSource : kStageASource, {}, manifest, "lfm3 test stage"};
}

inline const char* const kHeadSource = R"(
def run(self, h: Tensor, rp: Tensor):
    v = h[0, 0, 8:56].reshape(16, 3)
    scores = (v[:, 0] + rp[0, 0, 0:16]).reshape(1, 4, 4)
    ids = (v[:, 1] * 1024.0 + v[:, 2]).reshape(1, 4, 4)
    return scores, ids
)";

inline model_runtime::TorchScriptPackSource headSource() {
    model_runtime::PackManifest manifest{
        model_runtime::kPackVersion,
        "torchscript",
        {FunctionDescription("main", "run",
                             {FeatureDescription("h", DataType::float16, {1, 1, kHidden}),
                              FeatureDescription("rp", DataType::float16, {1, 1, kVocab})},
                             {FeatureDescription("topk_v", DataType::float16, {1, 4, 4}),
                              FeatureDescription("topk_i", DataType::int32, {1, 4, 4})})}};
    return {kHeadSource, {}, manifest, "lfm3 test head"};
}

inline platform::JsonValue tokenizerJson() {
    using platform::JsonValue;
    JsonValue::Object vocab;
    // The byte alphabet's characters at 100 + byte (no merges: prompts encode one character at a time).
    std::int64_t next = 0x100;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        const std::int64_t scalar = printable ? byte : next++;
        std::string text;
        if (scalar < 0x80) {
            text += static_cast<char>(scalar);
        } else {
            text += static_cast<char>(0xC0 | (scalar >> 6));
            text += static_cast<char>(0x80 | (scalar & 0x3F));
        }
        vocab[text] = 100 + byte;
    }
    const char* words[] = {"Ġone", "Ġtwo", "Ġthree", "Ġfour"};
    for (int i = 0; i < 4; ++i) vocab[words[i]] = 1001 + i;
    JsonValue::Array added;
    for (const auto& [content, id] : std::vector<std::pair<const char*, std::int64_t>>{{"<|startoftext|>", 1},
                                                                                       {"<|im_start|>", 6},
                                                                                       {"<|im_end|>", 7},
                                                                                       {"<|stop_a|>", 124900},
                                                                                       {"<|stop_b|>", 125014}})
        added.emplace_back(JsonValue::Object{{"content", content}, {"id", id}, {"special", true}});
    return JsonValue::Object{{"model", JsonValue::Object{{"type", "BPE"}, {"vocab", std::move(vocab)}}},
                             {"added_tokens", std::move(added)}};
}

// Writes a sparse table of `rows` x 2048 halves whose word rows are marked as generated.
inline bool writeEmbeddingTable(const std::filesystem::path& path, std::int64_t rows) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(rows * kHidden * 2)) == 0;
    const std::uint16_t one = 0x3C00;
    for (std::int32_t id : kWordIds)
        if (id > 0 && id < rows) ok = ok && ::pwrite(fd, &one, 2, static_cast<off_t>((id * kHidden + 2) * 2)) == 2;
    return ::close(fd) == 0 && ok;
}

inline bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

// Writes the whole pack into `pack` (the "lfm3-audio-2b" folder): compiled models, or packages to compile when
// `asPackages`.
inline bool writePack(const std::filesystem::path& pack, bool asPackages = false, std::int64_t tableRows = kTableRows) {
    const auto write = [&](const std::string& name, const model_runtime::TorchScriptPackSource& source) {
        const std::filesystem::path folder = pack / "coreml" / (name + (asPackages ? ".mlpackage" : ".mlmodelc"));
        const auto written = asPackages ? model_runtime::write_torchscript_package(folder, source)
                                        : model_runtime::write_torchscript_pack(folder, source);
        if (!written) std::fprintf(stderr, "%s: %s\n", name.c_str(), written.error().detail.c_str());
        return static_cast<bool>(written);
    };
    LFM3AudioPackConfig config = packConfig();
    config.embedding.shape = {tableRows, kHidden};
    return write("LFM3-A-C4160-int8b32", stageSource(false)) && write("LFM3-B-C4160-int8b32", stageSource(true)) &&
           write("LFM3-Head-int8b32", headSource()) && write("AudioEncoder-fp16", encoderSource()) &&
           writeText(pack / "assets" / "config.json",
                     platform::write_json(config.encode(), platform::JsonStyle::compact).value()) &&
           writeText(pack / "assets" / "tokenizer.json",
                     platform::write_json(tokenizerJson(), platform::JsonStyle::compact).value()) &&
           writeEmbeddingTable(pack / "assets" / "embed_tokens.f16.bin", tableRows);
}

// Audio of tokens (1,280 samples each): bucket 0 is the quiet background, 1 to 4 the words.
inline std::vector<float> spoken(const std::vector<int>& buckets, std::uint32_t seed = 5) {
    std::vector<float> samples;
    samples.reserve(buckets.size() * 1280);
    std::uint32_t state = seed;
    for (int bucket : buckets)
        for (int i = 0; i < 1280; ++i) {
            state = state * 1664525u + 1013904223u;
            samples.push_back(kAmplitudes[bucket] * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f));
        }
    return samples;
}

}  // namespace tessary::brenvale::lfm3_test
