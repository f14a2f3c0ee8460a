/*
 * Runs two tables of cases over one list of seven elements: which action a delete or backspace
 * press leads to, and which items and range typed text goes to. Both tests lay the list out afresh
 * and take their character places from that layout, so a case is mostly an item's index with an
 * offset in it. Expected values refer to items by index too, apart from the cut items, which go by
 * id.
 */
#include "TessaryApp/transcript/models/transcript_keys.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;
using transcript_testing::ShownTranscript;

// Two words, a pause, a word, a cut word and a word in one clip, then a word of the next clip.
std::vector<model::TranscriptElement> keyed_elements() {
    // The order here fixes the indices the cases use: 0 w1, 1 w2, 2 the pause, 3 w3, 4 the cut
    // word, 5 w4 and 6 w5. An element put anywhere but at the end shifts them.
    return {shown_element("w1", "word", "one", {"a1"}, 0),       shown_element("w2", "word", "two", {"a2"}, 1),
            shown_element("p1", "pause", "", {"a3"}, 2),         shown_element("w3", "word", "three", {"a4"}, 3),
            shown_element("d1", "deleted", "gone", {"a5"}, 4),   shown_element("w4", "word", "four", {"a6"}, 5),
            shown_element("w5", "word", "five", {"a7"}, 6, "c2")};
}

TEST(TranscriptKeys, WhatDeleteAndBackspaceDo) {
    const ShownTranscript shown(keyed_elements());
    model::Project broken;
    // The break names a2, the atom of w2, so it stands before item 1 and a caret at that word's
    // start meets it.
    broken.captionBreaks = std::vector<model::CaptionBreak>{{"t1", "a2"}};
    struct Case {
        const char* name;
        TextRange selection;
        int caret;
        bool forward;
        const model::Project* project;
        std::optional<int> openDraft;
        bool hasDraft;
        DeleteKeyAction want;
    };
    // The text starts with "one two", so w2 is 4. Backspace from caret 6 and delete from caret 5
    // both name the character at 5, the w of "two".
    const int w2 = shown.start(1);
    // Where the selection is empty, the caret and the direction decide. The range from w2 + 1 to
    // the end of item 3 has the length end - w2 - 1; it starts inside a word, so it is a text edit
    // even though it runs over the pause, while whole items are cut. Item 1 selected whole is an
    // edit as well once it is the open draft.
    const Case cases[] = {
        {"backspace inside a word", {}, w2 + 2, false, nullptr, {}, false, DeleteKeyAction::editText({w2 + 1, 1})},
        {"delete inside a word", {}, w2 + 1, true, nullptr, {}, false, DeleteKeyAction::editText({w2 + 1, 1})},
        {"backspace at a word's start joins it to the word before",
         {},
         w2,
         false,
         nullptr,
         {},
         false,
         DeleteKeyAction::join(0, 1, shown.range(0).end())},
        {"backspace at a caption break removes the break",
         {},
         w2,
         false,
         &broken,
         {},
         false,
         DeleteKeyAction::removeBreakBefore(1)},
        {"a break is not removed while a draft shows",
         {},
         w2,
         false,
         &broken,
         {},
         true,
         DeleteKeyAction::join(0, 1, shown.range(0).end())},
        {"delete at a word's end selects the pause after it",
         {},
         shown.range(1).end(),
         true,
         nullptr,
         {},
         false,
         DeleteKeyAction::selectItem(2)},
        {"on a pause: the pause is selected",
         {},
         shown.start(2),
         false,
         nullptr,
         {},
         false,
         DeleteKeyAction::selectItem(2)},
        {"beside a cut word: refused", {}, shown.start(5), false, nullptr, {}, false, {}},
        {"at the first word of a clip: refused", {}, shown.start(6), false, nullptr, {}, false, {}},
        {"whole words and a pause are cut",
         {shown.start(0), shown.range(2).end() - shown.start(0)},
         0,
         false,
         nullptr,
         {},
         false,
         DeleteKeyAction::cutItems({"w1", "w2", "p1"})},
        {"part of a word is edited",
         {w2 + 1, shown.range(3).end() - w2 - 1},
         0,
         true,
         nullptr,
         {},
         false,
         DeleteKeyAction::editText({w2 + 1, shown.range(3).end() - w2 - 1})},
        {"the open draft whole is edited", shown.range(1), 0, false, nullptr, 1, true,
         DeleteKeyAction::editText(shown.range(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(delete_key_action(shown.document, shown.items, c.project, c.selection, c.caret, c.forward,
                                    c.openDraft, c.hasDraft),
                  c.want);
    }
}

// Typing goes into the word it is in, or the words a range covers; marks typed at a word's start attach to the
// word before it in the same clip.
TEST(TranscriptKeys, WhereTypingGoes) {
    const ShownTranscript shown(keyed_elements());
    const int w2 = shown.start(1);
    struct Case {
        const char* name;
        TextRange range;
        std::u16string text;
        std::optional<TypingTarget> want;
    };
    // A length of 0 is an insertion point. The question mark typed at 4 is expected at 3, the end
    // of item 0, and the item changes with it, while a letter at 4 stays with item 1. The range
    // over two words also lists the pause between them.
    const Case cases[] = {
        {"inside a word", {w2 + 1, 0}, u"x", TypingTarget{{1}, {w2 + 1, 0}}},
        {"a mark at a word's start", {w2, 0}, u"?", TypingTarget{{0}, {shown.range(0).end(), 0}}},
        {"a letter at a word's start", {w2, 0}, u"x", TypingTarget{{1}, {w2, 0}}},
        {"a mark after a pause stays", {shown.start(3), 0}, u".", TypingTarget{{3}, {shown.start(3), 0}}},
        {"a mark at a clip's first word stays", {shown.start(6), 0}, u",", TypingTarget{{6}, {shown.start(6), 0}}},
        {"on a pause", {shown.start(2), 0}, u"x", std::nullopt},
        {"over two words",
         {w2, shown.range(3).end() - w2},
         u"x",
         TypingTarget{{1, 2, 3}, {w2, shown.range(3).end() - w2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typing_target(shown.document, c.range, c.text), c.want);
    }
}

}  // namespace
}  // namespace tessary::app
