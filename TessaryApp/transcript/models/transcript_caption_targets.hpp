#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/transcript/models/transcript_caption_rules.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "project-model/project.hpp"

// What the transcript's caption commands act on, read from the items shown and the selection: hiding words from
// captions, reverting corrections, restoring cut words and breaking a caption. The menus, the keys and the context
// menu ask the same questions, so they agree on the answers.
namespace tessary::app {

// A word hidden from captions: its caption text is empty.
[[nodiscard]] bool is_hidden_word(const model::TranscriptElement& element);

// The items of the selected words, in order; with none selected, the focused word's. Given the item `clicked`: the
// selected words when they hold that item's word, else that item alone.
[[nodiscard]] std::vector<int> selected_word_items(const TranscriptItems& items, const std::set<std::string>& selected,
                                                   const std::optional<std::string>& focused,
                                                   std::optional<int> clicked = std::nullopt);

// The corrections over the word items `words`, as what reverting them to the recognised words resets: one target per
// transcript, its atoms merged; none for words without a correction.
[[nodiscard]] std::vector<editor::RevertTarget> original_caption_targets(const model::Project* project,
                                                                         const TranscriptItems& items,
                                                                         const std::vector<int>& words);

// The words "Hide in Captions" acts on: the whole words among `words`, else the whole word at the caret; none when
// the caret is on no word or on part of a cut word.
[[nodiscard]] std::vector<model::TranscriptElement> hide_targets(const TranscriptItems& items,
                                                                 const std::vector<int>& words,
                                                                 const TranscriptDocument& document, int caret);

// What toggling "Hide in Captions" over the targets sends: when every one is hidden, the corrections hiding them
// reverted (one target per transcript); otherwise each shown caption group hidden once, by an empty correction.
struct HideInCaptionsEdit {
    std::vector<editor::RevertTarget> reverts;
    std::vector<CaptionCorrection> hides;
    friend bool operator==(const HideInCaptionsEdit&, const HideInCaptionsEdit&) = default;
};
[[nodiscard]] HideInCaptionsEdit hide_in_captions_edit(const model::Project* project,
                                                       const std::vector<model::TranscriptElement>& targets);

// The selected cut ("deleted") words to restore, one per cut of a clip, in order.
[[nodiscard]] std::vector<model::TranscriptElement> selected_deleted_elements(const TranscriptItems& items,
                                                                              const std::set<std::string>& selected);
// How many runs of neighbouring selected cut words of one clip there are: "Restore" names one or several.
[[nodiscard]] int selected_deleted_run_count(const TranscriptItems& items, const std::set<std::string>& selected);

// The word a caption break at the caret goes before: the word the caret is at the start of or before, else the
// next word of its clip; none when that word has no atom or no earlier word of its clip precedes it.
[[nodiscard]] std::optional<int> caption_break_item(const TranscriptDocument& document, const TranscriptItems& items,
                                                    int caret);

}  // namespace tessary::app
