#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "project-model/project.hpp"
#include "project-model/render_plan.hpp"

// What a caption edit may cover and contain. Typing in the transcript, the correction popover, find and replace
// and hiding words all go through these rules, so they agree on what is allowed and say it the same way.
namespace tessary::app {

// The most user-perceived characters one caption may hold.
inline constexpr std::size_t kCaptionCharacterLimit = 160;
// The most atoms one caption edit may cover.
inline constexpr std::size_t kCaptionAtomLimit = 24;

// Why the chosen words can't be edited as one caption: the sentence shown to the user.
struct CaptionRefusal {
    std::string message;
    friend bool operator==(const CaptionRefusal&, const CaptionRefusal&) = default;
};

// The sentences of the caption rules.
inline constexpr std::string_view kCaptionSelectWords = "Select words to edit their caption.";
inline constexpr std::string_view kCaptionPartCut =
    "Part of this word was cut, so its caption can’t change. Restore the word to edit it.";
inline constexpr std::string_view kCaptionOneClip = "Select words within one clip to edit their caption.";
inline constexpr std::string_view kCaptionWordsCut =
    "Words are cut between these. Edit the caption on each side separately.";
inline constexpr std::string_view kCaptionPause =
    "A pause separates these words. Edit the caption on each side separately.";
inline constexpr std::string_view kCaptionNoBreaks = "A caption can’t contain tabs or line breaks.";
[[nodiscard]] std::string caption_too_many_words_message();
[[nodiscard]] std::string caption_too_long_message();

// The caption group of laid-out items (indices in display order into `items`): the first item's element with the
// atoms of all of them and their texts joined, or the first rule that refuses it. A span between the first and
// the last item holding a cut word, a time jump or a pause refuses even when the given items skip it.
[[nodiscard]] std::expected<model::TranscriptElement, CaptionRefusal> captionGroup(const TranscriptItems& items,
                                                                                   const std::vector<int>& group);

// The refusal of a normalised caption text: too long first, then control characters; none when allowed (an
// empty text is allowed: it hides the words from captions).
[[nodiscard]] std::optional<CaptionRefusal> caption_text_refusal(std::u16string_view text);

// Whether the two lists hold a common id.
[[nodiscard]] bool shares_any_id(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The ids without repeats, first occurrence kept, order kept.
[[nodiscard]] std::vector<std::string> distinct_ids(const std::vector<std::string>& ids);

// The recognised words of a transcript's atoms: the "word" atoms among the ids, in transcript order, joined with
// one space; empty without a project or that transcript.
[[nodiscard]] std::string recognizedText(const model::Project* project, std::string_view transcriptId,
                                         const std::vector<std::string>& atomIds);

// The project's corrections of a transcript touching any of the atoms, in project order.
[[nodiscard]] std::vector<const model::Correction*> corrections(const model::Project* project,
                                                                std::string_view transcriptId,
                                                                const std::vector<std::string>& atomIds);

// Adds atoms to the target of their transcript (only those it lacks), or a new target when there is none and the
// atoms are not empty.
void merge_revert_target(std::vector<editor::RevertTarget>& targets, const std::string& transcriptId,
                         const std::vector<std::string>& atomIds);

// One caption correction as it leaves the transcript: the group and its new text.
using CaptionCorrection = std::pair<model::TranscriptElement, std::string>;

}  // namespace tessary::app
