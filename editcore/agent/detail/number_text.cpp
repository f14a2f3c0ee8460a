/*
 * Formats doubles as decimal text without an exponent, either with a set number of decimals or
 * with as few digits as identify the value.
 */
#include "editcore/agent/detail/number_text.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace tessary::agent::detail {

std::string fixed(double value, int decimals) {
    std::array<char, 400> buffer{};
    const int written = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    return std::string(buffer.data(), written > 0 ? static_cast<std::size_t>(written) : 0);
}

// Zeros go before points, so "12.00" becomes "12." and then "12". The text needs a fraction: "100"
// would become "1".
std::string trim_fraction_zeros(std::string text) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string shortest(double value) {
    std::array<char, 400> buffer{};  // the longest shortest fixed form is about 330 characters (5e-324)
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc{}) return fixed(value, 0);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace tessary::agent::detail
