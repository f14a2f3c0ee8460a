/*
 * Turns playhead positions, drag results and chosen ids into command dictionaries or short refusal
 * texts; sending them is left to the caller. Two time axes meet here: the playhead is in timeline
 * seconds, while text anchors, splits and trims are in source time, so playhead positions cross
 * over through source_time and then go onto the edit grid through exact. The checks
 * textAvailability, splitPoint and sourceRange come first and yield the ids and times that the
 * command builders take without checking them again. Command lists end in batched, directly or
 * through grouped_batches. Only PauseUndoGroups keeps state between calls.
 */
#include "TessaryApp/editor/edit_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "TessaryApp/editor/placement_time.hpp"
#include "TessaryApp/editor/render_plan_time.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/edit_command.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor {

namespace {

using model::CommandDictionary;
using model::MediaTime;
using platform::JsonValue;

// Seconds of source time, not timeline time, that splitPoint keeps free on each side of a cut.
constexpr double kSplitMargin = 0.05;
constexpr std::chrono::seconds kPauseBurstWindow{1};

// Drops the error of a failed conversion and leaves an empty optional, so each caller must test
// the result before using it.
std::optional<MediaTime> exact(double seconds) {
    auto time = MediaTime::fromSeconds(seconds, kEditTimescale);
    if (!time) return std::nullopt;
    return *time;
}

// The pointer refers into project.main and is null for an unknown id. It is valid only while that
// project lives and its list is not changed.
const model::MainSegment* segment_with_id(const model::Project& project, const std::string& id) {
    const auto found = std::ranges::find(project.main, id, &model::MainSegment::id);
    return found == project.main.end() ? nullptr : &*found;
}

}  // namespace

std::vector<CommandList> batched(CommandList commands, std::size_t limit) {
    std::vector<CommandList> batches;
    // A limit of 0 would leave start where it is and the loop would never end, so it is raised to
    // 1.
    limit = std::max<std::size_t>(limit, 1);
    // With 300 commands and a limit of 128 the batches hold 128, 128 and 44; min keeps the last
    // one from running past the end.
    for (std::size_t start = 0; start < commands.size(); start += limit) {
        const std::size_t end = std::min(commands.size(), start + limit);
        // The dictionaries are moved out of the by-value parameter, so a caller that moves its
        // list in pays for no copies.
        batches.emplace_back(std::make_move_iterator(commands.begin() + static_cast<std::ptrdiff_t>(start)),
                             std::make_move_iterator(commands.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return batches;
}

std::string new_undo_group(std::string_view prefix) { return std::string(prefix) + platform::random_uuid(); }

GroupedBatches grouped_batches(CommandList commands, std::string_view prefix, bool groupSingle) {
    // 129 commands give batches of 128 and 1 and therefore a group. An empty list gives no batches
    // and no group, even with groupSingle.
    GroupedBatches grouped{batched(std::move(commands)), std::nullopt};
    if (grouped.batches.size() >= 2 || (groupSingle && !grouped.batches.empty()))
        grouped.undoGroup = new_undo_group(prefix);
    return grouped;
}

// --- Cut and restore -----------------------------------------------------------------------------------------

std::optional<CutUnits> cut_units_command(const model::RenderPlan& plan, const std::vector<std::string>& ids) {
    // The ids become a set and the loop walks the plan instead, which is what gives plan order and
    // drops repeats and unknown ids.
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    std::vector<std::string> kept;
    double earliest = std::numeric_limits<double>::infinity();
    for (const model::TranscriptElement& element : plan.elements) {
        if (!wanted.contains(element.id)) continue;
        kept.push_back(element.id);
        // Taking the minimum means the result does not rely on the plan's elements being sorted by
        // start time. The initial infinity never gets out, because an empty kept returns first.
        earliest = std::min(earliest, element.timeline.start.seconds());
    }
    if (kept.empty()) return std::nullopt;
    return CutUnits{model::to_command(model::commands::CutUnits{std::move(kept)}), earliest};
}

std::vector<CutKey> cut_keys(const std::vector<model::TranscriptElement>& elements) {
    // Elements that share a cut each add an entry, so repeats are normal here; restoreCutCommands
    // removes them.
    std::vector<CutKey> keys;
    for (const model::TranscriptElement& element : elements)
        if (element.cutId) keys.push_back({element.segmentId, *element.cutId});
    return keys;
}

std::vector<CommandList> restoreCutCommands(const std::vector<CutKey>& pairs, std::size_t batchSize) {
    // Both ids form the key, so the same cut id in two segments counts twice: (a,1), (b,1), (a,1)
    // gives two commands.
    std::set<std::pair<std::string, std::string>> seen;
    CommandList commands;
    for (const CutKey& pair : pairs) {
        if (!seen.emplace(pair.segmentId, pair.cutId).second) continue;
        commands.push_back(model::to_command(model::commands::RestoreCut{pair.segmentId, pair.cutId}));
    }
    return batched(std::move(commands), batchSize);
}

// --- Commands of the views -------------------------------------------------------------------------------------

CommandDictionary correct_words_command(const model::TranscriptElement& element, const std::string& text) {
    return model::to_command(model::commands::CorrectWords{element.occurrenceId, element.atomIds, text});
}

CommandDictionary reset_words_command(const RevertTarget& target) {
    return model::to_command(model::commands::ResetWords{target.transcriptId, target.atomIds});
}

CommandDictionary remove_command(const std::string& id) { return model::to_command(model::commands::Remove{id}); }

// The clamp must come before the cast, since -1 cast straight to std::uint64_t becomes
// 18446744073709551615. There is no upper clamp, so an index past the end goes out as given.
CommandDictionary reorder_command(const std::string& segmentId, std::int64_t toIndex) {
    // The timeline reports positions from 0; a negative one can only mean the front.
    return model::to_command(
        model::commands::Reorder{segmentId, static_cast<std::uint64_t>(std::max<std::int64_t>(toIndex, 0))});
}

CommandDictionary set_text_command(const std::string& overlayId, const std::string& text) {
    return model::to_command(model::commands::SetText{overlayId, text});
}

CommandDictionary set_captions_command(const model::CaptionSettings& settings, bool enabled) {
    // The command carries the full settings, so the current ones are copied and only the switch is
    // changed.
    model::CaptionSettings changed = settings;
    changed.enabled = enabled;
    return model::to_command(model::commands::SetCaptions{changed});
}

// --- Add Text and Split ----------------------------------------------------------------------------------------

std::optional<std::string> TextAvailability::message() const {
    switch (kind) {
    case Kind::available: return std::nullopt;
    case Kind::needsClip: return "Add a clip to the reel to add text";
    case Kind::outsideClip: return "Move the playhead inside a clip to add text";
    case Kind::occupied: return "This position already has text. Move to an empty part of the text track.";
    }
    return std::nullopt;
}

TextAvailability textAvailability(const model::Snapshot* snapshot, double playhead) {
    using Kind = TextAvailability::Kind;
    const TextAvailability outside{Kind::outsideClip, {}, {}};
    // A missing snapshot and a timeline of zero length get the same answer, and this test must
    // precede any use of the plan.
    if (!snapshot || !(MediaTime::zero < snapshot->plan().duration)) return {Kind::needsClip, {}, {}};
    const model::RenderPlan& plan = snapshot->plan();
    // Written as a negated less-than so that a NaN playhead is refused as well as one at or past
    // the end.
    if (!(playhead < plan.duration.seconds())) return outside;
    const auto clip = std::ranges::find_if(plan.clips, [&](const model::RenderClip& candidate) {
        // The start counts and the end does not: where one clip ends at 4.0 and the next begins
        // there, a playhead at 4.0 picks the next.
        return candidate.timeline.start.seconds() <= playhead && playhead < candidate.timeline.end.seconds();
    });
    if (clip == plan.clips.end()) return outside;
    // A render clip carries the id of its main segment, which links the timeline side to the
    // source side.
    const model::MainSegment* segment = segment_with_id(snapshot->project, clip->id);
    if (!segment) return outside;
    const auto source = source_time(plan, segment->id, playhead);
    if (!source || !(segment->source.start.seconds() <= *source && *source < segment->source.end.seconds()))
        return outside;
    const auto t = exact(*source);
    // Conversion to the grid can shift the time slightly, so the bounds are tested again on the
    // exact value that will become the anchor's start.
    if (!t || *t < segment->source.start || !(*t < segment->source.end)) return outside;

    // The end starts at the segment's end and only shrinks. For a segment of 10 to 30 s, a time of
    // 12 s and another text starting at 15 s, the candidates are 30, 15 and 17, so the anchor is
    // 12 to 15 s.
    MediaTime end = segment->source.end;
    for (const model::Overlay& overlay : snapshot->project.overlays) {
        // Overlays of other kinds or on other segments neither block the text nor shorten it.
        if (overlay.parentId != segment->id || overlay.content.kind != "text") continue;
        // The end is exclusive, so new text may start exactly where an existing one stops.
        if (overlay.anchor.start <= *t && *t < overlay.anchor.end) return {Kind::occupied, {}, {}};
        if (*t < overlay.anchor.start) end = std::min(end, overlay.anchor.start);
    }
    auto five = MediaTime::create(5 * kEditTimescale, kEditTimescale);
    auto later = five ? t->adding(*five) : std::unexpected(five.error());
    // If the five-second sum cannot be formed, the cap is skipped and the segment or the next text
    // alone sets the end.
    if (later) end = std::min(end, *later);
    if (!(*t < end)) return outside;
    const model::TimeRange anchor{*t, end};
    // resolveOverlayPlacement repeats this test on the current plan, so a range accepted here can
    // still be refused after an edit.
    if (!placementTime(segment->id, anchor, plan, playhead)) return outside;
    return {Kind::available, segment->id, anchor};
}

// The anchor is stored unchecked and should come from an available textAvailability result. The id
// is the one isAddOverlayCommand later looks for in the queued command.
model::Overlay new_text_overlay(std::string id, std::string parentID, model::TimeRange anchor) {
    model::Overlay overlay;
    overlay.id = std::move(id);
    overlay.parentId = std::move(parentID);
    overlay.anchor = anchor;
    overlay.content = model::OverlayContent::textContent("Your text", 84, 0.9, MediaTime::zero);
    overlay.showVideo = true;
    overlay.playAudio = false;
    overlay.volume = 1.0;
    overlay.transform = model::Transform{0.5, 0.5, 1.0, "fit", std::nullopt, std::nullopt};
    return overlay;
}

CommandDictionary add_overlay_command(const model::Overlay& overlay) {
    return model::to_command(model::commands::AddOverlay{std::nullopt, overlay});
}

std::optional<SplitPoint> splitPoint(const model::Snapshot* snapshot, double playhead) {
    if (!snapshot) return std::nullopt;
    const model::RenderPlan& plan = snapshot->plan();
    const model::RenderClip* clip = clip_at(plan, playhead);
    // Strict on both sides: a cut exactly on a clip edge would leave one half empty.
    if (!clip || !(clip->timeline.start.seconds() < playhead && playhead < clip->timeline.end.seconds()))
        return std::nullopt;
    const auto source = source_time(plan, clip->id, playhead);
    if (!source) return std::nullopt;
    const auto at = exact(*source);
    if (!at) return std::nullopt;
    const model::MainSegment* segment = segment_with_id(snapshot->project, clip->id);
    if (!segment) return std::nullopt;
    // The margin is measured from the converted time, the one the command will carry. With a
    // source of 10 to 20 s, a cut at 10.04 is refused and one at 10.06 passes.
    const double seconds = at->seconds();
    if (seconds - segment->source.start.seconds() < kSplitMargin ||
        segment->source.end.seconds() - seconds < kSplitMargin)
        return std::nullopt;
    return SplitPoint{clip->id, *at};
}

std::string splitRefusal(const model::Snapshot* snapshot, double playhead) {
    // Ask only after splitPoint has returned nothing. The margin is not tested here, so a playhead
    // over a clip gets the edge message whatever the reason was.
    if (!snapshot || playhead >= snapshot->plan().duration.seconds() || !clip_at(snapshot->plan(), playhead))
        return "Move the playhead onto a clip to split it";
    return "That’s too close to the clip’s edge. Move the playhead a little further in.";
}

CommandDictionary split_command(const SplitPoint& point, const std::string& newSegmentId) {
    return model::to_command(model::commands::Split{point.segmentId, point.at, newSegmentId});
}

bool isAddOverlayCommand(const CommandDictionary& command, const std::string& id) {
    if (model::command_word(command) != model::commands::AddOverlay::kWord) return false;
    const auto overlay = command.find("overlay");
    // The dictionary holds loose JSON, so presence and type are checked at each level before the
    // value is read.
    if (overlay == command.end() || !overlay->second.is_object()) return false;
    const JsonValue* overlayId = overlay->second.find("id");
    return overlayId && overlayId->is_string() && overlayId->as_string() == id;
}

project::Result<void> resolveOverlayPlacement(const std::string& overlayId, const CommandList& commands,
                                              const model::Snapshot& current, double playhead) {
    // One refusal serves each failure below, so the caller cannot tell a missing command from a
    // vanished clip.
    const project::StoreError refusal{"invalid_overlay_drop",
                                      "That part of the clip changed. Move to a visible position and try again."};
    const auto command = std::ranges::find_if(
        commands, [&](const CommandDictionary& candidate) { return isAddOverlayCommand(candidate, overlayId); });
    if (command == commands.end()) return std::unexpected(refusal);
    // The overlay is rebuilt from the queued command by writing its JSON and decoding it. at
    // cannot throw here, because isAddOverlayCommand has already found the key.
    auto text = platform::write_json(command->at("overlay"), platform::JsonStyle::compact);
    if (!text) return std::unexpected(refusal);
    auto overlay = model::decode<model::Overlay>(*text);
    if (!overlay) return std::unexpected(refusal);
    // The parent is looked up in the current project, since the clip may have gone after the
    // command was queued.
    const model::MainSegment* parent = segment_with_id(current.project, overlay->parentId);
    if (!parent || !placementTime(parent->id, overlay->anchor, current.plan(), playhead))
        return std::unexpected(refusal);
    return {};
}

// --- Drags -----------------------------------------------------------------------------------------------------------

std::optional<model::TimeRange> sourceRange(const std::optional<model::TimeRange>& current, double start, double end) {
    auto s = exact(start);
    if (!s) return std::nullopt;
    auto e = exact(end);
    if (!e) return std::nullopt;
    // Without a current range there is nothing to compare, so the grid values are returned as they
    // are.
    if (!current) return model::TimeRange{*s, *e};
    // An edge that was not dragged comes back as its own value converted to the grid: keep the exact value.
    if (exact(current->start.seconds()) == s) s = current->start;
    // A time of 1/44100 s, for example, has no exact place on a 1/600000 s grid, so without this
    // an untouched edge would move in each trim of the other one.
    if (exact(current->end.seconds()) == e) e = current->end;
    // This works only after both edges have been put back above. An unchanged range and a failed
    // conversion both return empty.
    if (*s == current->start && *e == current->end) return std::nullopt;
    return model::TimeRange{*s, *e};
}

CommandDictionary trim_command(const std::string& segmentId, const model::TimeRange& source) {
    return model::to_command(model::commands::Trim{segmentId, source});
}

CommandDictionary update_overlay_command(const model::Overlay& overlay) {
    return model::to_command(model::commands::UpdateOverlay{overlay});
}

CommandDictionary set_pause_edge_command(const model::TranscriptElement& pause, const std::string& edge, MediaTime at) {
    // The pause is named by its first atom, or by an empty string when it has none, as front on an
    // empty vector is undefined. An edge other than "left" counts as right.
    return model::to_command(model::commands::SetPauseEdge{
        pause.segmentId, pause.transcriptId, pause.atomIds.empty() ? std::string() : pause.atomIds.front(),
        edge == "left" ? model::commands::PauseEdge::left : model::commands::PauseEdge::right, at});
}

std::string PauseUndoGroups::group(const std::string& segmentId, const std::string& atomId, const std::string& edge,
                                   Clock::time_point now) {
    std::string key = segmentId + "/" + atomId + "/" + edge;
    // Each hit moves the time forward, so the window slides: edits at 0.0, 0.8 and 1.6 s share a
    // group, and one at 2.6 s, a full second later, starts another.
    if (m_burst && m_burst->key == key && now - m_burst->at < kPauseBurstWindow) {
        m_burst->at = now;
        return m_burst->id;
    }
    // Only the latest burst is remembered, so going to another edge and back starts a new group
    // even within the second.
    m_burst = Burst{std::move(key), new_undo_group("pause-"), now};
    return m_burst->id;
}

// --- Menus -----------------------------------------------------------------------------------------------------------

std::string undoMenuTitle(std::string_view base, const std::optional<std::string>& actionName) {
    if (!actionName || actionName->empty() || *actionName == "Edit") return std::string(base);
    return std::string(base) + " " + *actionName;
}

bool textFinderAction(std::optional<int> tag) { return !tag || *tag == 1; }

std::string nothing_to_tighten_message(bool inSelection, bool measured) {
    std::string message = inSelection ? "No pauses in the selection are longer than 0.4 seconds"
                                      : "No pauses are longer than 0.4 seconds";
    // The tail continues either sentence, which is why neither ends in a full stop. The 0.4 is
    // fixed text and does not follow a setting.
    if (measured) message += " or hold silence to remove";
    return message;
}

}  // namespace tessary::editor
