#pragma once

// Corrects plain-text transcripts without token timings: the vocabulary terms the spotter hears in the audio
// replace the most similar run of words, or are inserted where their time falls.

#include "Brenvale/vocabulary/ctc_keyword_spotter.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        std::vector<std::string> detected;  // one text per term spotted, ascending
        std::vector<std::string> applied;   // in the order written
        friend bool operator==(const Result&, const Result&) = default;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore = 0;
    float minSimilarity = 0;
    float maxSimilarity = 0.97F;
    bool insertOnMiss = false;
    float insertScoreFloor = 0;

    // The small CTC model set through the hub, its tokenizer, and a spotter with blank 1024.
    [[nodiscard]] static std::expected<CanaryKeywordBooster, std::string> load(float minScore, float minSimilarity,
                                                                               bool insertOnMiss,
                                                                               float insertScoreFloor);

    [[nodiscard]] AsrResult<Result> boost(const std::string& transcript, std::span<const float> audioSamples,
                                          const CustomVocabularyContext& vocabulary) const;
};

}  // namespace tessary::brenvale
