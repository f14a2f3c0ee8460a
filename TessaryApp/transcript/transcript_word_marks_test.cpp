// The transcript's word marks on a view with no snapshot: the cuts in flight, counted per cut so that overlapping
// cuts end apart, and the agent's marks by the words' keys.

#include <gtest/gtest.h>

#include "TessaryApp/transcript/transcript_view.hpp"

namespace tessary::app {
namespace {

// Each case sends all its cuts before the first answer, then compares the whole multiset, so a
// lost entry and a leftover one both fail.
TEST(TranscriptWordMarks, OverlappingCutsEndApart) {
    using Ids = std::vector<std::string>;
    const struct Case {
        const char* name;
        std::vector<Ids> shown;
        std::vector<Ids> ended;
        // What must still be in flight. Cuts of {w1, w2} and {w2} hold w2 twice, so answering the
        // first leaves one w2.
        std::multiset<std::string> pending;
    } cases[] = {
        {"an answered cut leaves nothing", {{"w1", "w2"}}, {{"w1", "w2"}}, {}},
        {"a word in two cuts stays struck until both are answered", {{"w1", "w2"}, {"w2"}}, {{"w1", "w2"}}, {"w2"}},
        {"both answered", {{"w1", "w2"}, {"w2"}}, {{"w2"}, {"w1", "w2"}}, {}},
        {"an answer for a word never struck changes nothing", {{"w1"}}, {{"w3"}}, {"w1"}},
        {"answered twice, a word is not owed a second answer", {{"w1"}}, {{"w1"}, {"w1"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptView view;
        for (const Ids& ids : c.shown) view.marks().showPendingCut(ids);
        for (const Ids& ids : c.ended) view.marks().endPendingCut(ids);
        EXPECT_EQ(view.marks().pendingCutIDs(), c.pending);
    }
}

// A mark needs both halves of the key: s1/a2 is enough for a word of a1 and a2 in s1, while s2/a1
// and s1/a3 share just one half with it.
TEST(TranscriptWordMarks, AWordIsAgentMarkedByItsSegmentAndAtom) {
    model::TranscriptElement word;
    word.kind = "word";
    word.segmentId = "s1";
    word.atomIds = {"a1", "a2"};
    const struct Case {
        const char* name;
        std::set<std::string> keys;
        bool marked;
    } cases[] = {
        {"no marks", {}, false},
        {"one of its atoms in its segment", {"s1/a2"}, true},
        {"its atom in another segment", {"s2/a1"}, false},
        {"another atom of its segment", {"s1/a3"}, false},
    };
    // The view is kept across the cases, so new keys have to replace the old: were s1/a2 still
    // held in the third case, the word would count as marked.
    TranscriptView view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.marks().setAgentMarkedWords(c.keys);
        EXPECT_EQ(view.marks().isAgentMarked(word), c.marked);
    }
}

}  // namespace
}  // namespace tessary::app
