/*
 * Checks follow_playhead over a word, a pause, a word, a cut word and a word that play one after
 * another, comparing highlight and caret separately. Expected caret places come from the
 * document's own index for the same time, so the cases test when the caret moves, not where a time
 * falls.
 */
#include "TessaryApp/transcript/models/transcript_playhead.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;
using transcript_testing::ShownTranscript;

// The highlight is the word playing; the caret follows the playhead only while idle, and not while it stands in
// the run playing (a cut run excepted).
TEST(TranscriptPlayhead, TheCaretFollowsOnlyWhenIdleAndElsewhere) {
    // The last argument places each element in time: 1.5 falls in the pause, 2.5 in item 2 and 3.5
    // in the cut word.
    const ShownTranscript shown(
        {shown_element("w1", "word", "one", {"a1"}, 0), shown_element("p1", "pause", "", {"a2"}, 1),
         shown_element("w2", "word", "two", {"a3"}, 2), shown_element("d1", "deleted", "gone", {"a4"}, 3),
         shown_element("w3", "word", "three", {"a5"}, 4)});
    struct Case {
        const char* name;
        double seconds;
        int caret;
        bool idle;
        PlayheadFollow want;
    };
    const Case cases[] = {
        {"busy: only the highlight moves", 2.5, shown.start(0), false, {2, std::nullopt}},
        {"idle, caret elsewhere: it follows", 2.5, shown.start(0), true, {2, shown.document.index(2.5)}},
        {"idle, caret in the word playing: it stays", 2.5, shown.start(2) + 1, true, {2, std::nullopt}},
        {"a pause playing: no highlight", 1.5, shown.start(0), true, {std::nullopt, shown.document.index(1.5)}},
        {"a caret in a cut run playing still follows",
         3.5,
         shown.start(3),
         true,
         {std::nullopt, shown.document.index(3.5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayheadFollow follow = follow_playhead(shown.document, c.caret, c.seconds, c.idle);
        EXPECT_EQ(follow.activeItem, c.want.activeItem);
        // The document may map the time to the place where the caret already is. No move is
        // reported then, so none is expected instead of that same place.
        if (c.want.caret && *c.want.caret == c.caret) {
            EXPECT_EQ(follow.caret, std::nullopt) << "a caret already there does not move";
        } else {
            EXPECT_EQ(follow.caret, c.want.caret);
        }
    }
    EXPECT_EQ(follow_playhead(TranscriptDocument::empty(), 0, 1.0, true), PlayheadFollow{});
}

}  // namespace
}  // namespace tessary::app
