#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, WritesEachLengthAtItsBoundaries) {
    struct Case {
        char32_t c;
        std::string bytes;
    };
    const Case cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        std::string out;
        tessary::utf8::append(out, c.c);
        EXPECT_EQ(out, c.bytes);
    }
    EXPECT_EQ(tessary::utf8::encode(U"na\u00EFve \U0001F600"), "na\xC3\xAFve \xF0\x9F\x98\x80");
}

}  // namespace
