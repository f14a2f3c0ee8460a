#pragma once

// The audio language model's test pack: a configuration of the real kind, written by the tests.

#include "Brenvale/lfm3/lfm3_pack_config.hpp"

namespace tessary::brenvale::lfm3_test {

inline constexpr std::int64_t kHidden = 2048;
inline constexpr std::int64_t kVocab = 131'072;
inline constexpr std::int64_t kTableRows = 125'056;  // every fixed id of the model (up to 125032) has a row
inline constexpr std::int64_t kCacheLen = 512;

inline LFM3AudioPackConfig packConfig() {
    using Function = LFM3AudioPackConfig::Function;
    LFM3AudioPackConfig config;
    config.hiddenSize = kHidden;
    config.vocabSize = kVocab;
    config.headDim = 8;
    config.cacheLen = kCacheLen;
    config.fifoLen = 8;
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

}  // namespace tessary::brenvale::lfm3_test
