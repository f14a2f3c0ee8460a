/*
 * Turns per-frame CTC log-probabilities into text, either by taking the best token of each frame
 * or by a prefix beam search. The array overloads first copy their data into rows and then call
 * the row overloads, so the decoding rules live in one place. Both routes end with collapsed token
 * ids, which are joined into text by the same function. The beam search sums alignments of a
 * prefix in natural-log space and, when given a language model, adds word scores to rank the
 * prefixes.
 */
#include "Brenvale/vocabulary/ctc_decoding.hpp"

#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tessary::brenvale {
namespace {

// The logarithm of probability zero: adding any finite log-probability leaves it unchanged, so an
// impossible path stays impossible.
constexpr float kNever = -std::numeric_limits<float>::infinity();
// Takes three bytes in UTF-8, and its byte size is what the beam search cuts off a piece.
constexpr std::string_view kMarker = "\u2581";

std::string joined(const std::vector<std::string>& pieces) {
    std::string word;
    for (const std::string& piece : pieces) word += piece;
    return word;
}

// The rows of a [1, T, V, …] single-precision row-major array; nothing for any other.
std::optional<std::vector<std::vector<float>>> rows_of(const model_runtime::MultiArray& array) {
    const auto& shape = array.shape();
    // The copy below steps a raw float pointer, so another element type or a layout with gaps
    // would be misread. Only the first entry of the leading dimension is read.
    if (shape.size() < 3 || array.data_type() != model_runtime::DataType::float32 || !array.is_contiguous())
        return std::nullopt;
    const std::int64_t frames = shape[1];
    const std::int64_t width = shape[2];
    const auto* data = static_cast<const float*>(array.data());
    std::vector<std::vector<float>> rows;
    rows.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) rows.emplace_back(data + t * width, data + (t + 1) * width);
    return rows;
}

}  // namespace

// Factoring out the larger value keeps the exponentials from underflowing: for -200 and -200,
// e^-200 is zero in a float, while this gives -200 + ln 2, about -199.31. The early returns also
// keep two negative infinities from being subtracted, which would give NaN.
float logAddExp(float a, float b) {
    if (a == kNever) return b;
    if (b == kNever) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::optional<std::int64_t> CtcBeam::lastToken() const {
    if (prefix.empty()) return std::nullopt;
    return prefix.back();
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (std::int64_t id : ids)
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    // Marks are replaced after joining, so the first word's mark becomes a leading space, which
    // the trim then removes.
    const std::string spaced = replace_all(text, kMarker, " ");
    return trim_code_points(
        spaced, [](char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; });
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> previous;
    for (const std::vector<float>& row : logProbs) {
        // An empty row leaves the previous token as it was, so a run of one token continues across
        // it.
        if (row.empty()) continue;
        const auto best = static_cast<std::int64_t>(std::ranges::max_element(row) - row.begin());
        if (best != blankId && best != previous) ids.push_back(best);
        // Blanks are remembered too: a, a, blank, a gives a, a, because the blank ends the first
        // run.
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const model_runtime::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    const auto rows = rows_of(logProbs);
    return rows ? ctcGreedyDecode(*rows, vocabulary, blankId) : std::string();
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const auto width = static_cast<std::int64_t>(logProbs.front().size());
    // Before any frame the empty prefix is certain (ln 1 = 0) and counts as ending in a blank, so
    // that any first token may follow.
    std::vector<CtcBeam> beams{CtcBeam{{}, 0.0F, kNever, 0.0F, {}, std::nullopt}};
    std::vector<std::int64_t> order(static_cast<std::size_t>(width));
    for (const std::vector<float>& row : logProbs) {
        if (static_cast<std::int64_t>(row.size()) != width) return {};  // every row must be as wide as the first
        // A blank id outside the row makes blank paths impossible instead of reading out of
        // bounds.
        const float blank = blankId >= 0 && blankId < width ? row[blankId] : kNever;
        std::iota(order.begin(), order.end(), 0);
        std::ranges::stable_sort(order, [&](std::int64_t a, std::int64_t b) { return row[a] > row[b]; });
        std::vector<std::int64_t> candidates;
        for (std::int64_t id : order) {
            if (static_cast<std::int64_t>(candidates.size()) >= tokenCandidates) break;
            // The blank takes none of the candidate places, since it is handled separately for
            // every beam.
            if (id != blankId) candidates.push_back(id);
        }
        // Keyed by prefix, so different alignments of the same tokens add up in one entry. The
        // language-model state follows from the prefix alone, so it doesn't matter which path
        // creates the entry.
        std::map<std::vector<std::int64_t>, CtcBeam> next;
        // Adds a probability to one field of a prefix's entry; a new entry takes the given language-model state.
        auto add = [&](const std::vector<std::int64_t>& prefix, bool toBlank, float p, float lmScore,
                       const std::vector<std::string>& pieces, const std::optional<std::string>& prevWord) {
            auto [entry, created] =
                next.try_emplace(prefix, CtcBeam{prefix, kNever, kNever, lmScore, pieces, prevWord});
            float& field = toBlank ? entry->second.pBlank : entry->second.pNonBlank;
            field = logAddExp(field, p);
        };
        for (const CtcBeam& beam : beams) {
            const float acoustic = beam.totalAcoustic();
            add(beam.prefix, true, acoustic + blank, beam.lmScore, beam.wordPieces, beam.prevWord);
            for (std::int64_t c : candidates) {
                const float lp = row[c];
                const auto found = vocabulary.find(c);
                const std::string piece = found == vocabulary.end() ? std::string() : found->second;
                float delta = 0;
                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> prevWord = beam.prevWord;
                if (lm != nullptr) {
                    if (piece.starts_with(kMarker)) {
                        // A word is complete only when the next one starts, so it is scored here.
                        // At the first mark no pieces are held and nothing is scored.
                        if (const std::string word = joined(beam.wordPieces); !word.empty()) {
                            delta = wordBonus + lmWeight * lm->score(word, beam.prevWord);
                            prevWord = word;
                        }
                        const std::string rest = piece.substr(kMarker.size());
                        pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
                    } else {
                        pieces.push_back(piece);
                    }
                }
                std::vector<std::int64_t> extended = beam.prefix;
                extended.push_back(c);
                // A repeated token has two meanings. After paths ending in that token it merely
                // prolongs it, so the prefix stays; only paths ending in a blank can start a
                // second copy.
                if (beam.lastToken() == c) {
                    add(beam.prefix, false, beam.pNonBlank + lp, beam.lmScore, beam.wordPieces, beam.prevWord);
                    add(extended, false, beam.pBlank + lp, beam.lmScore + delta, pieces, prevWord);
                } else {
                    add(extended, false, acoustic + lp, beam.lmScore + delta, pieces, prevWord);
                }
            }
        }
        beams.clear();
        for (auto& [prefix, beam] : next) beams.push_back(std::move(beam));
        std::ranges::stable_sort(beams, [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        // A width of zero or less drops all beams, and the result is then empty.
        if (static_cast<std::int64_t>(beams.size()) > std::max<std::int64_t>(beamWidth, 0))
            beams.resize(static_cast<std::size_t>(std::max<std::int64_t>(beamWidth, 0)));
    }
    // No mark follows the last word, so it is scored here. This can change the ranking, hence the
    // new search for the maximum below.
    if (lm != nullptr)
        for (CtcBeam& beam : beams)
            if (const std::string word = joined(beam.wordPieces); !word.empty())
                beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
    if (beams.empty()) return {};
    const auto best = std::ranges::max_element(beams, {}, &CtcBeam::total);
    return decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const model_runtime::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
    const auto rows = rows_of(logProbs);
    return rows ? ctcBeamSearch(*rows, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates)
                : std::string();
}

}  // namespace tessary::brenvale
