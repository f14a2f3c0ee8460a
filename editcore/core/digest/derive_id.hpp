#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "editcore/core/digest/sha256.hpp"
#include "editcore/core/time/media_time.hpp"

// Below both the edits and the compiler, which derive ids alike; the function keeps its name `edit::derive_id`.
namespace tessary::edit {

// A deterministic id for a record an edit or the compiler creates: the prefix, "-", then the SHA-256 of the
// parts, each fed as its byte length (8 bytes, little-endian) followed by its bytes, in 64 lowercase hex
// digits. The prefix is not hashed; the length in front of each part keeps (a, bc) and (ab, c) apart.
[[nodiscard]] std::string derive_id(std::string_view prefix, std::span<const std::string_view> parts);
[[nodiscard]] std::string derive_id(std::string_view prefix, std::initializer_list<std::string_view> parts);

// The parts in the form derive_id hashes them, for callers that keep ids by what they were derived from:
// append_part_length then the part's bytes, part after part.
void append_part_length(std::string& framed, std::uint64_t length);
void append_part(std::string& framed, std::string_view part);
// The id derive_id gives for parts whose hashed form is `framed`, and the same from that form's digest.
[[nodiscard]] std::string derive_id_of_framed(std::string_view prefix, std::string_view framed);
[[nodiscard]] std::string derived_id(std::string_view prefix, const digest::Sha256Digest& digest);

// derive_id fed part by part, for callers whose parts are not at hand as whole texts: each part is its length
// then its bytes, which may come in pieces. The id is the same as derive_id's for the same parts.
class IdHasher {
public:
    void part(std::string_view part) {
        part_length(part.size());
        bytes(part);
    }
    void part_length(std::uint64_t length);
    void bytes(std::string_view bytes) { m_sha.update(bytes); }
    // A part made of the texts joined with U+0000 between neighbours, as joined_atom_ids joins them.
    void joined_part(std::span<const std::string> texts);
    // A time as a part, in its fraction_text form.
    void fraction_part(time::MediaTime time);
    [[nodiscard]] std::string finish(std::string_view prefix) { return derived_id(prefix, m_sha.finish()); }

private:
    digest::Sha256 m_sha;
};

// Atom ids joined with U+0000 between neighbours: the form in which a list of atoms enters a derived id.
[[nodiscard]] std::string joined_atom_ids(std::span<const std::string> atom_ids);

}  // namespace tessary::edit
