#include "editcore/core/digest/derive_id.hpp"

#include <cstdint>

#include "base/hex.hpp"
#include "editcore/core/digest/sha256.hpp"

namespace tessary::edit {

void append_part_length(std::string& framed, std::uint64_t length) {
    for (int i = 0; i < 8; ++i) framed.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
}

void append_part(std::string& framed, std::string_view part) {
    append_part_length(framed, part.size());
    framed.append(part);
}

std::string derived_id(std::string_view prefix, const digest::Sha256Digest& digest) {
    std::string id;
    id.reserve(prefix.size() + 1 + 2 * digest.size());
    id.append(prefix);
    id.push_back('-');
    for (std::uint8_t byte : digest) hex::append_byte(id, byte);
    return id;
}

std::string derive_id_of_framed(std::string_view prefix, std::string_view framed) {
    return derived_id(prefix, digest::sha256(framed));
}

std::string derive_id(std::string_view prefix, std::span<const std::string_view> parts) {
    std::string framed;
    for (std::string_view part : parts) append_part(framed, part);
    return derive_id_of_framed(prefix, framed);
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
