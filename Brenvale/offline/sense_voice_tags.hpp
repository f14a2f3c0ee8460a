#pragma once

// SenseVoice's rich tags: the language, emotion and event tag tokens "<|name|>" of a vocabulary, and the
// softmax over one kind's candidates of one row of logits.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct SenseVoiceTagScore {
    std::string tag;
    float probability = 0;
    friend bool operator==(const SenseVoiceTagScore&, const SenseVoiceTagScore&) = default;
};

struct SenseVoiceTagScores {
    std::vector<SenseVoiceTagScore> language;
    std::vector<SenseVoiceTagScore> emotion;
    std::vector<SenseVoiceTagScore> event;
    friend bool operator==(const SenseVoiceTagScores&, const SenseVoiceTagScores&) = default;
};

namespace SenseVoiceTagScoring {

struct Candidate {
    std::int64_t id = 0;
    std::string tag;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};
struct Candidates {
    std::vector<Candidate> language;
    std::vector<Candidate> emotion;
    std::vector<Candidate> event;
};

// The tag tokens of the vocabulary; of two tokens with one name the lower id is kept.
[[nodiscard]] Candidates makeCandidates(const std::map<std::int64_t, std::string>& vocabulary);
// Candidates inside the row with a finite logit, by probability (highest first, ties in candidate order).
[[nodiscard]] std::vector<SenseVoiceTagScore> score(std::span<const float> row,
                                                    const std::vector<Candidate>& candidates);

}  // namespace SenseVoiceTagScoring
}  // namespace tessary::brenvale
