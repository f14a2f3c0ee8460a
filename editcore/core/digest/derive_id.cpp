#include "editcore/core/digest/derive_id.hpp"

#include <cstdint>

#include "editcore/core/digest/sha256.hpp"

namespace tessary::edit {

std::string derive_id(std::string_view prefix, std::span<const std::string_view> parts) {
    std::string framed;
    for (std::string_view part : parts) {
        std::uint64_t length = part.size();
        for (int i = 0; i < 8; ++i) framed.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
        framed.append(part);
    }
    std::string id(prefix);
    id.push_back('-');
    id += digest::hex_digest(digest::sha256(framed));
    return id;
}

std::string derive_id(std::string_view prefix, std::initializer_list<std::string_view> parts) {
    return derive_id(prefix, std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string joined_atom_ids(std::span<const std::string> atom_ids) {
    std::string joined;
    for (std::size_t i = 0; i < atom_ids.size(); ++i) {
        if (i > 0) joined.push_back('\0');
        joined += atom_ids[i];
    }
    return joined;
}

}  // namespace tessary::edit
