#include "editcore/agent/detail/number_text.hpp"

#include <array>
#include <cstdio>

namespace tessary::agent_detail {

std::string fixed(double value, int decimals) {
    std::array<char, 400> buffer{};
    const int written = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    return std::string(buffer.data(), written > 0 ? static_cast<std::size_t>(written) : 0);
}

std::string trim_fraction_zeros(std::string text) {
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

}  // namespace tessary::agent_detail
