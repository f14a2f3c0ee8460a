/*
 * Runs the identifier check over one table with texts on both sides of its rules for length,
 * characters and encoding.
 */
#include "TessaryProject/store_identifier.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::project {
namespace {

TEST(StoreIdentifier, BoundedTextWithoutControlCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool identifier;
    };
    // The two long rows sit on either side of the limit. U+200B is a format character and so
    // refused, é shows that text beyond ASCII passes, and the byte 0xFF never occurs in UTF-8.
    const Case cases[] = {{"256 bytes", std::string(256, 'a'), true},
                          {"257 bytes", std::string(257, 'a'), false},
                          {"empty", "", false},
                          {"tab", "a\tb", false},
                          {"newline", "a\nb", false},
                          {"zero-width space", "a\u200Bb", false},
                          {"accented", "caf\u00e9", true},
                          {"not UTF-8", "a\xff", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidIdentifier(c.text), c.identifier);
    }
}

}  // namespace
}  // namespace tessary::project
