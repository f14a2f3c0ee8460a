#pragma once

// The values custom-vocabulary boosting exchanges with the recognition core: results carry the rescorer's
// decisions, and a manager holds a boosting session through this interface. The vocabulary target implements
// it (the recognition core cannot depend on that target).

#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct TokenTiming;

namespace VocabularyRescorer {

// One replacement decision.
struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;
    friend bool operator==(const RescoringResult&, const RescoringResult&) = default;
};

// The outcome of one rescoring pass.
struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
    friend bool operator==(const RescoreOutput&, const RescoreOutput&) = default;
};

}  // namespace VocabularyRescorer

// A boosting session over the recognised text, its token timings and the 16 kHz samples.
class VocabularyBoostingSession {
public:
    virtual ~VocabularyBoostingSession() = default;
    // The rescored text, or nothing when the session leaves the text alone.
    [[nodiscard]] virtual std::optional<VocabularyRescorer::RescoreOutput> rescore(
        const std::string& text, const std::vector<TokenTiming>& tokenTimings,
        const std::vector<float>& audioSamples) = 0;
};

}  // namespace tessary::brenvale
