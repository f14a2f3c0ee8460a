#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "project-model/project.hpp"

// What typing, Delete and Backspace mean at a place of the transcript: which words a keystroke edits, and what a
// deleting key does there. The editing model carries the answers out.
namespace tessary::app {

// The word runs typed text replacing `range` goes into, and the range as it applies to them.
struct TypingTarget {
    std::vector<int> runs;  // ascending
    TextRange range;
    friend bool operator==(const TypingTarget&, const TypingTarget&) = default;
};

// Where typing `text` over `range` goes: the runs the range covers, or for an insertion the word it is in. Marks
// typed at the start of a word (".", "?", "…" and the like) attach to the end of the word before it, in one clip.
// None for an insertion outside a word or a range touching no run.
[[nodiscard]] std::optional<TypingTarget> typing_target(const TranscriptDocument& document, TextRange range,
                                                        std::u16string_view text);

// What Delete (`forward`) or Backspace does, given the selection, the caret and the draft: edit characters of a
// word, cut the covered words and pauses, select the pause or block beside the caret, remove the caption break
// before the caret's word, join the caret's word with its neighbour in one caption, or refuse.
struct DeleteKeyAction {
public:
    enum class Kind { refuse, editText, cut, selectRun, removeCaptionBreak, joinWords };
    Kind kind = Kind::refuse;
    TextRange range;               // editText: the characters removed
    std::vector<std::string> ids;  // cut: the items cut, maybe none (then refused once a draft is settled)
    int first = 0;                 // selectRun: the run; removeCaptionBreak: the word; joinWords: the earlier word
    int last = 0;                  // joinWords: the later word
    int separator = 0;             // joinWords: where the separator between the two words is

    [[nodiscard]] static DeleteKeyAction editText(TextRange range) { return make(Kind::editText, range); }
    [[nodiscard]] static DeleteKeyAction cutItems(std::vector<std::string> ids) {
        DeleteKeyAction action = make(Kind::cut);
        action.ids = std::move(ids);
        return action;
    }
    [[nodiscard]] static DeleteKeyAction selectItem(int run) { return make(Kind::selectRun, {}, run); }
    [[nodiscard]] static DeleteKeyAction removeBreakBefore(int word) {
        return make(Kind::removeCaptionBreak, {}, word);
    }
    [[nodiscard]] static DeleteKeyAction join(int earlier, int later, int separator) {
        return make(Kind::joinWords, {}, earlier, later, separator);
    }
    friend bool operator==(const DeleteKeyAction&, const DeleteKeyAction&) = default;

private:
    static DeleteKeyAction make(Kind kind, TextRange range = {}, int first = 0, int last = 0, int separator = 0) {
        DeleteKeyAction action;
        action.kind = kind;
        action.range = range;
        action.first = first;
        action.last = last;
        action.separator = separator;
        return action;
    }
};
// `openDraft` is the item of an open caption draft; `hasDraft` tells whether any draft shows, sent or open.
[[nodiscard]] DeleteKeyAction delete_key_action(const TranscriptDocument& document, const TranscriptItems& items,
                                                const model::Project* project, TextRange selection, int caret,
                                                bool forward, std::optional<int> openDraft, bool hasDraft);

}  // namespace tessary::app
