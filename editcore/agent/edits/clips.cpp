/*
 * Edits single clips, texts and overlays, and the project's title and format, by resolving an id
 * in a view and committing commands for what it names. Sound, picture and volume go through the
 * arrange functions, which commit just the differences; the other operations build their commands
 * here. Callers that pass a view must pass a current one, since the ids and positions found in it
 * go into the commands.
 */
#include "editcore/agent/edits/clips.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/try.hpp"
#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/edits/arrange.hpp"
#include "editcore/agent/edits/text.hpp"
#include "editcore/agent/targets/target_words.hpp"

namespace tessary::agent::plan {
namespace {

// Gives the preset's name, ratio and pixel size, as in "portrait 9:16 (1080x1920)". A new preset
// needs a case here, or its ratio stays blank.
std::string label_of(timeline::OutputPreset preset) {
    const timeline::Output output = timeline::Output::of(preset);
    std::string_view ratio;
    switch (preset) {
    case timeline::OutputPreset::portrait: ratio = "9:16"; break;
    case timeline::OutputPreset::vertical45: ratio = "4:5"; break;
    case timeline::OutputPreset::square: ratio = "1:1"; break;
    case timeline::OutputPreset::landscape: ratio = "16:9"; break;
    }
    return std::string(timeline::wire_name(preset)) + " " + std::string(ratio) + " (" + std::to_string(output.width) +
           "x" + std::to_string(output.height) + ")";
}

}  // namespace

ClipOutcome set_clip(Plan& plan, const view::ProjectView& view, const std::string& clip, std::optional<bool> sound,
                     std::optional<bool> picture, std::optional<double> volume) {
    const view::ViewClip* found = TRY(targets::find_clip(view.clips, clip));
    // NaN compares false with everything, so it would slip past the percentage test below
    // unscaled.
    if (volume && !std::isfinite(*volume))
        return std::unexpected("volume must be a number from 0 to 1, not " + agent::detail::shortest(*volume));
    // The wanted settings start as a copy of the current ones, so an argument left out keeps its
    // value and yields no command.
    const arrange::ClipSettings current = arrange::settings_of(*found);
    arrange::ClipSettings wanted = current;
    if (sound) wanted.sound = *sound;
    if (picture) wanted.picture = *picture;
    // 50 becomes 0.5 and 100 becomes 1, while exactly 1 stays full volume. Just above 1 the
    // reading flips: 1.5 means 1.5 percent, or 0.015. Values above 100 or below 0 are passed on as
    // given.
    if (volume) wanted.volume = *volume > 1 && *volume <= 100 ? *volume / 100 : *volume;
    TRY_VOID(arrange::apply_clip_settings(plan, found->segment_id, wanted, current));
    return "Updated " + clip + ".";
}

ClipOutcome mute_clips(Plan& plan, const std::vector<std::string>& clips) {
    // Each clip is a commit of its own, so undoing the earlier ones after a failure takes a
    // checkpoint from before the first.
    Checkpoint saved = plan.checkpoint();
    for (const auto& clip : clips) {
        // The view is refreshed for each clip because the previous round may have changed the
        // plan.
        auto done = set_clip(plan, plan.refresh(), clip, false, std::nullopt, std::nullopt);
        if (!done) {
            plan.restore(std::move(saved));
            return done;
        }
    }
    return "Muted " + agent::detail::join(clips, ", ") + ".";
}

ClipOutcome reframe(Plan& plan, const view::ProjectView& view, const std::string& clip, bool on) {
    const view::ViewClip* found = TRY(targets::find_clip(view.clips, clip));
    // Only turning it on is refused for a photo; turning it off goes through the normal path.
    if (on && found->image)
        return std::unexpected(clip + " is a photo: it has no motion to follow. Follow Subject works on video clips.");
    const auto& main = plan.snapshot().project.main;
    const auto segment = std::ranges::find(main, found->segment_id, &timeline::MainSegment::id);
    if (segment == main.end()) return std::unexpected("No clip " + clip);
    // Editing a copy of the whole transform keeps the clip's other transform values, as
    // SetTransform replaces them together.
    timeline::Transform wanted = segment->transform;
    wanted.reframe = on ? std::optional(timeline::Reframe::subject) : std::nullopt;
    if (wanted == segment->transform)
        return clip + " already " + (on ? "follows its subject" : "uses its fixed crop") + ".";
    TRY_VOID(plan.commit({edit::Command{edit::Command::SetTransform{found->segment_id, wanted}}}));
    return clip + " " + (on ? "now follows its subject" : "is back to its fixed crop") + ".";
}

ClipOutcome move_clip(Plan& plan, const view::ProjectView& view, const std::string& clip, std::uint64_t position) {
    const auto found = std::ranges::find(view.clips, clip, &view::ViewClip::alias);
    if (found == view.clips.end()) return std::unexpected("No clip " + clip);
    // Rejecting 0 also keeps the unsigned position - 1 below from wrapping round. Reorder counts
    // from 0, so position 1 is sent as 0.
    if (position == 0 || position > view.clips.size())
        return std::unexpected("position must be 1 to " + std::to_string(view.clips.size()));
    TRY_VOID(plan.commit({edit::Command{edit::Command::Reorder{found->segment_id, position - 1}}}));
    return "Moved " + clip + " to position " + std::to_string(position) + ".";
}

ClipOutcome remove(Plan& plan, const view::ProjectView& view, const std::string& id) {
    std::vector<edit::Command> commands;
    // Clips are tried first, then texts, then overlays. A text may consist of several overlays,
    // and their removals share one commit.
    if (const auto clip = std::ranges::find(view.clips, id, &view::ViewClip::alias); clip != view.clips.end()) {
        commands.push_back(edit::Command{edit::Command::Remove{clip->segment_id}});
    } else if (std::ranges::find(view.texts, id, &view::ViewText::alias) != view.texts.end() ||
               plan.text_table().contains(id)) {
        const text::TextRecord record = TRY(text::find_text(plan, view, id));
        for (const auto& overlay : record.overlays)
            commands.push_back(edit::Command{edit::Command::Remove{overlay.id}});
    } else if (const auto overlay = std::ranges::find(view.overlays, id, &view::ViewOverlay::alias);
               overlay != view.overlays.end()) {
        commands.push_back(edit::Command{edit::Command::Remove{overlay->overlay_id}});
    } else {
        return std::unexpected("No clip, text or overlay named " + id + ". To cut speech use cut.");
    }
    TRY_VOID(plan.commit(std::move(commands)));
    // Read after the commit, so the length reported is the one the removal leaves.
    return "Removed " + id + ". The video is now " +
           agent::detail::fixed(view::seconds_of(plan.snapshot().render_plan.duration), 1) + " s.";
}

ClipOutcome rename(Plan& plan, const std::string& title) {
    if (plan.snapshot().project.title == title) return "The title is already \"" + title + "\".";
    TRY_VOID(plan.commit({edit::Command{edit::Command::Rename{title}}}));
    return "Renamed to \"" + title + "\".";
}

ClipOutcome format(Plan& plan, timeline::OutputPreset preset) {
    const std::string label = label_of(preset);
    // Returning before the commit keeps a request for the present format out of the plan's
    // commands.
    if (plan.snapshot().project.output.preset() == preset) return "The format is already " + label + ".";
    TRY_VOID(plan.commit({edit::Command{edit::Command::SetOutput{preset}}}));
    return "The format is now " + label + ".";
}

}  // namespace tessary::agent::plan
