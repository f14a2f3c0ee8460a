#include "editcore/agent/detail/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace tessary::agent::detail {
namespace {

TEST(AgentUnicode, AlphanumericIsAlphabeticOrNumeric) {
    // ASCII is answered without the tables; every answer stays the properties'.
    for (char32_t c = 0; c < 0x3100; ++c) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        const auto category = u_charType(static_cast<UChar32>(c));
        const bool numeric =
            category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        EXPECT_EQ(is_alphanumeric(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0 || numeric);
    }
}

}  // namespace
}  // namespace tessary::agent::detail
