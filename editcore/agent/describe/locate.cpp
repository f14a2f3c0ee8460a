/*
 * Reads a target in two ways, first as a range of seconds and then as a name for sentences, and
 * answers with one span of the edited video. The current view is taken from a plan made of the
 * snapshot, and it supplies the duration, the sentences and the word times. For sentences the span
 * runs from the earliest first word to the latest last word among those chosen. Failures come back
 * as a sentence for the user.
 */
#include "editcore/agent/describe/locate.hpp"

#include <algorithm>
#include <variant>

#include "base/try.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/targets/resolve.hpp"
#include "editcore/agent/targets/target_words.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::locate {
namespace {

json::Value answer(double start, double end, json::Value sentences) {
    json::Value out = json::Value::object();
    out.set("end", end);
    out.set("sentences", std::move(sentences));
    out.set("start", start);
    return out;
}

std::string_view trim(std::string_view text) { return tessary::text::trim_white_space(text); }

}  // namespace

std::expected<json::Value, std::string> locate(const edit::Snapshot& snapshot, std::string_view target) {
    auto plan = TRY(plan::Plan::create(snapshot));
    const view::ProjectView view = plan.refresh();
    const double duration = view.duration;
    const std::string_view trimmed = trim(target);
    if (trimmed.empty()) return std::unexpected("Name a range such as \"s3-s5\" or \"12-18\" (seconds)");

    const auto dash = targets::first_dash(trimmed);
    // Only a target that begins with a digit is tried as seconds, so "s3-s5" goes on to the
    // sentences. If either side does not parse as seconds, the target also falls through to them.
    if (dash && trimmed.front() >= '0' && trimmed.front() <= '9') {
        const auto from = targets::parse_seconds(trimmed.substr(0, dash->first));
        const auto to = targets::parse_seconds(trimmed.substr(dash->first + dash->second));
        if (from && to) {
            if (*from >= duration)
                return std::unexpected("The video is " + agent::detail::fixed(duration, 2) + " s long; " +
                                       agent::detail::shortest(*from) + " s is past its end");
            // An end past the video is clipped, not refused: "12-18" in a video of 15 seconds
            // gives 12 to 15. The start was checked first, so the clipped end still lies after it
            // unless the written end did not.
            const double end = std::min(*to, duration);
            if (end <= *from) return std::unexpected("A time range needs an end after its start");
            return answer(*from, end, json::Value::array());
        }
    }

    // Resolving comes before the alias lookup, so a target that does not resolve returns its own
    // error here. The keys are used only when the aliases do not settle the choice.
    const auto keys = TRY(targets::resolve(plan, view, trimmed));
    const std::string lowered = agent::detail::fold_ascii(trimmed);
    const auto sentences = view::all_sentences(view.clips);
    std::vector<const view::ViewSentence*> chosen;
    bool by_aliases = false;
    // A target starting with "sentence-" holds a dash that is part of the name and must not be
    // split. One with a space or a comma is not a single alias or a plain range either, so both
    // are left to the keys.
    if (!(lowered.size() >= 9 && lowered.starts_with("sentence-")) &&
        lowered.find_first_of(" ,") == std::string::npos) {
        std::string_view left = lowered;
        std::string_view right = lowered;
        if (const auto split = targets::first_dash(lowered)) {
            left = trim(std::string_view(lowered).substr(0, split->first));
            right = trim(std::string_view(lowered).substr(split->first + split->second));
        }
        const auto position = [&](std::string_view alias) {
            return std::ranges::find_if(sentences, [&](const view::ViewSentence* s) { return s->alias == alias; });
        };
        const auto a = position(left);
        const auto b = position(right);
        if (a != sentences.end() && b != sentences.end()) {
            by_aliases = true;
            // The two ends may come in either order: "s5-s3" picks the same sentences as "s3-s5".
            // The + 1 makes the range include its last sentence. A single alias has left equal to
            // right and picks one.
            chosen.assign(std::min(a, b), std::max(a, b) + 1);
        }
    }
    if (!by_aliases)
        for (const auto* sentence : sentences)
            if (std::ranges::find(keys, view::key_of(*sentence)) != keys.end()) chosen.push_back(sentence);

    json::Value aliases = json::Value::array();
    std::optional<double> start;
    double end = 0;
    for (const auto* sentence : chosen) {
        const view::WordUnit* first = nullptr;
        const view::WordUnit* last = nullptr;
        for (const auto& unit : sentence->units)
            if (const auto* word = std::get_if<view::WordUnit>(&unit)) {
                if (!first) first = word;
                last = word;
            }
        // A sentence without a playing word has no time in the video, so it adds neither an alias
        // nor a bound.
        if (!first) continue;
        aliases.push_back(sentence->alias);
        const view::ViewClip& clip = view::clip_holding(view.clips, *sentence);
        const double first_start = view::start_of(clip, *first);
        start = start ? std::min(*start, first_start) : first_start;
        end = std::max(end, view::end_of(clip, *last));
    }
    // Without a start, none of the chosen sentences plays a word. The negated comparison also
    // refuses an empty span.
    if (!start || !(*start < end))
        return std::unexpected(std::string(trimmed) + " is cut from the video; name a sentence that still plays");
    return answer(*start, std::min(end, duration), std::move(aliases));
}

}  // namespace tessary::agent::locate
