#pragma once

#include <string>
#include <string_view>
#include <vector>

// Joining texts, shared inside the agent library; nothing outside the target includes this header.
namespace tessary::agent::detail {

// The pieces in order with the separator between each two; empty for no pieces.
[[nodiscard]] inline std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace tessary::agent::detail
