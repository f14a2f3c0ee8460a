/*
 * Finds vocabulary terms in the audio and writes them into a transcript that has words but no
 * times. Boosting first makes sure that the terms have token ids, lets the spotter score them, and
 * keeps the best detection per lower-cased term. The detections are then applied one by one to a
 * shared word list, so each change is seen by the terms after it. A term replaces its most similar
 * run of words or, if that is allowed, is inserted at a place estimated from its start time.
 */
#include "Brenvale/vocabulary/canary_keyword_booster.hpp"

#include "Brenvale/vocabulary/candidate_comparison.hpp"
#include "Brenvale/vocabulary/vocabulary_rescorer.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "base/try.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tessary::brenvale {
namespace {

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t count) {
    std::string out;
    // The range is clipped at the end of the list, so a count that reaches too far gives a shorter
    // text.
    for (std::size_t i = from; i < from + count && i < words.size(); ++i) out += (i == from ? "" : " ") + words[i];
    return out;
}

std::string without_punctuation(std::string_view text) {
    std::string out;
    // Apostrophes and hyphens are punctuation too, so "don't" becomes "dont".
    for (char32_t c : code_points(text))
        if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) == 0) append_utf8(out, c);
    return out;
}

}  // namespace

std::expected<CanaryKeywordBooster, std::string> CanaryKeywordBooster::load(float minScore, float minSimilarity,
                                                                            bool insertOnMiss, float insertScoreFloor) {
    auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    if (!models) return std::unexpected(models.error().errorDescription());
    auto tokenizer = CtcTokenizer::load();
    if (!tokenizer) return std::unexpected(tokenizer.error().errorDescription());
    return CanaryKeywordBooster{CtcKeywordSpotter(std::make_shared<const CtcModels>(std::move(*models)),
                                                  ContextBiasingConstants::defaultBlankId),
                                std::move(*tokenizer),
                                minScore,
                                minSimilarity,
                                0.97F,
                                insertOnMiss,
                                insertScoreFloor};
}

AsrResult<CanaryKeywordBooster::Result> CanaryKeywordBooster::boost(const std::string& transcript,
                                                                    std::span<const float> audioSamples,
                                                                    const CustomVocabularyContext& vocabulary) const {
    std::vector<CustomVocabularyTerm> terms;
    for (const CustomVocabularyTerm& term : vocabulary.terms()) {
        // Ids already present are kept. Other terms are rebuilt with ids encoded from their text,
        // as the spotter works on token ids.
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
            terms.push_back(term);
        } else {
            terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, tokenizer->encode(term.text));
        }
    }
    const CustomVocabularyContext copied(std::move(terms), vocabulary.alpha(), vocabulary.minCtcScore(),
                                         vocabulary.minSimilarity(), vocabulary.minCombinedConfidence(),
                                         vocabulary.minTermLength());
    const SpotKeywordsResult spotted = TRY(spotter.spotKeywordsWithLogProbs(audioSamples, copied, minScore));
    std::vector<std::string> order;
    // The pointers refer to elements of the spotted detections, which must stay alive and
    // unchanged until the last candidate is applied.
    std::map<std::string, const KeywordDetection*> best;
    for (const KeywordDetection& detection : spotted.detections) {
        if (detection.score < minScore) continue;
        // Detections that differ only in letter case count as one term. On equal scores the
        // earlier one stays.
        auto [entry, inserted] = best.try_emplace(detection.term.textLowercased, &detection);
        if (inserted)
            order.push_back(detection.term.textLowercased);
        else if (detection.score > entry->second->score)
            entry->second = &detection;
    }
    Result result{transcript, {}, {}};
    for (const auto& [key, detection] : best) result.detected.push_back(detection->term.text);
    // The map is ordered by lower-cased text, so the original spellings need a sort of their own.
    std::ranges::sort(result.detected);
    if (best.empty()) return result;
    std::vector<const KeywordDetection*> candidates;
    for (const std::string& key : order) candidates.push_back(best.at(key));
    // Terms with more words go first, then higher scores. Once "New York City" is written, "New
    // York" is found in the text and skipped, instead of competing for the same words.
    std::ranges::stable_sort(candidates, [](const KeywordDetection* a, const KeywordDetection* b) {
        const std::size_t aw = VocabularyRescorer::spaceSeparatedWords(a->term.text).size();
        const std::size_t bw = VocabularyRescorer::spaceSeparatedWords(b->term.text).size();
        if (aw != bw) return aw > bw;
        return a->score > b->score;
    });
    std::vector<std::string> words = VocabularyRescorer::spaceSeparatedWords(transcript);
    // The samples are counted as 16000 per second. The lower limit keeps empty audio from causing
    // a division by zero below.
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
    for (const KeywordDetection* detection : candidates) {
        const CustomVocabularyTerm& term = detection->term;
        // The text is joined afresh for each term because earlier replacements and insertions may
        // already have brought it in.
        if (lower_root(join(words, 0, words.size())).find(term.textLowercased) != std::string::npos) continue;
        const std::vector<std::string> termWords = VocabularyRescorer::spaceSeparatedWords(term.text);
        const std::size_t n = std::max<std::size_t>(termWords.size(), 1);
        std::optional<std::size_t> window;
        float similarity = 0;
        // The window has as many words as the term. The size test comes first, so a transcript
        // shorter than the term has no window.
        for (std::size_t i = 0; words.size() >= n && i + n <= words.size(); ++i) {
            const float s = VocabularyRescorer::stringSimilarity(without_punctuation(lower_root(join(words, i, n))),
                                                                 term.textLowercased);
            // The strict comparison keeps the leftmost of equally similar windows and never picks
            // one with similarity 0.
            if (s > similarity) {
                similarity = s;
                window = i;
            }
        }
        if (window && similarity >= minSimilarity && similarity < maxSimilarity) {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*window),
                        words.begin() + static_cast<std::ptrdiff_t>(*window + n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*window), termWords.begin(), termWords.end());
            result.applied.push_back(term.text);
        } else if (insertOnMiss && detection->score >= insertScoreFloor && !words.empty()) {
            // The start time is mapped to a word position in proportion: 5 s into 20 s of audio
            // with 10 words gives 2.5, rounded to 3, so the term goes in after the third word.
            const double ratio = std::clamp(detection->startTime / duration, 0.0, 1.0);
            const auto position = std::min<std::size_t>(
                static_cast<std::size_t>(std::llround(ratio * static_cast<double>(words.size()))), words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
            result.applied.push_back(term.text);
        }
    }
    // Joining leaves one space between words, so runs of spaces are not preserved here. With no
    // detections the transcript was returned above as it came.
    result.text = join(words, 0, words.size());
    return result;
}

}  // namespace tessary::brenvale
