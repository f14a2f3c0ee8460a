/*
 * Checks writing bytes as hexadecimal digits and reading them back, then the strict lower-case
 * test for digest text.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace tessary::hex {
namespace {

TEST(Hex, EncodeAndRead) {
    // The length is given because the text starts with a zero byte, where a view made from the
    // bare pointer would end.
    EXPECT_EQ(encode(std::string_view("\x00\x0f\xf0\xff", 4)), "000ff0ff");
    EXPECT_EQ(encode(std::string_view("\xab", 1), Letters::upper), "AB");
    EXPECT_EQ(encode(std::string_view()), "");
    for (int byte = 0; byte < 256; ++byte) {
        std::string text;
        // Odd bytes are written in upper case and even ones in lower, so both letter ranges are
        // read back: 171 becomes "AB", and 10 * 16 + 11 is 171.
        append_byte(text, static_cast<unsigned char>(byte), byte % 2 ? Letters::upper : Letters::lower);
        EXPECT_EQ(digit_value(text[0]) * 16 + digit_value(text[1]), byte) << text;
    }
    // Mostly the direct neighbours of the accepted ranges: '/' and ':' enclose the digits, '@' and
    // 'G' enclose A-F, '`' and 'g' enclose a-f.
    for (const char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) EXPECT_EQ(digit_value(c), -1) << int(c);
}

TEST(Hex, LowerHexText) {
    struct Case {
        const char* name;
        std::string_view text;
        std::size_t length;
        bool want;
    };
    const Case cases[] = {
        {"digest", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 64, true},
        {"upper case", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", 64, false},
        {"one short", "3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 64, false},
        {"any length", "0a", 0, true},
        {"empty", "", 0, false},
        {"not a digit", "0g", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_lower_hex(c.text, c.length), c.want);
    }
}

}  // namespace
}  // namespace tessary::hex
