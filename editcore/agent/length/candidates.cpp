/*
 * Turns one kind of possible cut in a project view into a flat list of candidates, each holding
 * what to cut, how many seconds it frees and a cost. `collect_candidates` first notes which clips
 * hold no words, then branches on the kind. That set gives dead air and long pauses a cost of 1 in
 * silent clips and 0 elsewhere, while fillers and earlier takes cost 0. Only whole sentences get a
 * graded cost and are sorted by it; the other kinds keep the order in which they were found. The
 * excluded set is consulted just for the two kinds that cut whole sentences.
 */
#include "editcore/agent/length/candidates.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/try.hpp"
#include "editcore/agent/edits/pauses.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/length/sentence_lengths.hpp"
#include "editcore/agent/order/record_order.hpp"
#include "editcore/agent/selects/similar_words.hpp"

namespace tessary::agent::length {
namespace {

constexpr double kDeadAirPad = 0.1;
// Must stay above `kRetainedPause`: the seconds freed are the pause minus the retained part, so a
// lower threshold could list cuts of zero or negative length.
constexpr double kLongPause = 0.45;
constexpr double kRetainedPause = 0.4;
constexpr double kTakeThreshold = 0.8;
constexpr double kLowContentWeight = 0.1;

// The low-content words beyond the stop words.
constexpr std::array<std::string_view, 16> kSmallTalk = {"hi",     "mm",      "hey",      "bye",      "yep",   "yup",
                                                         "hmm",    "huh",     "wow",      "guys",     "hello", "thank",
                                                         "thanks", "welcome", "everyone", "everybody"};

bool is_low_content(std::string_view word) {
    return selects::is_stop_word(word) || std::ranges::find(kSmallTalk, word) != kSmallTalk.end();
}

// A clip with no sentences, or with pauses alone, counts as silent.
bool has_speech(const view::ViewClip& clip) {
    return std::ranges::any_of(clip.sentences, [](const view::ViewSentence& sentence) {
        return std::ranges::any_of(
            sentence.units, [](const view::ViewUnit& unit) { return std::holds_alternative<view::WordUnit>(unit); });
    });
}

std::vector<CutCandidate> dead_air(const std::vector<pauses::DeadAirTrim>& trims,
                                   const std::set<std::string, std::less<>>& silent_clips) {
    std::vector<CutCandidate> candidates;
    for (const auto& trim : trims) {
        // One edit touching a silent clip is enough to give the whole trim the higher cost, since
        // its edits are offered as a single candidate.
        const bool silent = std::ranges::any_of(trim.edits, [&](const edit::Command& command) {
            const auto* edge = std::get_if<edit::Command::SetPauseEdge>(&command.value);
            return edge && silent_clips.contains(edge->segment_id);
        });
        candidates.push_back({trim.edits, trim.removed, silent ? 1.0 : 0.0});
    }
    return candidates;
}

// Scores a sentence by how much would be lost with it: words said nowhere else weigh most,
// repeated or low-content words little.
std::vector<CutCandidate> sentences(const std::vector<SpokenSentence>& spoken, const SentenceSet& excluded) {
    // How often each word is spoken, looked up once for every word of every sentence: hashed, as nothing
    // walks it in order. The words stay in `spoken` for the whole call.
    std::unordered_map<std::string_view, std::size_t> counts;
    // Excluded sentences are counted too, because their words are still spoken and make the same
    // words elsewhere less unique.
    for (const auto& sentence : spoken)
        for (const auto& word : sentence.words) ++counts[word];
    struct Scored {
        CutCandidate candidate;
        view::SentenceKey key;
    };
    std::vector<Scored> scored;
    for (const auto& sentence : spoken) {
        if (excluded.contains(sentence.key)) continue;
        // The set makes a repeated word add to the score once, though `counts` has every
        // utterance. A content word said three times in one sentence and nowhere else adds 1/3,
        // not 1.
        const std::set<std::string_view> words(sentence.words.begin(), sentence.words.end());
        double score = 0;
        for (const auto word : words) {
            const auto count = counts.find(word);
            const double times = count == counts.end() ? 1.0 : static_cast<double>(count->second);
            // A content word said once adds 1.0; a low-content word said twice adds 0.1 / 2 =
            // 0.05.
            score += (is_low_content(word) ? kLowContentWeight : 1.0) / times;
        }
        scored.push_back({{SentenceCut{sentence.label, sentence.key}, sentence.seconds, score}, sentence.key});
    }
    // Equal costs fall back to length, and the stable sort leaves full ties in spoken order, so
    // the result is repeatable.
    const auto order = [](std::vector<Scored>& list) {
        std::ranges::stable_sort(list, [](const Scored& a, const Scored& b) {
            if (order::double_before(a.candidate.cost, b.candidate.cost)) return true;
            if (order::double_before(b.candidate.cost, a.candidate.cost)) return false;
            return order::double_before(a.candidate.length, b.candidate.length);
        });
    };
    order(scored);
    if (spoken.size() >= 2) {
        // Puts the closing sentence behind all others. A distinct word adds at most 1, so no score
        // exceeds `counts.size()`, and adding one more than that always outranks them. If the
        // closing sentence is excluded, nothing matches and the order stands.
        for (auto& entry : scored)
            if (entry.key == spoken.back().key) entry.candidate.cost += static_cast<double>(counts.size()) + 1;
        order(scored);
    }
    std::vector<CutCandidate> out;
    out.reserve(scored.size());
    for (auto& entry : scored) out.push_back(std::move(entry.candidate));
    return out;
}

}  // namespace

std::expected<std::vector<CutCandidate>, std::string> collect_candidates(const plan::Plan& plan,
                                                                         const view::ProjectView& view, CutKind kind,
                                                                         const SentenceSet& excluded) {
    std::set<std::string, std::less<>> silent_clips;
    for (const auto& clip : view.clips)
        if (!has_speech(clip)) silent_clips.insert(clip.segment_id);
    std::vector<CutCandidate> candidates;
    switch (kind) {
    case CutKind::dead_air: {
        // A failure here leaves the function with the error; a result without trims gives an empty
        // list.
        const auto trims = TRY(pauses::dead_air_edits(plan, view, kDeadAirPad));
        if (trims) candidates = dead_air(*trims, silent_clips);
        break;
    }
    case CutKind::fillers:
        for (const auto& word : words::find_fillers(view, words::default_fillers()))
            candidates.push_back({std::vector<edit::Command>{edit::Command{edit::Command::CutUnits{{word.element_id}}}},
                                  view::seconds_of(word.at.end) - view::seconds_of(word.at.start), 0});
        break;
    case CutKind::earlier_takes: {
        const auto spoken = sentence_lengths(view.clips);
        for (std::size_t i = 0; i < spoken.size(); ++i) {
            if (excluded.contains(spoken[i].key)) continue;
            // A sentence is an earlier take if either of the next two resembles it, so one
            // sentence may sit between the takes. With A, B, A again, the first A is listed and
            // the last is kept. An excluded sentence is never listed but can still serve as the
            // later take.
            const bool again =
                (i + 1 < spoken.size() &&
                 selects::similar_words(spoken[i].words, spoken[i + 1].words, kTakeThreshold)) ||
                (i + 2 < spoken.size() && selects::similar_words(spoken[i].words, spoken[i + 2].words, kTakeThreshold));
            if (again) candidates.push_back({SentenceCut{spoken[i].label, spoken[i].key}, spoken[i].seconds, 0});
        }
        break;
    }
    case CutKind::long_pauses:
        for (const auto& clip : view.clips) {
            const double cost = silent_clips.contains(clip.segment_id) ? 1.0 : 0.0;
            for (const auto& sentence : clip.sentences)
                for (const auto& unit : sentence.units)
                    if (const auto* pause = std::get_if<view::PauseUnit>(&unit)) {
                        const double length =
                            view::seconds_of(pause->source.end) - view::seconds_of(pause->source.start);
                        // The length is what the cut frees, not the whole pause: 1.0 s gives 0.6
                        // s. A pause of exactly 0.45 s is left alone.
                        if (length > kLongPause) candidates.push_back({*pause, length - kRetainedPause, cost});
                    }
        }
        break;
    case CutKind::sentences: candidates = sentences(sentence_lengths(view.clips), excluded); break;
    }
    return candidates;
}

}  // namespace tessary::agent::length
