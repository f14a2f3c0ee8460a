#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "project-model/project.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::app {

// The caption being typed over a group of neighbouring words. While it exists the transcript shows it as one
// word whose text is `text`, so an offset into `text` is an offset into that word's run.
struct CaptionDraft {
    std::vector<std::string> ids;  // the replaced items, in order; never empty; ids[0] names the draft's item
    model::TranscriptElement group;
    std::u16string original;
    std::u16string text;
    std::optional<TextRange> marked;  // the input method's composing range, relative to `text`
    bool committed = false;           // sent; shown until the next revision arrives
    friend bool operator==(const CaptionDraft&, const CaptionDraft&) = default;
};

// Whether items `a` and `b` are words of one caption group: one clip, one transcript, sharing an atom.
[[nodiscard]] bool shares_caption_group(const TranscriptItems& items, int a, int b);

// The items a draft over the `chosen` items (not empty) covers, widened to whole caption groups, and the group
// element the caption rules make of them (its atoms each once).
struct DraftSpan {
    int first = 0;
    int last = 0;
    model::TranscriptElement group;
};
// Why a draft cannot cover them, and the item the sentence is shown at: a pause, a cut word or anything but a word
// lies inside, or the caption rules refuse the group.
struct DraftRefusal {
    std::string message;
    int item = 0;
};
[[nodiscard]] std::expected<DraftSpan, DraftRefusal> draft_span(const TranscriptItems& items,
                                                                const std::vector<int>& chosen);

// The one element a caption draft shows in place of its words, from the first and last of them: the draft's group
// as a whole word with the draft's text, spanning their times.
[[nodiscard]] model::TranscriptElement draft_element(const CaptionDraft& draft, const model::TranscriptElement& front,
                                                     const model::TranscriptElement& back);

// Puts the draft's element in place of its words among `elements` (where the first of them was) and returns it,
// owned; nothing, and the elements untouched, when the draft's first word is not among them.
[[nodiscard]] std::shared_ptr<const model::TranscriptElement> show_draft_in(
    std::vector<const model::TranscriptElement*>& elements, const CaptionDraft& draft);

// The draft as a new snapshot leaves it: a sent one is settled and goes; an open one keeps its words while they are
// all there, else takes the words of its clip and transcript sharing its group's atoms, and goes when none does.
void reconcile_draft(std::optional<CaptionDraft>& draft, const model::Snapshot& snapshot);

// Whether sending `text` for the group means reverting its correction: one correction covers exactly the group's
// atoms and the text is their recognised words again.
[[nodiscard]] bool reverts_to_recognized(const model::Project* project, const model::TranscriptElement& group,
                                         const std::string& text);

}  // namespace tessary::app
