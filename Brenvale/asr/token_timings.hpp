#pragma once

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/model-hub/app_logger.hpp"

#include <cstdint>
#include <vector>

namespace tessary::brenvale {

// The decoder's parallel token lists.
struct TokenLists {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> frames;
    std::vector<float> confidences;
    std::vector<std::int64_t> durations;
    friend bool operator==(const TokenLists&, const TokenLists&) = default;
};

// Drops tokens whose piece is "<unk>"; a list whose length differs from the tokens' is returned unchanged.
[[nodiscard]] TokenLists filterSpecialTokens(const Vocabulary& vocabulary, TokenLists lists);

// One timing per token, sorted by frame (stable), moved earlier by TDT_EMISSION_DELAY_FRAMES frames (default 1,
// read on every call). Empty when the tokens are empty or the frames or confidences differ in length.
[[nodiscard]] std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, const TokenLists& lists);

// The mean confidence within [0.1, 1]; 0.1 for empty text; 0.5 (with a warning) when confidences are missing.
[[nodiscard]] float calculateConfidence(const AppLogger& logger, std::size_t tokenCount, bool textIsEmpty,
                                        const std::vector<float>& confidences);

// Every word-boundary marker (U+2581) replaced by one space.
[[nodiscard]] std::string with_spaces(std::string text);

// Pieces of the ids joined, "<unk>" and empty pieces and unknown ids left out, markers as spaces, trimmed.
[[nodiscard]] std::string convertTokensToText(const Vocabulary& vocabulary, const std::vector<std::int64_t>& ids);

}  // namespace tessary::brenvale
