#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryProject/store_error.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/overlay.hpp"
#include "project-model/snapshot.hpp"

// The window's user actions as exact edit commands: what to cut and restore, where text can be added and a clip
// split, the small edits of the views, trims and pause-edge drags, and how long lists are cut into requests the
// edit core accepts with one undo group, so that one Undo takes back one action. Plain values, no window.
namespace tessary::editor {

using CommandList = std::vector<model::CommandDictionary>;

// The edit core refuses a request with more commands than this.
inline constexpr std::size_t kCommandBatchLimit = 128;

// The commands in order, in consecutive batches of at most `limit` (none for no commands).
[[nodiscard]] std::vector<CommandList> batched(CommandList commands, std::size_t limit = kCommandBatchLimit);

// The prefix followed by a fresh upper-case UUID ("tighten-0F3C…").
[[nodiscard]] std::string new_undo_group(std::string_view prefix);

// One user action cut into requests: every batch carries `undoGroup`.
struct GroupedBatches {
    std::vector<CommandList> batches;
    std::optional<std::string> undoGroup;
};
// Batches of at most 128; a shared group named with the prefix when there are two or more batches, or always
// when `groupSingle` is set.
[[nodiscard]] GroupedBatches grouped_batches(CommandList commands, std::string_view prefix, bool groupSingle = false);

// --- Cut and restore -----------------------------------------------------------------------------------------

struct CutUnits {
    model::CommandDictionary command;  // one cut_units, ids in render-plan order
    double earliestStart = 0;          // seconds on the timeline: where playback stops
};
// The cut of the plan's elements named in `ids` (order and repeats in `ids` ignored); none when no id names one.
[[nodiscard]] std::optional<CutUnits> cut_units_command(const model::RenderPlan& plan,
                                                        const std::vector<std::string>& ids);

struct CutKey {
    std::string segmentId;
    std::string cutId;
};
// The (segment, cut) of every deleted element, in order; live elements are skipped.
[[nodiscard]] std::vector<CutKey> cut_keys(const std::vector<model::TranscriptElement>& elements);
// One restore_cut per distinct (segment, cut) pair, first seen first, in batches of at most `batchSize`.
[[nodiscard]] std::vector<CommandList> restoreCutCommands(const std::vector<CutKey>& pairs,
                                                          std::size_t batchSize = kCommandBatchLimit);

// --- Commands of the views -------------------------------------------------------------------------------------

[[nodiscard]] model::CommandDictionary correct_words_command(const model::TranscriptElement& element,
                                                             const std::string& text);
// A revert target: the transcript and its atoms whose recognised words come back.
struct RevertTarget {
    std::string transcriptId;
    std::vector<std::string> atomIds;
    friend bool operator==(const RevertTarget&, const RevertTarget&) = default;
};
[[nodiscard]] model::CommandDictionary reset_words_command(const RevertTarget& target);
[[nodiscard]] model::CommandDictionary remove_command(const std::string& id);
[[nodiscard]] model::CommandDictionary reorder_command(const std::string& segmentId, std::int64_t toIndex);
[[nodiscard]] model::CommandDictionary set_text_command(const std::string& overlayId, const std::string& text);
[[nodiscard]] model::CommandDictionary set_captions_command(const model::CaptionSettings& settings, bool enabled);

// --- Add Text and Split at the playhead --------------------------------------------------------------------------

struct TextAvailability {
    enum class Kind { available, needsClip, outsideClip, occupied };
    Kind kind = Kind::needsClip;
    std::string parentID;     // available: the segment the text hangs on
    model::TimeRange anchor;  // available: the source range the text takes

    // The refusal shown for the case; none when available.
    [[nodiscard]] std::optional<std::string> message() const;
    friend bool operator==(const TextAvailability&, const TextAvailability&) = default;
};
[[nodiscard]] TextAvailability textAvailability(const model::Snapshot* snapshot, double playhead);

// The default text overlay: "Your text", 84 points, 90% wide, centred, shown from the anchor's start.
[[nodiscard]] model::Overlay new_text_overlay(std::string id, std::string parentID, model::TimeRange anchor);
[[nodiscard]] model::CommandDictionary add_overlay_command(const model::Overlay& overlay);

struct SplitPoint {
    std::string segmentId;
    model::MediaTime at;  // source time, timescale 600000
};
// Where Split cuts at the playhead: strictly inside a clip and at least 0.05 s from its source edges.
[[nodiscard]] std::optional<SplitPoint> splitPoint(const model::Snapshot* snapshot, double playhead);
// Why Split cannot cut at the playhead.
[[nodiscard]] std::string splitRefusal(const model::Snapshot* snapshot, double playhead);
[[nodiscard]] model::CommandDictionary split_command(const SplitPoint& point, const std::string& newSegmentId);

// Whether the command adds the overlay with this id.
[[nodiscard]] bool isAddOverlayCommand(const model::CommandDictionary& command, const std::string& id);
// Passes when the source range a queued overlay hangs on still shows somewhere on the edited timeline;
// "invalid_overlay_drop" otherwise (also when the commands add no such overlay or its clip is gone).
[[nodiscard]] project::Result<void> resolveOverlayPlacement(const std::string& overlayId, const CommandList& commands,
                                                            const model::Snapshot& current, double playhead);

// --- Drags -----------------------------------------------------------------------------------------------------------

// The exact source range for a trim to (start, end) seconds: an edge that converts back to its current value keeps
// that exact value, even off the 1/600000 s grid; none when nothing changes or a time cannot be made exact.
[[nodiscard]] std::optional<model::TimeRange> sourceRange(const std::optional<model::TimeRange>& current, double start,
                                                          double end);
[[nodiscard]] model::CommandDictionary trim_command(const std::string& segmentId, const model::TimeRange& source);
[[nodiscard]] model::CommandDictionary update_overlay_command(const model::Overlay& overlay);
[[nodiscard]] model::CommandDictionary set_pause_edge_command(const model::TranscriptElement& pause,
                                                              const std::string& edge, model::MediaTime at);

// The undo groups of pause-edge edits: edits of one edge of one pause less than a second apart share a group,
// however long the drag lasts. The caller passes the monotonic clock's time.
class PauseUndoGroups {
public:
    using Clock = std::chrono::steady_clock;
    [[nodiscard]] std::string group(const std::string& segmentId, const std::string& atomId, const std::string& edge,
                                    Clock::time_point now);

private:
    struct Burst {
        std::string key;
        std::string id;
        Clock::time_point at;
    };
    std::optional<Burst> m_burst;
};

// --- Menus -----------------------------------------------------------------------------------------------------------

// "Undo Cut": the base title and the action's name, or the base alone for none, an empty name or "Edit".
[[nodiscard]] std::string undoMenuTitle(std::string_view base, const std::optional<std::string>& actionName);
// Whether a find command's sender asks for the find interface: tag 1, or no tag at all.
[[nodiscard]] bool textFinderAction(std::optional<int> tag);

// The status when Tighten Pauses found nothing to do.
[[nodiscard]] std::string nothing_to_tighten_message(bool inSelection, bool measured);

}  // namespace tessary::editor
