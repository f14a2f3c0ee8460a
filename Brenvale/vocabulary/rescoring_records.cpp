/*
 * Translates candidate origins and application outcomes to their raw strings and back. Both
 * directions search the same table, so a name that is written out reads back as the same case.
 */
#include "Brenvale/vocabulary/rescoring_records.hpp"

#include <array>
#include <utility>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

// A new enumerator needs a row here and a larger array size; without the row its name comes out
// empty and cannot be read back.
constexpr std::array<std::pair<CandidateOrigin, std::string_view>, 4> kOrigins{{
    {CandidateOrigin::wordCentric, "wordCentric"},
    {CandidateOrigin::termCentricSingleWord, "termCentricSingleWord"},
    {CandidateOrigin::termCentricMultiWord, "termCentricMultiWord"},
    {CandidateOrigin::spotterRescue, "spotterRescue"},
}};
constexpr std::array<std::pair<LegacyApplicationOutcome, std::string_view>, 4> kOutcomes{{
    {LegacyApplicationOutcome::applied, "applied"},
    {LegacyApplicationOutcome::rejectedByComparison, "rejectedByComparison"},
    {LegacyApplicationOutcome::unavailableEvidence, "unavailableEvidence"},
    {LegacyApplicationOutcome::supersededByOverlap, "supersededByOverlap"},
}};

// The views point at string literals, so they stay valid for the whole program. A value without a
// row gives an empty view.
template <class Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
    for (const auto& [entry, name] : table)
        if (entry == value) return name;
    return {};
}

// Comparison is exact: "Applied" or "applied " finds nothing.
template <class Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [entry, name] : table)
        if (name == raw) return entry;
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(CandidateOrigin origin) { return name_of(kOrigins, origin); }
std::string_view rawValue(LegacyApplicationOutcome outcome) { return name_of(kOutcomes, outcome); }
std::optional<CandidateOrigin> candidateOrigin(std::string_view raw) { return value_of(kOrigins, raw); }
std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view raw) {
    return value_of(kOutcomes, raw);
}

}  // namespace tessary::brenvale::VocabularyRescorer
