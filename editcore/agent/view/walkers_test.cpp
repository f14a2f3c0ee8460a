/*
 * Checks the helpers that walk a view's clips, sentences and units. The first test walks a whole
 * garden view of three sentences, the middle one cut whole; the others use small hand-built values
 * that sit on the helpers' edge cases.
 */
#include "editcore/agent/view/walkers.hpp"

#include <gtest/gtest.h>

#include "editcore/agent/view/test_view_projects.hpp"

namespace tessary::agent::view {
namespace {

using namespace testing;

TEST(ViewWalkers, LiveKeysSkipSentencesCutWhole) {
    const auto view = view_of(garden_project(), garden_edits());
    const auto sentences = all_sentences(view.clips);
    // Stops the test on a wrong count, since the lines below index sentences 0 to 2.
    ASSERT_EQ(sentences.size(), 3u);
    const auto live = plan::live_sentence_keys(view.clips);
    EXPECT_EQ(live, (std::vector<SentenceKey>{key_of(*sentences[0]), key_of(*sentences[2])}));
    EXPECT_EQ(keys_except(view.clips, {key_of(*sentences[0])}),
              (std::vector<SentenceKey>{key_of(*sentences[1]), key_of(*sentences[2])}))
        << "a sentence cut whole is still a sentence of the view";
    EXPECT_EQ(sentences_with_keys(view.clips, {key_of(*sentences[1])}).size(), 1u);
    EXPECT_TRUE(sentences_with_keys(view.clips, {}).empty());
    // Duplicates go, and the order of first appearance stays: 2, 0, 2 gives 2, 0, unsorted.
    EXPECT_EQ(targets::unique_keys({sentences[2], sentences[0], sentences[2]}),
              (std::vector<SentenceKey>{key_of(*sentences[2]), key_of(*sentences[0])}));
    EXPECT_EQ(pause_units_of(view.clips, live).size(), 1u);
    EXPECT_EQ(display_words(sentences[0]->units),
              (std::vector<std::string>{"Welcome", "to", "the", "garden", "we", "planted", "these", "roses."}));
    EXPECT_EQ(spoken_word_keys(sentences[0]->units),
              (std::vector<std::string>{"welcome", "to", "the", "garden", "we", "planted", "these", "roses"}));
    // The ids given are the clips to keep, so naming c1 yields a removal of c2.
    EXPECT_EQ(segment_removals(view.clips, {"c1"}),
              (std::vector<edit::Command>{edit::Command{edit::Command::Remove{"c2"}}}));
}

TEST(ViewWalkers, LongPausesFromOneSecond) {
    std::vector<ViewClip> clips(1);
    clips[0].sentences.resize(1);
    clips[0].sentences[0].alias = "s4";
    // The limit is inclusive: 1000/1000 is one second and is reported, 999/1000 is not.
    for (auto [start, end] : {std::pair{0, 1000}, std::pair{0, 999}}) {
        PauseUnit pause;
        pause.source = span(start, end, 1000);
        clips[0].sentences[0].units.emplace_back(pause);
    }
    const auto pauses = long_pauses(clips);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].length, 1.0);
    EXPECT_EQ(pauses[0].sentence, "s4");
}

TEST(ViewWalkers, SmallHelpers) {
    // The result comes back sorted: "C10" precedes "a" because capitals have lower byte values,
    // and equal names go by number.
    EXPECT_EQ(keys_not_in({{"b", 1}, {"a", 2}, {"a", 1}, {"C10", 0}}, {{"b", 1}}),
              (std::vector<SentenceKey>{{"C10", 0}, {"a", 1}, {"a", 2}}));
    const std::vector<KeyedEntry> entries{{"x", 1}, {"y", 2}, {"x", std::nullopt}, {"x", 3}};
    const auto found = entries_with_key(entries, "x");
    ASSERT_EQ(found.size(), 2u);
    // The results point into `entries`, and the "x" entry without a value is skipped.
    EXPECT_EQ(found[1], &entries[3]);
    // Missing and empty texts drop out, index 9 has no entry and adds nothing, and the index
    // list's order puts "two" before "one".
    EXPECT_EQ(texts_then_indexed({"a", std::nullopt, ""}, {2, 9, 1}, {{1, {"one"}}, {2, {"two", ""}}}),
              (std::vector<std::string>{"a", "two", "one"}));
    EXPECT_EQ(whitespace_words(" a\u00a0b\tc  "), (std::vector<std::string>{"a", "b", "c"}));
    struct Case {
        double seconds;
        const char* want;
    };
    // 0.125 is exact in binary, so it is a true tie and must round up; trailing zeros are dropped,
    // as 12.50 becomes "12.5".
    const Case cases[] = {{0.004, "0"}, {0.125, "0.13"}, {10, "10"}, {7.1, "7.1"}, {12.504, "12.5"}, {3.001, "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(hundredths_text(c.seconds), c.want);
    }
}

}  // namespace
}  // namespace tessary::agent::view
