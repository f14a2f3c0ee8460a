/*
 * Picks the language, emotion and event tags out of a vocabulary and turns one row of logits into
 * probabilities for the tags of one kind. makeCandidates gives three lists of ids with names;
 * score takes one such list and normalises over it alone, so the kinds do not compete with each
 * other. No state is kept between calls.
 */
#include "Brenvale/offline/sense_voice_tags.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

namespace tessary::brenvale::SenseVoiceTagScoring {
namespace {

// This order becomes the order of the emotion candidates and, through the stable sort in score,
// decides ties. Names match by exact case.
constexpr std::array<std::string_view, 9> kEmotions{"HAPPY",     "SAD",       "ANGRY", "NEUTRAL",    "FEARFUL",
                                                    "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"};
constexpr std::array<std::string_view, 11> kEvents{"Speech", "BGM",   "Laughter", "Applause",     "Cry",      "Sneeze",
                                                   "Breath", "Cough", "Sing",     "Speech_Noise", "Event_UNK"};

// Characters as a reader counts them (grapheme clusters).
std::int64_t perceivedLength(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.countChar32();
    characters->setText(text);
    std::int64_t count = 0;
    for (std::int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) ++count;
    return count;
}

std::vector<Candidate> listed(const std::map<std::string, std::int64_t>& tags,
                              std::span<const std::string_view> names) {
    std::vector<Candidate> found;
    for (std::string_view name : names)
        if (const auto entry = tags.find(std::string(name)); entry != tags.end())
            found.push_back({entry->second, entry->first});
    return found;
}

}  // namespace

Candidates makeCandidates(const std::map<std::int64_t, std::string>& vocabulary) {
    std::map<std::string, std::int64_t> tags;
    // Ids ascending: the first id of a name stays.
    for (const auto& [id, token] : vocabulary) {
        if (!token.starts_with("<|") || !token.ends_with("|>")) continue;
        // Five characters or more leave a name between the marks. "<||>" has four and is dropped,
        // as is "<|>", whose two marks share one bar and for which size() - 4 below would wrap
        // around.
        if (perceivedLength(icu::UnicodeString::fromUTF8(token)) <= 4) continue;
        tags.emplace(token.substr(2, token.size() - 4), id);
    }
    Candidates candidates;
    candidates.emotion = listed(tags, kEmotions);
    candidates.event = listed(tags, kEvents);
    for (const auto& [name, id] : tags) {
        icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(name);
        lowered.toLower(icu::Locale::getRoot());
        std::string lower;
        lowered.toUTF8String(lower);
        // A name that lowercasing leaves unchanged counts as a language: "en" and "nospeech" pass,
        // "Speech" does not, and "withitn" and "woitn" fall to the second test.
        if (lower == name && name.find("itn") == std::string::npos) candidates.language.push_back({id, name});
    }
    std::ranges::sort(candidates.language, {}, &Candidate::id);
    return candidates;
}

std::vector<SenseVoiceTagScore> score(std::span<const float> row, const std::vector<Candidate>& candidates) {
    std::vector<const Candidate*> kept;
    // The range test has to come before the read, since an id may lie past the end of the row; an
    // infinity or NaN would spoil the sum.
    for (const Candidate& candidate : candidates)
        if (candidate.id >= 0 && candidate.id < static_cast<std::int64_t>(row.size()) &&
            std::isfinite(row[static_cast<std::size_t>(candidate.id)]))
            kept.push_back(&candidate);
    if (kept.empty()) return {};
    float largest = row[static_cast<std::size_t>(kept.front()->id)];
    for (const Candidate* candidate : kept) largest = std::max(largest, row[static_cast<std::size_t>(candidate->id)]);
    std::vector<float> exponentials;
    float sum = 0.0f;
    for (const Candidate* candidate : kept) {
        // Subtracting the largest logit keeps exp from overflowing, as the top term is exp(0) = 1.
        // Logits 0, 2, 1 give about 0.135, 1 and 0.368, hence probabilities 0.090, 0.665 and
        // 0.245.
        exponentials.push_back(std::exp(row[static_cast<std::size_t>(candidate->id)] - largest));
        sum += exponentials.back();
    }
    if (!(sum > 0.0f)) return {};
    std::vector<SenseVoiceTagScore> scores;
    for (std::size_t i = 0; i < kept.size(); ++i) scores.push_back({kept[i]->tag, exponentials[i] / sum});
    std::ranges::stable_sort(scores, std::greater<>{}, &SenseVoiceTagScore::probability);
    return scores;
}

}  // namespace tessary::brenvale::SenseVoiceTagScoring
