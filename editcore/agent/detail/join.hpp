#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Joining texts, shared inside the agent library; nothing outside the target includes this header.
namespace tessary::agent_detail {

// The pieces in order with the separator between each two; empty for no pieces.
[[nodiscard]] inline std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

// The pieces one after another, made at their length: an edit can make millions of messages, and a message
// grown piece by piece holds up to twice its length.
[[nodiscard]] inline std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view piece : pieces) out += piece;
    return out;
}

}  // namespace tessary::agent_detail
