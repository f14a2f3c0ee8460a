/*
 * Checks the search pane's texts by exact comparison, so a changed quote mark, dash or plural
 * fails a test. The first test goes through a helper that turns byte ranges back into words. The
 * others call the text functions directly with literal queries and hits built in place. No test
 * shares state with another, so they can run in any order.
 */
#include "TessaryApp/library/models/library_search_text.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// A time given in thousandths of a second; the result of create is dereferenced unchecked, so pass
// only values it accepts.
model::MediaTime ms(std::int64_t value) { return *model::MediaTime::create(value, 1000); }

// The words a query highlights, as the texts of their ranges.
std::vector<std::string> highlighted(std::string_view text, std::string_view query) {
    std::vector<std::string> words;
    // Offsets count bytes, not characters: in "Ünïcode wörds wörk" the word "wörds" starts at byte
    // 10 although it is the ninth character.
    for (const auto& [offset, length] : highlighted_words(text, query)) words.emplace_back(text.substr(offset, length));
    return words;
}

TEST(LibrarySearchText, QueryTokensHighlightTheWordsTheyBegin) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a prefix begins words, not their middles",
         "Walking by the walls, not the sidewalk.",
         "wal",
         {"Walking", "walls"}},
        {"apostrophes drop from tokens", "I don’t know, we don't care.", "dont", {"don’t", "don't"}},
        {"accents and case fold", "Café CAFÉ cafe", "cafe", {"Café", "CAFÉ", "cafe"}},
        {"each query word highlights its own", "red cars and blue bikes", "blue red", {"red", "blue"}},
        {"no such word leaves the text plain", "Nothing here matches.", "zebra", {}},
        {"a query without tokens highlights nothing", "Walking walls", " — ", {}},
        {"non-ASCII text keeps byte offsets", "Ünïcode wörds wörk", "wö", {"wörds", "wörk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison includes order: the query "blue red" must give "red" before "blue", as
        // they stand in the text.
        EXPECT_EQ(highlighted(c.text, c.query), c.want);
    }
}

TEST(LibrarySearchText, SummaryMessageAndActiveQueries) {
    EXPECT_EQ(search_summary(3, 0), "3 sentences found");
    EXPECT_EQ(search_summary(1, 2), "1 sentence and 2 moments found");
    // A count of zero drops its half of the sentence together with the "and".
    EXPECT_EQ(search_summary(0, 4), "4 moments found");
    EXPECT_EQ(search_summary(0, 1), "1 moment found");
    EXPECT_EQ(search_summary(2, 1), "2 sentences and 1 moment found");
    // The flag decides between "said" and "said or shown"; the query is quoted without its outer
    // white space, line break included.
    EXPECT_EQ(no_match_message("  red car \n", false), "Nothing said in your videos matches “red car”.");
    EXPECT_EQ(no_match_message("red car", true), "Nothing said or shown in your videos matches “red car”.");
    EXPECT_TRUE(is_active_query("a"));
    EXPECT_FALSE(is_active_query("  ?! — "));
    EXPECT_FALSE(is_active_query(""));
}

TEST(LibrarySearchText, RowTextsOfSentencesAndMoments) {
    // 65250 ms must read 1:05.2, and the end time of a sentence hit appears in none of its texts.
    const project::LibrarySearchHit says{"a1", 3, {ms(65250), ms(68000)}, "We walked on.", "Beach", {}};
    EXPECT_EQ(says_row_texts(says, false),
              (SearchRowTexts{"We walked on.", "Beach · 1:05.2",
                              "We walked on.\nBeach, 1:05.2\nReturn or drag adds this sentence. Alt+Return adds the "
                              "whole video.",
                              "We walked on., Beach, at 1:05.2"}));
    const SearchRowTexts kinded = says_row_texts(says, true);
    EXPECT_TRUE(kinded.tip.starts_with("Says: We walked on.\n"));
    EXPECT_EQ(kinded.accessibleName, "Says: We walked on., Beach, at 1:05.2");

    // A picture hit shows both ends of its range, with a dash in the visible line and "to" in the
    // tip and the spoken name.
    const project::LibraryPictureHit shows{"a2", 7, {ms(2000), ms(4500)}, 0.8F, "Harbour"};
    EXPECT_EQ(shows_row_texts(shows, "  red boat "),
              (SearchRowTexts{"Harbour", "0:02.0–0:04.5",
                              "Shows something like “red boat”\nHarbour, 0:02.0 to 0:04.5\nReturn or drag adds this "
                              "moment. Alt+Return adds the whole video.",
                              "Shows: “red boat”, Harbour, from 0:02.0 to 0:04.5"}));
}

}  // namespace
}  // namespace tessary::app
