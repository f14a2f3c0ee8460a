#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <unicode/utf8.h>

namespace tessary::compile::detail {

// The character that ends at byte `end` of `text` (end > 0) and the byte where it starts. An ill-formed
// byte sequence reads as one negative value, which matches no character.
[[nodiscard]] inline std::pair<std::int32_t, std::size_t> character_before(std::string_view text, std::size_t end) {
    auto i = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
    return {c, static_cast<std::size_t>(i)};
}

}  // namespace tessary::compile::detail
