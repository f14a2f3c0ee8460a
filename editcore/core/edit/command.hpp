#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "editcore/core/model/asset.hpp"
#include "editcore/core/model/caption.hpp"
#include "editcore/core/model/id_list.hpp"
#include "editcore/core/model/output.hpp"
#include "editcore/core/model/overlay.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transcript.hpp"
#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::edit {

using timeline::IdList;

// Which end of a pause's kept part `set_pause_edge` moves: "left" its start, "right" its end.
enum class PauseEdge { left, right };

[[nodiscard]] constexpr std::string_view wire_name(PauseEdge edge) {
    return edge == PauseEdge::left ? "left" : "right";
}

// One edit of a request, as plain values: one struct per kind, each with its command word (`kWord`, the
// wire `type`) and its members in wire declaration order. The alternatives of `value` are in the fixed
// declaration order of the 33 kinds, so `value.index()` is the kind's number and `kCommandWords[index]` its
// word. Optional wire members are std::optional; absent and `null` both read as none.
struct Command {
    // Metadata: registers a source asset, or accepts an identical one.
    struct RegisterAsset {
        static constexpr std::string_view kWord = "register_asset";
        timeline::Asset asset;
        friend bool operator==(const RegisterAsset&, const RegisterAsset&) = default;
    };
    // Registers the asset and inserts a clip of all of it (an image: `still_duration`, else 5 s).
    struct Append {
        static constexpr std::string_view kWord = "append";
        timeline::Asset asset;
        std::string segment_id;
        std::string occurrence_id;
        std::optional<std::uint64_t> index;  // insertion position; none appends at the end
        std::optional<time::MediaTime> still_duration;
        friend bool operator==(const Append&, const Append&) = default;
    };
    // Sets the played source range of a clip.
    struct Trim {
        static constexpr std::string_view kWord = "trim";
        std::string segment_id;
        time::TimeRange source;
        friend bool operator==(const Trim&, const Trim&) = default;
    };
    // Cuts a clip in two at a point of its source time.
    struct Split {
        static constexpr std::string_view kWord = "split";
        std::string segment_id;
        time::MediaTime at;
        std::string new_segment_id;
        friend bool operator==(const Split&, const Split&) = default;
    };
    // Removes a clip (with its overlays) or an overlay.
    struct Remove {
        static constexpr std::string_view kWord = "remove";
        std::string id;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    // Moves a clip to a position counted with the clip taken out.
    struct Reorder {
        static constexpr std::string_view kWord = "reorder";
        std::string segment_id;
        std::uint64_t to_index = 0;
        friend bool operator==(const Reorder&, const Reorder&) = default;
    };
    // Cuts timed units of the compiled plan, named by their unit ids.
    struct CutUnits {
        static constexpr std::string_view kWord = "cut_units";
        IdList unit_ids;
        friend bool operator==(const CutUnits&, const CutUnits&) = default;
    };
    // Cuts the units that show the given atoms in one occurrence.
    struct CutWords {
        static constexpr std::string_view kWord = "cut_words";
        std::string occurrence_id;
        IdList atom_ids;
        friend bool operator==(const CutWords&, const CutWords&) = default;
    };
    // Takes one omission out of a clip.
    struct RestoreCut {
        static constexpr std::string_view kWord = "restore_cut";
        std::string segment_id;
        std::string cut_id;
        friend bool operator==(const RestoreCut&, const RestoreCut&) = default;
    };
    // Moves one edge of the kept part of a pause inside one clip.
    struct SetPauseEdge {
        static constexpr std::string_view kWord = "set_pause_edge";
        std::string segment_id;
        std::string transcript_id;
        std::string atom_id;
        PauseEdge edge = PauseEdge::left;
        time::MediaTime at;
        friend bool operator==(const SetPauseEdge&, const SetPauseEdge&) = default;
    };
    // Replaces the caption wording of a run of words of one occurrence; empty text hides them.
    struct CorrectWords {
        static constexpr std::string_view kWord = "correct_words";
        std::string occurrence_id;
        IdList atom_ids;
        std::string text;
        friend bool operator==(const CorrectWords&, const CorrectWords&) = default;
    };
    // Drops the corrections of a transcript that cover any of the atoms.
    struct ResetWords {
        static constexpr std::string_view kWord = "reset_words";
        std::string transcript_id;
        IdList atom_ids;
        friend bool operator==(const ResetWords&, const ResetWords&) = default;
    };
    // Sets both flags of a clip, else of an overlay.
    struct SetFlags {
        static constexpr std::string_view kWord = "set_flags";
        std::string id;
        bool show_video = true;
        bool play_audio = true;
        friend bool operator==(const SetFlags&, const SetFlags&) = default;
    };
    // Sets the volume of a clip, else of an overlay.
    struct SetVolume {
        static constexpr std::string_view kWord = "set_volume";
        std::string id;
        double volume = 1;
        friend bool operator==(const SetVolume&, const SetVolume&) = default;
    };
    // Appends an overlay, registering the asset of its media first when one is given.
    struct AddOverlay {
        static constexpr std::string_view kWord = "add_overlay";
        std::optional<timeline::Asset> asset;
        timeline::Overlay overlay;
        friend bool operator==(const AddOverlay&, const AddOverlay&) = default;
    };
    // Replaces the overlay with the same id, in its place.
    struct UpdateOverlay {
        static constexpr std::string_view kWord = "update_overlay";
        timeline::Overlay overlay;
        friend bool operator==(const UpdateOverlay&, const UpdateOverlay&) = default;
    };
    // Places a text over a reel range: one overlay per clip the range crosses.
    struct AddText {
        static constexpr std::string_view kWord = "add_text";
        std::string id;
        time::TimeRange timeline;  // reel (output) time
        timeline::OverlayContent content;
        timeline::Transform transform;
        friend bool operator==(const AddText&, const AddText&) = default;
    };
    // Replaces the text of a text overlay.
    struct SetText {
        static constexpr std::string_view kWord = "set_text";
        std::string id;
        std::string text;
        friend bool operator==(const SetText&, const SetText&) = default;
    };
    // Sets or clears (none) the typewriter speed of a text overlay.
    struct SetTypewriter {
        static constexpr std::string_view kWord = "set_typewriter";
        std::string id;
        std::optional<double> characters_per_second;
        friend bool operator==(const SetTypewriter&, const SetTypewriter&) = default;
    };
    // Sets the given style fields of a text overlay; none leaves a field as it is.
    struct SetTextStyle {
        static constexpr std::string_view kWord = "set_text_style";
        std::string id;
        std::optional<double> font_size;
        std::optional<double> max_width;
        friend bool operator==(const SetTextStyle&, const SetTextStyle&) = default;
    };
    // Replaces the transform of a clip, else of an overlay.
    struct SetTransform {
        static constexpr std::string_view kWord = "set_transform";
        std::string id;
        timeline::Transform transform;
        friend bool operator==(const SetTransform&, const SetTransform&) = default;
    };
    // Replaces the caption style.
    struct SetCaptions {
        static constexpr std::string_view kWord = "set_captions";
        timeline::CaptionSettings settings;
        friend bool operator==(const SetCaptions&, const SetCaptions&) = default;
    };
    // Sets the output to a preset's size at 30 fps and 48000 Hz.
    struct SetOutput {
        static constexpr std::string_view kWord = "set_output";
        timeline::OutputPreset preset = timeline::OutputPreset::portrait;
        friend bool operator==(const SetOutput&, const SetOutput&) = default;
    };
    // Replaces the override of one caption key; an override without x, y and hidden only removes.
    struct SetCaptionOverride {
        static constexpr std::string_view kWord = "set_caption_override";
        timeline::CaptionOverride override;
        friend bool operator==(const SetCaptionOverride&, const SetCaptionOverride&) = default;
    };
    // Metadata: adds a transcript (a newer generation, or an identical one again).
    struct AttachTranscript {
        static constexpr std::string_view kWord = "attach_transcript";
        timeline::Transcript transcript;
        friend bool operator==(const AttachTranscript&, const AttachTranscript&) = default;
    };
    // Metadata: records an asset's measured content hash.
    struct IdentifyAsset {
        static constexpr std::string_view kWord = "identify_asset";
        std::string asset_id;
        std::string content_hash;
        friend bool operator==(const IdentifyAsset&, const IdentifyAsset&) = default;
    };
    // Metadata: moves an asset's locator; the content hash must be the one already measured.
    struct RelinkAsset {
        static constexpr std::string_view kWord = "relink_asset";
        std::string asset_id;
        timeline::Locator locator;
        std::string content_hash;
        friend bool operator==(const RelinkAsset&, const RelinkAsset&) = default;
    };
    // Takes over a whole project edited outside the session; it must be alone in its request.
    struct AdoptExternal {
        static constexpr std::string_view kWord = "adopt_external";
        timeline::Project project;
        friend bool operator==(const AdoptExternal&, const AdoptExternal&) = default;
    };
    // Sets the project title as given.
    struct Rename {
        static constexpr std::string_view kWord = "rename";
        std::string title;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    // Sets (trimmed) or clears (none or blank) an asset's display title.
    struct SetAssetTitle {
        static constexpr std::string_view kWord = "set_asset_title";
        std::string asset_id;
        std::optional<std::string> title;
        friend bool operator==(const SetAssetTitle&, const SetAssetTitle&) = default;
    };
    // Adds or removes a caption break before a word atom.
    struct SetCaptionBreak {
        static constexpr std::string_view kWord = "set_caption_break";
        std::string transcript_id;
        std::string atom_id;
        bool enabled = true;
        friend bool operator==(const SetCaptionBreak&, const SetCaptionBreak&) = default;
    };
    // History operations: only valid as the single command of a request.
    struct Undo {
        static constexpr std::string_view kWord = "undo";
        friend bool operator==(const Undo&, const Undo&) = default;
    };
    struct Redo {
        static constexpr std::string_view kWord = "redo";
        friend bool operator==(const Redo&, const Redo&) = default;
    };

    using Value = std::variant<RegisterAsset, Append, Trim, Split, Remove, Reorder, CutUnits, CutWords, RestoreCut,
                               SetPauseEdge, CorrectWords, ResetWords, SetFlags, SetVolume, AddOverlay, UpdateOverlay,
                               AddText, SetText, SetTypewriter, SetTextStyle, SetTransform, SetCaptions, SetOutput,
                               SetCaptionOverride, AttachTranscript, IdentifyAsset, RelinkAsset, AdoptExternal, Rename,
                               SetAssetTitle, SetCaptionBreak, Undo, Redo>;

    Value value;

    // The command word of this command's kind ("append", "cut_units", ...).
    [[nodiscard]] std::string_view kind_word() const;
    // True for the metadata kinds (register_asset, attach_transcript, identify_asset, relink_asset), which
    // record facts about sources, make no undo step and may share a request only with each other.
    [[nodiscard]] bool is_metadata() const;
    // True for undo and redo.
    [[nodiscard]] bool is_history() const;

    template <class Kind> [[nodiscard]] bool holds() const { return std::holds_alternative<Kind>(value); }

    friend bool operator==(const Command&, const Command&) = default;
};

inline constexpr std::size_t kCommandKindCount = std::variant_size_v<Command::Value>;

namespace detail {
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> command_words(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, Command::Value>::kWord...};
}
}  // namespace detail

// The 33 command words in declaration order (the order of the word list in the reader's unknown-word
// message); position i is the word of alternative i of Command::Value.
inline constexpr std::array<std::string_view, kCommandKindCount> kCommandWords =
    detail::command_words(std::make_index_sequence<kCommandKindCount>{});

// The position of a command word in kCommandWords, or none for a word that names no kind.
[[nodiscard]] std::optional<std::size_t> command_kind_index(std::string_view word);

}  // namespace tessary::edit
