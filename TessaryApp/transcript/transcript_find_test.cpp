// Find in the transcript without a window: what counts as a match and where it stands, in the UTF-16 units the
// caret and the selection count.

#include <gtest/gtest.h>

#include "TessaryApp/transcript/transcript_find.hpp"

namespace tessary::app {
namespace {

TEST(TranscriptFind, MatchesIgnoreCaseDoNotOverlapAndCountUtf16Units) {
    const struct Case {
        const char* name;
        std::u16string text;
        QString needle;
        std::vector<TextRange> matches;
    } cases[] = {
        {"an empty needle finds nothing", u"so so", QString(), {}},
        {"no match", u"so so", QStringLiteral("sew"), {}},
        {"case is ignored both ways", u"So so SO", QStringLiteral("sO"), {{0, 2}, {3, 2}, {6, 2}}},
        {"accented capitals match their small letters", u"Été été", QStringLiteral("été"), {{0, 3}, {4, 3}}},
        {"a match goes on after the one before", u"aaaaa", QStringLiteral("aa"), {{0, 2}, {2, 2}}},
        {"a match may span words", u"the cat", QStringLiteral("e c"), {{2, 3}}},
        {"a character beyond the basic plane counts two units", u"\U0001F600 hi", QStringLiteral("hi"), {{3, 2}}},
        {"the needle longer than the text", u"hi", QStringLiteral("high"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript_find_matches(c.text, c.needle), c.matches);
    }
}

}  // namespace
}  // namespace tessary::app
