#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"

// The bridge between sentences and clips: the video as an arrangement of blocks, each one clip-to-be of whole
// sentences with its sound, picture and volume. Operations that reorder or re-flag speech describe the
// arrangement they want; the rearrangement works out and commits the cuts, splits, removals, reorders and
// flag changes that produce it.
namespace tessary::agent::arrange {

using Outcome = std::expected<std::string, std::string>;

// A clip's volume (gain, 1 unchanged), sound and picture. Volumes within 1e-9 count as equal.
struct ClipSettings {
    double volume = 1;
    bool sound = true;
    bool picture = true;

    friend bool operator==(const ClipSettings&, const ClipSettings&) = default;
};

[[nodiscard]] ClipSettings settings_of(const view::ViewClip& clip);

// One clip of the wanted video: whole sentences in order, or (`clip`) a clip without sentences kept as it is.
struct ArrangementBlock {
    std::vector<view::SentenceKey> sentences;
    std::optional<std::string> clip;  // segment id
    ClipSettings settings;
};

// One block per clip of the view, in view order (cut sentences included).
[[nodiscard]] std::vector<ArrangementBlock> current_blocks(const view::ProjectView& view);

// Whether the wanted arrangement is the view's own: the same blocks, each clip's settings as they are.
[[nodiscard]] bool changes_nothing(const view::ProjectView& view, const std::vector<ArrangementBlock>& wanted);

// Commits what turns the plan's current video into the wanted arrangement; an empty message on success, else
// the sentence that says why not (the checks run before anything is committed; later failures leave the
// earlier commits in the plan).
[[nodiscard]] Outcome rearrange(plan::Plan& plan, const std::vector<ArrangementBlock>& wanted);

// Commits set_flags and set_volume for what differs between the wanted and the current settings of a clip;
// nothing when they agree.
[[nodiscard]] std::expected<void, std::string> apply_clip_settings(plan::Plan& plan, const std::string& segment_id,
                                                                   const ClipSettings& wanted,
                                                                   const ClipSettings& current);

// Overrides for set_sentence_flags: none keeps the clip's value.
struct FlagOverrides {
    std::optional<bool> sound;
    std::optional<bool> picture;
};
// Gives the named sentences clips of their own with the overridden flags: "Updated <ids>.".
[[nodiscard]] Outcome set_sentence_flags(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences,
                                         FlagOverrides overrides);

// Moves the sentences (in the order named) before or after the anchor sentence: "Moved.".
[[nodiscard]] Outcome move_sentences(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences, bool after,
                                     const view::SentenceKey& anchor);

// Splits the clip of the first named sentence where that sentence (or the phrase inside it) starts:
// "Split <clip> into two clips.", or "<sentence> already starts a clip." without committing.
[[nodiscard]] Outcome split_at_sentence(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences,
                                        const std::optional<std::string>& phrase);

}  // namespace tessary::agent::arrange
