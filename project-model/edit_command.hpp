#pragma once

// Every kind of edit command the edit core takes, as a value with its members in the edit core's order, and the
// one builder that turns any of them into the command object of an edit request. Nothing else writes a command
// object: a new member is added here once and every caller builds it the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/asset.hpp"
#include "project-model/caption.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/media_time.hpp"
#include "project-model/output.hpp"
#include "project-model/overlay.hpp"
#include "project-model/transcript.hpp"
#include "project-model/transform.hpp"

namespace tessary::model::commands {

// Which edge of the kept part of a pause moves: its start or its end.
enum class PauseEdge { left, right };

// Each kind's word is the value of the command's "type" member.
struct RegisterAsset {
    static constexpr std::string_view kWord = "register_asset";
    Asset asset;
};
struct Append {
    static constexpr std::string_view kWord = "append";
    Asset asset;
    std::string segmentId;
    std::string occurrenceId;
    std::optional<std::uint64_t> index;      // absent: at the end
    std::optional<MediaTime> stillDuration;  // images only; absent: five seconds
};
struct Trim {
    static constexpr std::string_view kWord = "trim";
    std::string segmentId;
    TimeRange source;
};
struct Split {
    static constexpr std::string_view kWord = "split";
    std::string segmentId;
    MediaTime at;
    std::string newSegmentId;
};
struct Remove {
    static constexpr std::string_view kWord = "remove";
    std::string id;  // a clip or an overlay
};
struct Reorder {
    static constexpr std::string_view kWord = "reorder";
    std::string segmentId;
    std::uint64_t toIndex = 0;  // counted with the clip taken out
};
struct CutUnits {
    static constexpr std::string_view kWord = "cut_units";
    std::vector<std::string> unitIds;
};
struct CutWords {
    static constexpr std::string_view kWord = "cut_words";
    std::string occurrenceId;
    std::vector<std::string> atomIds;
};
struct RestoreCut {
    static constexpr std::string_view kWord = "restore_cut";
    std::string segmentId;
    std::string cutId;
};
struct SetPauseEdge {
    static constexpr std::string_view kWord = "set_pause_edge";
    std::string segmentId;
    std::string transcriptId;
    std::string atomId;
    PauseEdge edge = PauseEdge::left;
    MediaTime at;
};
struct CorrectWords {
    static constexpr std::string_view kWord = "correct_words";
    std::string occurrenceId;
    std::vector<std::string> atomIds;
    std::string text;  // empty hides the words in captions
};
struct ResetWords {
    static constexpr std::string_view kWord = "reset_words";
    std::string transcriptId;
    std::vector<std::string> atomIds;
};
struct SetFlags {
    static constexpr std::string_view kWord = "set_flags";
    std::string id;
    bool showVideo = true;
    bool playAudio = true;
};
struct SetVolume {
    static constexpr std::string_view kWord = "set_volume";
    std::string id;
    double volume = 1;
};
struct AddOverlay {
    static constexpr std::string_view kWord = "add_overlay";
    std::optional<Asset> asset;  // registered with the overlay when given
    Overlay overlay;
};
struct UpdateOverlay {
    static constexpr std::string_view kWord = "update_overlay";
    Overlay overlay;
};
struct AddText {
    static constexpr std::string_view kWord = "add_text";
    std::string id;
    TimeRange timeline;
    OverlayContent content;
    Transform transform;
};
struct SetText {
    static constexpr std::string_view kWord = "set_text";
    std::string id;
    std::string text;
};
struct SetTypewriter {
    static constexpr std::string_view kWord = "set_typewriter";
    std::string id;
    std::optional<double> charactersPerSecond;  // absent (sent as null) switches the reveal off
};
struct SetTextStyle {
    static constexpr std::string_view kWord = "set_text_style";
    std::string id;
    std::optional<double> fontSize;  // absent leaves it as it is
    std::optional<double> maxWidth;  // absent leaves it as it is
};
struct SetTransform {
    static constexpr std::string_view kWord = "set_transform";
    std::string id;
    Transform transform;
};
struct SetCaptions {
    static constexpr std::string_view kWord = "set_captions";
    CaptionSettings settings;
};
struct SetOutput {
    static constexpr std::string_view kWord = "set_output";
    OutputPreset preset = OutputPreset::portrait;
};
struct SetCaptionOverride {
    static constexpr std::string_view kWord = "set_caption_override";
    CaptionOverride override;
};
struct AttachTranscript {
    static constexpr std::string_view kWord = "attach_transcript";
    Transcript transcript;
};
struct IdentifyAsset {
    static constexpr std::string_view kWord = "identify_asset";
    std::string assetId;
    std::string contentHash;
};
struct RelinkAsset {
    static constexpr std::string_view kWord = "relink_asset";
    std::string assetId;
    Locator locator;
    std::string contentHash;
};
struct AdoptExternal {
    static constexpr std::string_view kWord = "adopt_external";
    // The project document as read from its file, kept as a tree: the edit core judges it by its own rules,
    // members this mirror does not hold included.
    platform::JsonValue project;
};
struct Rename {
    static constexpr std::string_view kWord = "rename";
    std::string title;
};
struct SetAssetTitle {
    static constexpr std::string_view kWord = "set_asset_title";
    std::string assetId;
    std::optional<std::string> title;  // absent (sent as null) clears the title
};
struct SetCaptionBreak {
    static constexpr std::string_view kWord = "set_caption_break";
    std::string transcriptId;
    std::string atomId;
    bool enabled = true;
};
struct Undo {
    static constexpr std::string_view kWord = "undo";
};
struct Redo {
    static constexpr std::string_view kWord = "redo";
};

}  // namespace tessary::model::commands

namespace tessary::model {

// The command object of one command: "type" with the kind's word, then every member under its key. A required
// member is always written; an absent optional one is left out, except `title` of SetAssetTitle and
// `charactersPerSecond` of SetTypewriter, which are written as null. Defined for every kind above.
template <class Command> [[nodiscard]] CommandDictionary to_command(const Command& command);

// The word of a command object's "type" member; none when it has no string there.
[[nodiscard]] std::optional<std::string_view> command_word(const CommandDictionary& command);

}  // namespace tessary::model
