// Which caption corrections a find-and-replace makes: the replacement each range takes, and the order they leave in.
#include "TessaryApp/transcript/models/transcript_replacement.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;
using transcript_testing::ShownTranscript;

// Each word is its own group, so the first atom id of a correction tells which word was rewritten.
TEST(TranscriptReplacement, EachRangeTakesItsReplacementAndGroupsLeaveInOrder) {
    // "cat dog emu": three words, each its own caption group.
    const ShownTranscript shown({shown_element("w1", "word", "cat", {"a1"}, 0),
                                 shown_element("w2", "word", "dog", {"a2"}, 1),
                                 shown_element("w3", "word", "emu", {"a3"}, 2)});
    // The cases give places as plain numbers: "cat" at 0, "dog" at 4, "emu" at 8. Stopping here
    // keeps a change of layout from showing up as wrong replacements.
    ASSERT_EQ(shown.document.string(), u"cat dog emu");
    // Three replacements cannot be paired with two ranges, so x goes to both. In the unordered
    // case TT is listed first but belongs to place 2, so it ends up last. Removing "dog" still
    // makes a correction, one with empty text.
    const struct Case {
        const char* name;
        std::vector<TextRange> ranges;
        std::vector<std::u16string> replacements;
        std::vector<std::pair<std::string, std::string>> want;  // first atom, text
    } cases[] = {
        {"one replacement per range", {{0, 3}, {8, 3}}, {u"cow", u"elk"}, {{"a1", "cow"}, {"a3", "elk"}}},
        {"ranges out of order in one word keep their replacements",
         {{2, 1}, {0, 1}},
         {u"TT", u"BB"},
         {{"a1", "BBaTT"}}},
        {"a count that differs: the first for all", {{0, 3}, {8, 3}}, {u"x", u"y", u"z"}, {{"a1", "x"}, {"a3", "x"}}},
        {"none: the matches are removed", {{4, 3}}, {}, {{"a2", ""}}},
        {"an empty range is skipped", {{4, 0}}, {u"x"}, {}},
        {"two ranges in one word, offsets carried", {{0, 1}, {2, 1}}, {u"BB", u"TT"}, {{"a1", "BBaTT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& [group, text] : replacement_corrections(shown.document, shown.items, c.ranges, c.replacements))
            got.emplace_back(group.atomIds.front(), text);
        // Comparing whole vectors also checks order and count, so an extra correction or a swapped
        // pair fails.
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace tessary::app
