/*
 * Pins down the edges of the grounding helpers: which values count as standing in a request, which
 * strings pass as dates, and where the scanners stop. The value rows run through one table with an
 * expected verdict each, while the date and scanner checks are written out singly. Several scanner
 * checks look at where the cursor is left as well as at the result.
 */
#include "engine/toolcheck/grounding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::engine {
namespace {

TEST(Grounding, ValueGrounded) {
    struct Case {
        std::string_view request;
        std::string_view value;
        bool grounded;
    };
    // The digit rows turn on what touches the match: 5 is refused in 15 and in 2.5, yet accepted
    // in "costs 5.", where no digit follows the full stop. A comma with no digit before it, as in
    // ",500", does not spoil a match.
    const Case cases[] = {
        {"it costs 2.5 dollars", "2.50", true},
        {"send 1,000 coins", "1000", true},
        {"15 minutes", "5", false},
        {"a couple of times", "2", true},
        {"someone", "1", true},  // a number word inside another word counts
        {"anything", "", true},
        {"zero", "0.0", true},
        {"5 stars", "5", true},
        {"costs 5.", "5", true},
        {"2.5", "5", false},
        {"5.5", "5", false},
        {"send 1,000,000 coins", "1000000", true},
        {",500 left", "500", true},
        {"nothing", "7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " / " + std::string(c.value));
        EXPECT_EQ(is_value_grounded(c.request, c.value), c.grounded);
    }
    EXPECT_EQ(strip_trailing_decimal_zeros("12.50"), "12.5");
    EXPECT_EQ(strip_trailing_decimal_zeros("12.00"), "12");
    EXPECT_EQ(strip_trailing_decimal_zeros("12."), "12");
    EXPECT_EQ(strip_trailing_decimal_zeros("100"), "100");
    EXPECT_EQ(strip_trailing_decimal_zeros("1.0.0"), "1.0.");  // only zeros after the first full stop go
}

TEST(Grounding, IsoDates) {
    // The same text with a blank in place of the T fails under `note` and passes under
    // `start_time`, so the key decides whether a date at the front is enough.
    const JsonMember note{"note", {}};
    const JsonMember start{"start_time", {}};
    EXPECT_TRUE(is_iso_date_or_datetime(note, "2025-03-01T09:30"));
    EXPECT_TRUE(is_iso_date_or_datetime(note, "2025-03-01T09:30:15"));
    EXPECT_FALSE(is_iso_date_or_datetime(note, "2025-03-01 09:30"));
    EXPECT_TRUE(is_iso_date_or_datetime(start, "2025-03-01 09:30"));
    EXPECT_FALSE(is_iso_date_or_datetime(start, "2025-3-1"));
    EXPECT_FALSE(is_iso_date_or_datetime(note, "2025-03-0a"));
    EXPECT_TRUE(is_date_time_key("Due_By"));
    EXPECT_FALSE(is_date_time_key("title"));
}

TEST(Grounding, Scanners) {
    // Two blanks and the nine bytes of the object give 11; the brace inside the string must not
    // close the object.
    TokenCursor object{R"(  {"a":"}"} ,x)", 0};
    EXPECT_TRUE(scan_json_token(object));
    EXPECT_EQ(object.position, 11u);

    TokenCursor bare{"42, 7", 0};
    EXPECT_TRUE(scan_json_token(bare));
    EXPECT_EQ(bare.position, 2u);

    // A bare token may be empty: the bracket stops the scan at once, and that is still a success
    // with the cursor unmoved. A loop that runs on success alone would not advance here.
    TokenCursor empty_bare{"]", 0};
    EXPECT_TRUE(scan_json_token(empty_bare));
    EXPECT_EQ(empty_bare.position, 0u);

    TokenCursor unbalanced{"[1, [2]", 0};
    EXPECT_FALSE(scan_json_token(unbalanced));
    EXPECT_EQ(unbalanced.position, 7u);

    TokenCursor blank{"  \n", 0};
    EXPECT_FALSE(scan_json_token(blank));

    std::string out = "kept";
    TokenCursor not_string{" 12", 0};
    EXPECT_FALSE(scan_quoted_string(not_string, out));
    EXPECT_EQ(out, "kept");

    // Nine source bytes, quotes and backslashes included, become the five bytes of the output.
    TokenCursor escaped{R"("a\nb\"c" rest)", 0};
    EXPECT_TRUE(scan_quoted_string(escaped, out));
    EXPECT_EQ(out, "anb\"c");
    EXPECT_EQ(escaped.position, 9u);

    TokenCursor unclosed{R"("abc)", 0};
    EXPECT_FALSE(scan_quoted_string(unclosed, out));
}

}  // namespace
}  // namespace tessary::engine
