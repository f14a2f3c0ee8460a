#include "editcore/agent/length/fit.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/edits/pauses.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/edits/words_detail.hpp"
#include "editcore/agent/length/candidates.hpp"
#include "editcore/agent/length/sentence_lengths.hpp"
#include "editcore/agent/length/sets.hpp"
#include "editcore/agent/order/record_order.hpp"

namespace tessary::agent::length {
namespace {

constexpr double kReach = 0.001;
constexpr double kToleranceFactor = 0.05;
constexpr double kToleranceFloor = 0.5;
constexpr double kPauseMargin = 0.003;
constexpr double kFitRetainedPause = 0.4;
constexpr int kSetRounds = 3;
// Commands kept free for the kinds that may follow a greedy kind: one cut of fillers, and one cut per round
// of earlier takes and of sentences. Every commit of a fit is budgeted to one request: a plan may answer
// several, but a fit that shortens thousands of pauses one by one costs the store a commit per request where
// cutting what follows reaches the same length in one.
constexpr std::size_t kLaterRoom = 1 + 2 * kSetRounds;

constexpr CutKind kKinds[] = {CutKind::dead_air, CutKind::fillers, CutKind::earlier_takes, CutKind::long_pauses,
                              CutKind::sentences};

// The `limit` longest candidates (on equal lengths the later ones), in candidate order.
std::vector<std::size_t> longest_set(const std::vector<CutCandidate>& candidates, std::size_t limit) {
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return order::double_before(candidates[b].length, candidates[a].length) ||
               (!order::double_before(candidates[a].length, candidates[b].length) && a > b);
    });
    order.resize(std::min(limit, order.size()));
    std::ranges::sort(order);
    return order;
}

struct Tally {
    std::size_t count = 0;
    double seconds = 0;
};

struct Fit {
    plan::Plan& plan;
    double target = 0;
    double tolerance = 0;
    double length = 0;
    SentenceSet kept;
    SentenceSet cut = {};  // by this fit
    std::map<CutKind, Tally> tally = {};
    std::vector<std::string> takes = {};
    std::vector<std::string> sentences = {};
    std::size_t partly = 0;

    bool reached() const { return length <= target + kReach; }

    void count(CutKind kind, std::size_t removals) {
        const double now = plan.length();
        auto& entry = tally[kind];
        entry.count += removals;
        entry.seconds += length - now;
        length = now;
    }

    SentenceSet excluded() const {
        SentenceSet all = kept;
        all.insert(cut.begin(), cut.end());
        return all;
    }

    // One pick of a greedy kind among the candidates of least cost: the shortest that meets the need within
    // the window, else the longest below it; none ends the kind.
    std::optional<std::size_t> pick(const std::vector<CutCandidate>& candidates, const std::vector<bool>& used,
                                    CutKind kind) const {
        const double need = length - target;
        const double lo = need - kReach;
        const double hi = need + tolerance;
        std::optional<double> least;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (!used[i] && (!least || candidates[i].cost < *least)) least = candidates[i].cost;
        std::optional<std::size_t> within;
        std::optional<std::size_t> below;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (used[i] || candidates[i].cost != *least) continue;
            const double x = candidates[i].length;
            if (x >= lo && (kind == CutKind::long_pauses || x <= hi)) {
                if (!within || order::double_before(x, candidates[*within].length)) within = i;
            } else if (x < lo) {
                if (!below || !order::double_before(x, candidates[*below].length)) below = i;
            }
        }
        return within ? within : below;
    }

    std::expected<void, std::string> greedy(CutKind kind) {
        const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();  // whole across the commits
        const view::ProjectView& view = *shared;
        const auto candidates = TRY(collect_candidates(plan, view, kind, excluded()));
        std::vector<bool> used(candidates.size(), false);
        // A greedy removal changes nothing but its own length, so its saving is known before it is committed:
        // the picks are gathered and committed together (edge moves as they are, word cuts as one cut), and
        // the real length is read then. Edge moves cannot be merged, so once the one request is full no further
        // pause is shortened.
        std::vector<edit::Command> pending;
        std::vector<std::string> cut_units;
        const double before_pending = length;
        std::size_t pending_count = 0;
        const auto flush = [&]() -> std::expected<void, std::string> {
            if (!cut_units.empty()) pending.push_back(edit::Command{edit::Command::CutUnits{std::move(cut_units)}});
            if (pending.empty()) return {};
            TRY_VOID(plan.commit(std::move(pending)));
            pending.clear();
            length = before_pending;
            count(kind, pending_count);
            return {};
        };
        const auto room_for = [&](std::size_t more) {
            return plan.commands().size() + pending.size() + (cut_units.empty() ? 0 : 1) + more + kLaterRoom <=
                   plan::kMaxCommandsPerRequest;
        };
        while (!reached()) {
            const auto chosen = pick(candidates, used, kind);
            if (!chosen) break;
            used[*chosen] = true;
            const CutCandidate& candidate = candidates[*chosen];
            if (const auto* pause = std::get_if<view::PauseUnit>(&candidate.action)) {
                const double need = length - target;
                double retained = kFitRetainedPause;
                const bool part = candidate.length > need + kPauseMargin;
                if (part)
                    retained = view::seconds_of(pause->source.end) - view::seconds_of(pause->source.start) - need -
                               kPauseMargin;
                auto edits = TRY(pauses::pause_length_edits(*pause, retained));
                if (!room_for(edits.commands.size())) break;
                if (part) ++partly;
                pending.insert(pending.end(), edits.commands.begin(), edits.commands.end());
                ++pending_count;
                length -= edits.saved;
                continue;
            }
            const auto& commands = std::get<std::vector<edit::Command>>(candidate.action);
            const bool cuts = std::ranges::all_of(commands, [](const edit::Command& command) {
                return std::holds_alternative<edit::Command::CutUnits>(command.value);
            });
            if (cuts) {
                if (cut_units.empty() && !room_for(1)) break;
                for (const auto& command : commands)
                    for (const auto& id : std::get<edit::Command::CutUnits>(command.value).unit_ids)
                        cut_units.emplace_back(id);
            } else {
                if (!room_for(commands.size())) break;
                pending.insert(pending.end(), commands.begin(), commands.end());
            }
            ++pending_count;
            length -= candidate.length;
        }
        return flush();
    }

    // Cuts one chosen set of the kind; true when the table meant the set to meet the need (its lengths are
    // rounded to the table's step, so on a long video the real total can fall a little short).
    std::expected<bool, std::string> by_sets(CutKind kind) {
        const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();  // whole across the commits
        const view::ProjectView& view = *shared;
        const auto spoken = sentence_lengths(view.clips);
        if (spoken.size() < 2) return false;
        const auto candidates = TRY(collect_candidates(plan, view, kind, excluded()));
        if (candidates.empty()) return false;
        std::vector<sets::Item> items;
        for (const auto& candidate : candidates) items.push_back({candidate.length, candidate.cost});
        const std::size_t n = candidates.size();
        const double need = length - target;
        std::vector<std::size_t> chosen;
        bool meant_to_reach = false;
        if (kind == CutKind::earlier_takes) {
            const auto choice = sets::choose_cuts(items, n, need, tolerance);
            if (choice.kind == sets::ChoiceKind::within) {
                chosen = choice.chosen;
                meant_to_reach = true;
            } else if (auto below = sets::choose_below(items, n, need))
                chosen = std::move(*below);
        } else {
            const bool keeps_one =
                std::ranges::any_of(spoken, [&](const SpokenSentence& s) { return kept.contains(s.key); });
            const std::size_t limit = keeps_one ? n : n - 1;
            if (limit == 0) return false;
            const auto choice = sets::choose_cuts(items, limit, need, tolerance);
            if (choice.kind != sets::ChoiceKind::none) {
                chosen = choice.chosen;
                meant_to_reach = true;
            } else {
                // Out of reach: the longest allowed set is cut, so that the length the refusal names is the
                // true floor, which a later request for it reaches.
                chosen = longest_set(candidates, limit);
            }
        }
        if (chosen.empty()) return false;
        std::vector<view::SentenceKey> keys;
        auto& names = kind == CutKind::earlier_takes ? takes : sentences;
        for (const std::size_t i : chosen) {
            const auto& sentence = std::get<SentenceCut>(candidates[i].action);
            keys.push_back(sentence.key);
            cut.insert(sentence.key);
            names.push_back(sentence.label);
        }
        (void)TRY(words::cut_sentences(plan, view, keys));  // its message is not used
        count(kind, chosen.size());
        return meant_to_reach;
    }

    std::expected<void, std::string> run() {
        for (const CutKind kind : kKinds) {
            if (reached()) break;
            if (kind == CutKind::earlier_takes || kind == CutKind::sentences) {
                // A set meant to meet the need that falls short by the table's rounding is followed by one
                // more choice over what is left, which the finer table of the small remaining need settles.
                for (int round = 0; round < kSetRounds && !reached(); ++round)
                    if (!TRY(by_sets(kind))) break;
            } else {
                TRY_VOID(greedy(kind));
            }
        }
        return {};
    }

    std::string summary() const {
        std::vector<std::string> lines;
        for (const auto& [kind, entry] : tally) {
            const std::string count = std::to_string(entry.count);
            switch (kind) {
            case CutKind::dead_air:
                lines.push_back("removed " + agent::detail::fixed(entry.seconds, 1) + " s of dead air from " + count +
                                " pause(s)");
                break;
            case CutKind::fillers: lines.push_back("cut " + count + " filler word(s)"); break;
            case CutKind::earlier_takes:
                lines.push_back("cut the earlier take(s) " +
                                words::words_detail::compact_aliases(words::words_detail::sorted_aliases(takes)));
                break;
            case CutKind::long_pauses:
                if (partly == 0)
                    lines.push_back("shortened " + count + " long pause(s) to 0.4 s");
                else if (partly == entry.count)
                    lines.push_back("shortened " + count + " long pause(s) just enough to fit");
                else
                    lines.push_back("shortened " + count + " long pause(s), " + std::to_string(entry.count - partly) +
                                    " to 0.4 s and " + std::to_string(partly) + " just enough to fit");
                break;
            case CutKind::sentences:
                lines.push_back("cut the sentence(s) " +
                                words::words_detail::compact_aliases(words::words_detail::sorted_aliases(sentences)));
                break;
            }
        }
        return agent::detail::join(lines, "; ");
    }

    // Why the target is out of reach: the kept sentences that still speak, or every sentence.
    std::string why() const {
        std::vector<std::string> ids;
        for (const auto& sentence : sentence_lengths(plan.shared_view()->clips))
            if (kept.contains(sentence.key)) ids.push_back(sentence.label);
        if (ids.empty()) return "without cutting every sentence";
        return "without cutting the kept sentence(s) " +
               words::words_detail::compact_aliases(words::words_detail::sorted_aliases(ids));
    }
};

// The on-screen texts of the plan's video; none without a text overlay (no view is built then).
std::vector<view::ViewText> texts_of(const plan::Plan& plan) {
    const auto& overlays = plan.snapshot().project.overlays;
    if (std::ranges::none_of(overlays, [](const timeline::Overlay& overlay) { return overlay.content.is_text(); }))
        return {};
    return plan.shared_view()->texts;
}

// " t1 (\"Title\") now shows 1.2 s, not 3.0 s: part of what plays under it was cut." for each text the fit
// shortened, and a sentence for each text it removed: a text lives on the clip under it, so cutting speech or
// a pause below a text cuts the text too, which the agent would not guess from the lengths alone.
std::string shortened_texts(const std::vector<view::ViewText>& before, const std::vector<view::ViewText>& after) {
    constexpr double kNoticeable = 0.05;
    std::string out;
    for (const auto& text : before) {
        const auto now = std::ranges::find_if(after, [&](const view::ViewText& candidate) {
            return std::ranges::any_of(candidate.overlay_ids, [&](const std::string& id) {
                return std::ranges::find(text.overlay_ids, id) != text.overlay_ids.end();
            });
        });
        const std::string was = agent::detail::fixed(text.seconds, 1) + " s";
        if (now == after.end())
            out += " " + text.alias + " (\"" + text.text + "\", " + was + ") is gone: what played under it was cut.";
        else if (now->seconds < text.seconds - kNoticeable)
            out += " " + now->alias + " (\"" + now->text + "\") now shows " + agent::detail::fixed(now->seconds, 1) +
                   " s, not " + was + ": part of what plays under it was cut.";
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> fit_length_op(plan::Plan& plan, const std::vector<view::SentenceKey>& keep,
                                                      double seconds) {
    if (!(std::isfinite(seconds) && seconds > 0))
        return std::unexpected("seconds must be a length of more than 0 seconds");
    const double before = plan.length();
    const std::string target_text = format_seconds(seconds);
    if (before <= seconds + kReach)
        return "The video is already " + agent::detail::fixed(before, 1) + " s, within " + target_text +
               " s; nothing changed.";
    const std::vector<view::ViewText> texts_before = texts_of(plan);
    Fit fit{plan, seconds, std::max(kToleranceFactor * seconds, kToleranceFloor), before, {keep.begin(), keep.end()}};
    plan::Checkpoint saved = plan.checkpoint();
    if (auto done = fit.run(); !done) {
        plan.restore(std::move(saved));
        return std::unexpected(std::move(done).error());
    }
    if (fit.reached())
        return "The video is now " + agent::detail::fixed(fit.length, 1) + " s (was " +
               agent::detail::fixed(before, 1) + " s, target " + target_text + " s): " + fit.summary() + "." +
               shortened_texts(texts_before, texts_of(plan));
    const std::string why = fit.why();
    const double reached = fit.length;
    plan.restore(std::move(saved));
    return std::unexpected("The video can't be made " + target_text + " s or shorter " + why +
                           ": the shortest it can be is " + agent::detail::fixed(reached, 1) + " s (now " +
                           agent::detail::fixed(before, 1) + " s). Nothing was changed; ask for " +
                           std::to_string(static_cast<long long>(std::ceil(reached - kReach))) +
                           " s or more, or keep fewer sentences.");
}

}  // namespace tessary::agent::length
