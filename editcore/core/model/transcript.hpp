#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/id_list.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::timeline {

enum class AtomKind { word, pause };

[[nodiscard]] constexpr std::string_view wire_name(AtomKind kind) { return kind == AtomKind::word ? "word" : "pause"; }

// One timed unit of a transcript, in the asset's source time.
struct Atom {
    std::string id;
    std::string text;  // never blank for a word; a pause may be empty
    time::TimeRange range;
    AtomKind kind = AtomKind::word;

    friend bool operator==(const Atom&, const Atom&) = default;
};

// One recognition result of an asset's speech. The transcript with the highest generation of an asset is
// its current transcript.
struct Transcript {
    std::string id;
    std::string asset_id;
    std::uint64_t generation = 0;
    std::optional<std::string> content_hash;  // matches the asset's: both absent, or both equal
    std::string engine;
    std::string model;
    std::string boundary_policy;
    std::string language;
    std::vector<Atom> atoms;  // ordered, non-overlapping, within the asset's duration

    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// New wording for 1 to 24 contiguous original word atoms of a current transcript; empty text hides them in
// captions.
struct Correction {
    std::string id;
    std::string transcript_id;
    IdList atom_ids;  // compact: a request may name millions, which validation then refuses
    std::string text;

    friend bool operator==(const Correction&, const Correction&) = default;
};

}  // namespace tessary::timeline
