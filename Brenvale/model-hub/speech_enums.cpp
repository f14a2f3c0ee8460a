/*
 * Converts the speech enumerations to and from their raw texts and builds the file names of the
 * unified model families. Parsing accepts exact matches only and returns nothing otherwise, which
 * leaves the choice of a default to the caller. Languages go through one table, read by position
 * from enum to text and searched from text to enum. In UnifiedModelFamily the presence of
 * m_language is what tells the two families apart, so the names, repository and prompt id follow
 * from it.
 */
#include "Brenvale/model-hub/speech_enums.hpp"

namespace tessary::brenvale {

namespace {

struct LanguageEntry {
    NemotronUnifiedLanguage language;
    std::string_view code;
    int promptId;
};

// Row order is a rule: a row's index must equal its enumerator's value.
// NemotronUnifiedLanguage::en is 6, so kLanguages[6] must be the "en" row. Swapped rows would
// still compile and quietly return another language's code and prompt id. The prompt ids follow no
// order and cannot replace the index.
constexpr std::array<LanguageEntry, kNemotronUnifiedLanguageCount> kLanguages{{
    {NemotronUnifiedLanguage::automatic, "auto", 127},
    {NemotronUnifiedLanguage::bg, "bg", 30},
    {NemotronUnifiedLanguage::cs, "cs", 22},
    {NemotronUnifiedLanguage::da, "da", 25},
    {NemotronUnifiedLanguage::de, "de", 9},
    {NemotronUnifiedLanguage::el, "el", 21},
    {NemotronUnifiedLanguage::en, "en", 0},
    {NemotronUnifiedLanguage::es, "es", 3},
    {NemotronUnifiedLanguage::et, "et", 60},
    {NemotronUnifiedLanguage::fi, "fi", 26},
    {NemotronUnifiedLanguage::fr, "fr", 8},
    {NemotronUnifiedLanguage::hr, "hr", 29},
    {NemotronUnifiedLanguage::hu, "hu", 23},
    {NemotronUnifiedLanguage::it, "it", 15},
    {NemotronUnifiedLanguage::lt, "lt", 31},
    {NemotronUnifiedLanguage::lv, "lv", 61},
    {NemotronUnifiedLanguage::mt, "mt", 102},
    {NemotronUnifiedLanguage::nl, "nl", 16},
    {NemotronUnifiedLanguage::pl, "pl", 17},
    {NemotronUnifiedLanguage::pt, "pt", 13},
    {NemotronUnifiedLanguage::ro, "ro", 20},
    {NemotronUnifiedLanguage::ru, "ru", 11},
    {NemotronUnifiedLanguage::sk, "sk", 28},
    {NemotronUnifiedLanguage::sl, "sl", 62},
    {NemotronUnifiedLanguage::sv, "sv", 24},
    {NemotronUnifiedLanguage::uk, "uk", 19},
}};

// The index is not range-checked, so language must be one of the declared enumerators.
const LanguageEntry& language_entry(NemotronUnifiedLanguage language) {
    return kLanguages[static_cast<std::size_t>(language)];  // the table follows the enumeration's order
}

}  // namespace

const std::array<NemotronUnifiedLanguage, kNemotronUnifiedLanguageCount>& all_nemotron_unified_languages() {
    // Built from the table once, on the first call; later calls return the same array, so the
    // reference stays valid. The order is that of the table, with automatic first.
    static const auto all = [] {
        std::array<NemotronUnifiedLanguage, kNemotronUnifiedLanguageCount> languages{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i) languages[i] = kLanguages[i].language;
        return languages;
    }();
    return all;
}

std::string_view rawValue(NemotronUnifiedLanguage language) { return language_entry(language).code; }

// Case counts: "auto" gives automatic, but "EN" gives nothing.
std::optional<NemotronUnifiedLanguage> nemotron_unified_language_from_raw_value(std::string_view code) {
    for (const LanguageEntry& candidate : kLanguages)
        if (candidate.code == code) return candidate.language;
    return std::nullopt;
}

int promptId(NemotronUnifiedLanguage language) { return language_entry(language).promptId; }

std::string_view rawValue(UnifiedEncoderPrecision precision) {
    // Whatever is not int8 is reported as fp16, so a third precision would need its own branch
    // here and in the parser.
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

std::optional<UnifiedEncoderPrecision> unified_encoder_precision_from_raw_value(std::string_view text) {
    if (text == "int8") return UnifiedEncoderPrecision::int8;
    if (text == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

std::string UnifiedModelFamily::displayName() const {
    if (!m_language) return "Parakeet Unified 0.6B";
    // For automatic the bracket holds the table's code, giving "Nemotron Unified ASR 0.6B (auto)".
    return "Nemotron Unified ASR 0.6B (" + std::string(rawValue(*m_language)) + ")";
}

Repo UnifiedModelFamily::repo() const { return m_language ? Repo::nemotronUnified : Repo::parakeetUnified; }

std::optional<int> UnifiedModelFamily::promptId() const {
    // Nothing means that the family takes no prompt id. That differs from 0, which is the id of
    // English, so callers must test for presence and not for zero.
    if (!m_language) return std::nullopt;
    // The namespace is needed: a bare promptId would find this member, which takes no argument.
    return brenvale::promptId(*m_language);
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    // Only int8 is marked in the name: "parakeet_unified_encoder_int8.mlmodelc" against plain
    // "parakeet_unified_encoder.mlmodelc" for fp16.
    return std::string(prefix()) +
           (precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc");
}

std::string UnifiedModelFamily::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                     std::string_view contextSuffix) const {
    // The context suffix stands before the precision mark and is inserted unchecked: "abc" with
    // int8 gives "nemotron_unified_encoder_streaming_abc_int8.mlmodelc" for the multilingual
    // family.
    return std::string(prefix()) + "_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string UnifiedModelFamily::decoderFile() const { return std::string(prefix()) + "_decoder.mlmodelc"; }

std::string UnifiedModelFamily::jointDecisionFile() const {
    return std::string(prefix()) + "_joint_decision_single_step.mlmodelc";
}

std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
    }
    // Only a value outside the enumerators gets here, since each of them returns above.
    return "int4";
}

std::optional<CanaryPrecision> canary_precision_from_raw_value(std::string_view text) {
    // Comparing through rawValue keeps both directions in step, but a new precision must also join
    // this list or its text will not parse.
    for (CanaryPrecision precision : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8})
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

std::string_view rawValue(LocalVqeVariant variant) { return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }
std::string_view rawValue(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }

std::optional<LocalVqeVariant> local_vqe_variant_from_raw_value(std::string_view text) {
    // The search covers just the variants in kAllLocalVqeVariants, so a new enumerator must be
    // added there as well.
    for (LocalVqeVariant variant : kAllLocalVqeVariants)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

std::optional<LocalVqeChunk> local_vqe_chunk_from_raw_value(std::string_view text) {
    for (LocalVqeChunk chunk : kAllLocalVqeChunks)
        if (rawValue(chunk) == text) return chunk;
    return std::nullopt;
}

std::string_view modelBaseName(LocalVqeVariant variant) {
    return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

std::optional<ChatterboxNanoOutputCapacity> chatterbox_nano_output_capacity_from_raw_value(std::string_view text) {
    // An enumerator left out of kAllChatterboxNanoOutputCapacities would have a raw text that
    // cannot be parsed back.
    for (ChatterboxNanoOutputCapacity capacity : kAllChatterboxNanoOutputCapacities)
        if (rawValue(capacity) == text) return capacity;
    return std::nullopt;
}

}  // namespace tessary::brenvale
