/*
 * Builds ids of the form prefix, dash, lowercase hex, where the hex is a SHA-256 digest over a
 * list of parts. Eight length bytes precede each part, so "ab", "c" and "a", "bc" hash
 * differently. The bytes can be collected in a string with append_part and hashed by
 * derive_id_of_framed, or streamed through IdHasher. Both routes share length_bytes, and their
 * framing must stay identical or equal parts would give different ids.
 */
#include "editcore/core/digest/derive_id.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "editcore/core/digest/sha256.hpp"

namespace tessary::edit {

namespace {

// Lowest byte first through shifts, so the result does not depend on the host's byte order: 258
// gives 2, 1 and six zeros. Changing this changes every id.
std::array<char, 8> length_bytes(std::uint64_t length) {
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

}  // namespace

// Writes the length alone; the caller must then append exactly that many bytes.
void append_part_length(std::string& framed, std::uint64_t length) {
    const std::array<char, 8> bytes = length_bytes(length);
    framed.append(bytes.data(), bytes.size());
}

// An empty part still adds its eight length bytes, so it changes the id.
void append_part(std::string& framed, std::string_view part) {
    append_part_length(framed, part.size());
    framed.append(part);
}

std::string derived_id(std::string_view prefix, const digest::Sha256Digest& digest) {
    // Sized once and filled in place: a compile makes tens of thousands of these.
    constexpr std::string_view kDigits = "0123456789abcdef";
    // Filling with '-' puts the separator in place already. "word" gives 4 + 1 + 64 = 69
    // characters.
    std::string id(prefix.size() + 1 + 2 * digest.size(), '-');
    prefix.copy(id.data(), prefix.size());
    char* out = id.data() + prefix.size() + 1;
    for (std::uint8_t byte : digest) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0x0f];
    }
    return id;
}

std::string derive_id_of_framed(std::string_view prefix, std::string_view framed) {
    return derived_id(prefix, digest::sha256(framed));
}

std::string derive_id(std::string_view prefix, std::span<const std::string_view> parts) {
    IdHasher hasher;
    for (std::string_view part : parts) hasher.part(part);
    return hasher.finish(prefix);
}

std::string derive_id(std::string_view prefix, std::initializer_list<std::string_view> parts) {
    return derive_id(prefix, std::span<const std::string_view>(parts.begin(), parts.size()));
}

void IdHasher::part_length(std::uint64_t length) {
    const std::array<char, 8> bytes = length_bytes(length);
    m_sha.update(std::string_view(bytes.data(), bytes.size()));
}

// Feeds the same bytes as a part holding joined_atom_ids(texts), without building that string. The
// length goes first, so it is summed beforehand: "w2", "w3", "w4" give 2 separators + 6 = 8. The
// empty check keeps size() - 1 from wrapping around.
void IdHasher::joined_part(std::span<const std::string> texts) {
    std::size_t length = texts.empty() ? 0 : texts.size() - 1;
    for (const std::string& text : texts) length += text.size();
    part_length(length);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The explicit length is needed, since "\0" read as a C string is empty.
        if (i > 0) m_sha.update(std::string_view("\0", 1));
        m_sha.update(texts[i]);
    }
}

// Value and timescale are written as they stand, with no reduction here, so 1/2 and 2/4 would hash
// differently.
void IdHasher::fraction_part(time::MediaTime time) {
    // Two 64-bit integers and the slash: "-9223372036854775808/9223372036854775807" is 40 characters.
    std::array<char, 48> text{};
    char* end = std::to_chars(text.data(), text.data() + text.size(), time.value).ptr;
    *end++ = '/';
    end = std::to_chars(end, text.data() + text.size(), time.timescale).ptr;
    part(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

// A single atom yields its own id unchanged, and an empty list yields an empty string.
std::string joined_atom_ids(std::span<const std::string> atom_ids) {
    std::string joined;
    for (std::size_t i = 0; i < atom_ids.size(); ++i) {
        if (i > 0) joined.push_back('\0');
        joined += atom_ids[i];
    }
    return joined;
}

}  // namespace tessary::edit
