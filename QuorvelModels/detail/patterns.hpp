#pragma once

// Hand-written matchers for the fixed name patterns of the model store. Internal.

#include <string_view>

#include "base/hex.hpp"

namespace tessary::model_store::detail {

// [A-Za-z0-9]
[[nodiscard]] constexpr bool is_ascii_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using hex::is_lower_hex;

// [A-Za-z0-9][A-Za-z0-9._-]*
[[nodiscard]] constexpr bool is_name_part(std::string_view text) noexcept {
    if (text.empty() || !is_ascii_alnum(text.front())) return false;
    for (const char c : text)
        if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// ^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$
[[nodiscard]] constexpr bool is_repository(std::string_view text) noexcept {
    const size_t slash = text.find('/');
    return slash != std::string_view::npos && is_name_part(text.substr(0, slash)) &&
           is_name_part(text.substr(slash + 1));
}

// ^[A-Za-z0-9][A-Za-z0-9._-]*--[A-Za-z0-9][A-Za-z0-9._-]*@[0-9a-f]{40}$
// The owner part may itself hold "--" here, so every split point of "--" is tried.
[[nodiscard]] constexpr bool is_entry_name(std::string_view text) noexcept {
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || !is_lower_hex(text.substr(at + 1), 40)) return false;
    const std::string_view repository = text.substr(0, at);
    for (size_t split = repository.find("--"); split != std::string_view::npos;
         split = repository.find("--", split + 1)) {
        if (is_name_part(repository.substr(0, split)) && is_name_part(repository.substr(split + 2))) return true;
    }
    return false;
}

}  // namespace tessary::model_store::detail
