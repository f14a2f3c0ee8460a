/*
 * Turns requests about the silences between words into pairs of edge moves on a plan. Each
 * operation works out a pause's new start and end as doubles in seconds, converts them to exact
 * media times and builds commands from those. Edits are gathered first and committed afterwards,
 * so a failed conversion while tightening or trimming dead air leaves the plan as it was, while
 * setting several pauses keeps those done before the failure.
 */
#include "editcore/agent/edits/pauses.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/signals/pause_keep_range.hpp"
#include "editcore/agent/view/walkers.hpp"

namespace tessary::agent::pauses {
namespace {

constexpr double kTightenSlack = 0.05;  // a pause this little over the length is left alone
constexpr double kLeastTrim = 0.001;    // a dead-air trim saving less than this is not made

double length_of(const time::TimeRange& range) { return view::seconds_of(range.end) - view::seconds_of(range.start); }

edit::Command edge(const view::PauseUnit& pause, edit::PauseEdge which, const time::MediaTime& at) {
    return edit::Command{edit::Command::SetPauseEdge{pause.segment_id, pause.transcript_id, pause.atom_id, which, at}};
}

const time::MediaTime& later(const time::MediaTime& a, const time::MediaTime& b) { return a < b ? b : a; }
const time::MediaTime& earlier(const time::MediaTime& a, const time::MediaTime& b) { return b < a ? b : a; }

template <class Visit> void for_each_pause(const view::ProjectView& view, Visit visit) {
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units)
                if (const auto* pause = std::get_if<view::PauseUnit>(&unit)) visit(clip, *pause);
}

// Each pause takes two edits, and one answer holds plan::kMaxPlanCommands.
constexpr std::size_t kPausesPerAnswer = plan::kMaxPlanCommands / 2;

// Sentence ranges "sA-sB" in view order that together hold every pause longer than `longer_than`, each range
// holding at most kPausesPerAnswer pauses of any length (set_pause sets them all). A sentence named in two
// places counts the pauses of both.
std::vector<std::string> pause_ranges(const view::ProjectView& view, double longer_than) {
    const auto sentences = view::all_sentences(view.clips);
    std::map<view::SentenceKey, std::size_t> pauses_of;
    std::vector<bool> has_long(sentences.size(), false);
    for (std::size_t i = 0; i < sentences.size(); ++i)
        for (const auto& unit : sentences[i]->units)
            if (const auto* pause = std::get_if<view::PauseUnit>(&unit)) {
                ++pauses_of[view::key_of(*sentences[i])];
                if (length_of(pause->source) > longer_than) has_long[i] = true;
            }
    std::vector<std::string> ranges;
    // An open range runs from `first`; `last` is the latest sentence in it with a long pause, and
    // `held` counts the pauses of the sentences passed since `first`, those after `last` included.
    std::optional<std::size_t> first;
    std::size_t last = 0;
    std::size_t held = 0;
    const auto close = [&] {
        if (!first) return;
        const std::string& from = sentences[*first]->alias;
        ranges.push_back(*first == last ? from : from + "-" + sentences[last]->alias);
        first.reset();
        held = 0;
    };
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const std::size_t count = pauses_of[view::key_of(*sentences[i])];
        // Closing comes before opening, so a sentence that does not fit can start the next range:
        // with 32,000 held, one of 800 would make 32,800, over 32,768.
        if (first && held + count > kPausesPerAnswer) close();
        if (!first && !has_long[i]) continue;
        if (!first) first = i;
        held += count;
        // Only a long pause moves the end, so trailing sentences are left out: with long pauses in
        // s1 and s3 but none in s2 and s4, the range is s1-s3.
        if (has_long[i]) last = i;
    }
    close();
    return ranges;
}

// The refusal of a tightening too large for one answer, with the set_pause calls that do it in parts.
std::string too_many_pauses(const view::ProjectView& view, double max, std::size_t count) {
    static_assert(kPausesPerAnswer == 32'768, "the sentence names the limit");
    const std::string max_text = agent::detail::shortest(max);
    std::string calls;
    // The threshold has to match the one in tighten_pauses, or the calls would cover other pauses
    // than those in `count`.
    for (const auto& range : pause_ranges(view, max + kTightenSlack)) {
        if (!calls.empty()) calls += "; ";
        calls += "set_pause(\"" + range + "\", " + max_text + ")";
    }
    return std::to_string(count) + " pauses are longer than " + max_text +
           " s, more than one answer can shorten (32,768 pauses at most, two edits each). Shorten them in parts, "
           "each call below in an edit of its own, one after another: " +
           calls + ".";
}

}  // namespace

std::vector<edit::Command> edge_edits(const view::PauseUnit& pause, const time::MediaTime& start,
                                      const time::MediaTime& end) {
    // Moving [2, 3] to [4, 5] left edge first would give a start of 4 with an end of 3, so the
    // right edge goes first, through [2, 5]. Moving it to [0, 1] goes left first, through [0, 3].
    if (pause.source.end < start)
        return {edge(pause, edit::PauseEdge::right, end), edge(pause, edit::PauseEdge::left, start)};
    return {edge(pause, edit::PauseEdge::left, start), edge(pause, edit::PauseEdge::right, end)};
}

Outcome tighten_pauses(plan::Plan& plan, const view::ProjectView& view, double max) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(max >= 0 && max <= 5)) return std::unexpected("max must be between 0 and 5 seconds");
    std::vector<edit::Command> commands;
    std::size_t count = 0;
    std::optional<std::string> failure;
    for_each_pause(view, [&](const view::ViewClip&, const view::PauseUnit& pause) {
        // With max 0.38 the threshold is 0.43, so a pause of 0.4 s stays. Once a conversion has
        // failed, the remaining pauses are passed over.
        if (failure || !(length_of(pause.source) > max + kTightenSlack)) return;
        const double start = view::seconds_of(pause.source.start);
        const double end = view::seconds_of(pause.source.end);
        const double centre = (start + end) / 2;
        // A pause from 0.3 to 0.8 s with max 0.4 has its centre at 0.55 and becomes 0.35 to 0.75.
        // As it is longer than max, the limits to the old edges matter only for rounding.
        auto new_start = words::exact_seconds(std::max(centre - max / 2, start));
        auto new_end = words::exact_seconds(std::min(centre + max / 2, end));
        if (!new_start || !new_end) {
            // A return here leaves only the visitor, so the error is carried out through `failure`
            // and returned after the walk, before anything is committed.
            failure = !new_start ? new_start.error() : new_end.error();
            return;
        }
        commands.push_back(edge(pause, edit::PauseEdge::left, *new_start));
        commands.push_back(edge(pause, edit::PauseEdge::right, *new_end));
        ++count;
    });
    if (failure) return std::unexpected(std::move(*failure));
    const std::string max_text = agent::detail::shortest(max);
    if (count == 0) return "No pause is longer than " + max_text + " s.";
    if (!plan.has_room(commands.size())) return std::unexpected(too_many_pauses(view, max, count));
    TRY_VOID(plan.commit(std::move(commands)));
    return "Shortened " + std::to_string(count) + " pause(s) to " + max_text + " s.";
}

std::expected<PauseEdits, std::string> pause_length_edits(const view::PauseUnit& pause, double seconds) {
    const double full_start = view::seconds_of(pause.bounds.start);
    const double full_end = view::seconds_of(pause.bounds.end);
    // NaN counts as 0. The inner max keeps the upper limit from falling below 0, since std::clamp
    // needs its limits in order.
    const double length = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, std::max(0.0, full_end - full_start));
    const double half = length / 2;
    const double middle = (view::seconds_of(pause.source.start) + view::seconds_of(pause.source.end)) / 2;
    // The centre stays half a length from both ends of the full range: a pause playing 10 to 10.4
    // in a range of 10 to 12, set to 1 s, moves its centre from 10.2 to 10.5 and becomes 10 to 11.
    // The max keeps the limits in order when rounding would cross them.
    const double centre = std::clamp(middle, full_start + half, std::max(full_start + half, full_end - half));
    // The bounds are applied again on exact times, because the sums in doubles can land just
    // outside them; the end is also kept from preceding the start.
    const time::MediaTime start = later(TRY(words::exact_seconds(centre - half)), pause.bounds.start);
    const time::MediaTime end = later(earlier(TRY(words::exact_seconds(centre + half)), pause.bounds.end), start);
    // Taken from the final edges, not from `seconds`: asking 9 s of a 0.5 s pause already at its
    // full range saves 0.
    const double saved = length_of(pause.source) - (view::seconds_of(end) - view::seconds_of(start));
    return PauseEdits{edge_edits(pause, start, end), saved};
}

std::expected<void, std::string> set_pause_length(plan::Plan& plan, const view::PauseUnit& pause, double seconds) {
    return plan.commit(TRY(pause_length_edits(pause, seconds)).commands);
}

Outcome set_pause(plan::Plan& plan, const std::vector<view::PauseUnit>& pauses, double seconds) {
    // Each pause is set on its own (those set before a failure stay set), done as one commit where that
    // gives the same plan: a commit per pause would compile the project once per pause.
    std::vector<std::vector<edit::Command>> groups;
    std::optional<std::string> failure;
    for (const auto& pause : pauses) {
        auto edits = pause_length_edits(pause, seconds);
        if (!edits) {
            // The loop stops at the first bad pause but keeps the groups before it; they are
            // committed below before the failure is returned.
            failure = std::move(edits).error();
            break;
        }
        groups.push_back(std::move(edits->commands));
    }
    TRY_VOID(plan.commit_groups(std::move(groups)));
    if (failure) return std::unexpected(std::move(*failure));
    // The answer repeats the requested length, even where a pause's full range held it shorter.
    return "Set " + std::to_string(pauses.size()) + " pause(s) to " + agent::detail::shortest(seconds) + " s.";
}

std::expected<std::optional<std::vector<DeadAirTrim>>, std::string> dead_air_edits(const plan::Plan& plan,
                                                                                   const view::ProjectView& view,
                                                                                   double pad) {
    const auto& measured = plan.signals().assets;
    const auto heard = [](const view::ViewClip& clip) { return clip.sound && clip.has_audio && !clip.image; };
    // One heard clip with measurements is enough to go on; heard clips without them are then
    // skipped in the loop below.
    if (!std::ranges::any_of(
            view.clips, [&](const view::ViewClip& clip) { return heard(clip) && measured.contains(clip.asset_id); }))
        return std::nullopt;
    std::vector<DeadAirTrim> trims;
    for (const auto& clip : view.clips) {
        if (!heard(clip)) continue;
        const auto signals = measured.find(clip.asset_id);
        if (signals == measured.end()) continue;
        std::vector<signals::SecondsRange> silences;
        silences.reserve(signals->second.silences.size());
        for (const auto& silence : signals->second.silences)
            silences.emplace_back(view::seconds_of(silence.start), view::seconds_of(silence.end));
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units) {
                const auto* pause = std::get_if<view::PauseUnit>(&unit);
                if (!pause) continue;
                const double full_start = view::seconds_of(pause->bounds.start);
                const double full_end = view::seconds_of(pause->bounds.end);
                // Checked silences are ordered and do not overlap, so their ends ascend too: only the run
                // that ends after the pause starts and starts before it ends can touch it.
                std::vector<signals::SecondsRange> near;
                // With silences 0.3 to 0.74 and 1.6 to 2.13, a pause whose full range is 1.6 to
                // 2.6 skips the first, which ends before 1.6, and takes the second.
                for (auto it = std::ranges::partition_point(
                         silences, [&](const signals::SecondsRange& s) { return s.second <= full_start; });
                     it != silences.end() && it->first < full_end; ++it)
                    near.push_back(*it);
                // The full range is used, not what plays now, so an earlier trim does not change
                // the range that is kept.
                const auto keep = signals::pause_keep_range(std::move(near), full_start, full_end, pad);
                if (!keep) continue;
                const time::MediaTime start = later(TRY(words::exact_seconds(keep->first)), pause->bounds.start);
                const time::MediaTime end =
                    later(earlier(TRY(words::exact_seconds(keep->second)), pause->bounds.end), start);
                const double new_length = view::seconds_of(end) - view::seconds_of(start);
                const double current = length_of(pause->source);
                // This also passes over a pause that already plays shorter than the kept range, so
                // a trim never lengthens one.
                if (new_length > current - kLeastTrim) continue;
                trims.push_back({edge_edits(*pause, start, end), current - new_length});
            }
    }
    return trims;
}

Outcome remove_dead_air(plan::Plan& plan, const view::ProjectView& view, double pad) {
    if (!(pad >= 0 && pad <= 1)) return std::unexpected("pad must be between 0 and 1 second");
    const auto trims = TRY(dead_air_edits(plan, view, pad));
    // No list means no heard clip was measured, which is a failure; an empty list is a normal
    // answer.
    if (!trims)
        return std::unexpected(
            "The sound of these clips has not been measured yet, so silence can't be found. Try again once the "
            "library has finished analyzing, or use tighten_pauses.");
    if (trims->empty()) return "No measured silence is left to remove between words.";
    std::vector<edit::Command> commands;
    double removed = 0;
    for (const auto& trim : *trims) {
        commands.insert(commands.end(), trim.edits.begin(), trim.edits.end());
        removed += trim.removed;
    }
    TRY_VOID(plan.commit(std::move(commands)));
    return "Removed " + agent::detail::fixed(removed, 1) + " s of silence from " + std::to_string(trims->size()) +
           " pause(s), keeping " + agent::detail::shortest(pad) + " s of quiet next to speech.";
}

}  // namespace tessary::agent::pauses
