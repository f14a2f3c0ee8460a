#pragma once

// Enumerations of the speech engines that the model names are built from.

#include "Brenvale/model-hub/repo.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// Languages of the multilingual unified family, by code; the prompt id steers the encoder to one.
enum class NemotronUnifiedLanguage {
    automatic,
    bg,
    cs,
    da,
    de,
    el,
    en,
    es,
    et,
    fi,
    fr,
    hr,
    hu,
    it,
    lt,
    lv,
    mt,
    nl,
    pl,
    pt,
    ro,
    ru,
    sk,
    sl,
    sv,
    uk
};
inline constexpr int kNemotronUnifiedLanguageCount = 26;
[[nodiscard]] const std::array<NemotronUnifiedLanguage, kNemotronUnifiedLanguageCount>&
all_nemotron_unified_languages();
// "auto" (for `automatic`), "bg", … (lower case).
[[nodiscard]] std::string_view rawValue(NemotronUnifiedLanguage language);
// Exactly one of the 26 codes; nothing otherwise.
[[nodiscard]] std::optional<NemotronUnifiedLanguage> nemotron_unified_language_from_raw_value(std::string_view code);
[[nodiscard]] int promptId(NemotronUnifiedLanguage language);

// The weight precision of a unified encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };
[[nodiscard]] std::string_view rawValue(UnifiedEncoderPrecision precision);
[[nodiscard]] std::optional<UnifiedEncoderPrecision> unified_encoder_precision_from_raw_value(std::string_view text);

// One of the two unified model families: the English one, or the multilingual one steered to a language.
class UnifiedModelFamily {
public:
    [[nodiscard]] static UnifiedModelFamily parakeetEnglish() { return UnifiedModelFamily(std::nullopt); }
    [[nodiscard]] static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) {
        return UnifiedModelFamily(language);
    }

    [[nodiscard]] bool isMultilingual() const { return m_language.has_value(); }
    // The multilingual family's language.
    [[nodiscard]] std::optional<NemotronUnifiedLanguage> language() const { return m_language; }
    [[nodiscard]] std::string displayName() const;
    [[nodiscard]] Repo repo() const;
    [[nodiscard]] std::string vocab() const { return "vocab.json"; }
    [[nodiscard]] std::string metadata() const { return "metadata.json"; }
    [[nodiscard]] std::optional<int> promptId() const;
    [[nodiscard]] std::int64_t blankIdx() const { return m_language ? 4095 : 1024; }
    // File names depend on the family, never on the language.
    [[nodiscard]] std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;
    [[nodiscard]] std::string streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                   std::string_view contextSuffix) const;
    [[nodiscard]] std::string decoderFile() const;
    [[nodiscard]] std::string jointDecisionFile() const;

    friend bool operator==(const UnifiedModelFamily&, const UnifiedModelFamily&) = default;

private:
    explicit UnifiedModelFamily(std::optional<NemotronUnifiedLanguage> language) : m_language(language) {}
    [[nodiscard]] std::string_view prefix() const { return m_language ? "nemotron_unified" : "parakeet_unified"; }
    std::optional<NemotronUnifiedLanguage> m_language;
};

// Canary weight precisions.
enum class CanaryPrecision { int4, fp16, int8 };
[[nodiscard]] std::string_view rawValue(CanaryPrecision precision);
[[nodiscard]] std::optional<CanaryPrecision> canary_precision_from_raw_value(std::string_view text);

// LocalVQE weight variants ("v1.3", "v1.2") and chunk lengths ("16ms", "256ms").
enum class LocalVqeVariant { v13, v12 };
enum class LocalVqeChunk { realtime16ms, batch256ms };
inline constexpr std::array<LocalVqeVariant, 2> kAllLocalVqeVariants = {LocalVqeVariant::v13, LocalVqeVariant::v12};
inline constexpr std::array<LocalVqeChunk, 2> kAllLocalVqeChunks = {LocalVqeChunk::realtime16ms,
                                                                    LocalVqeChunk::batch256ms};
[[nodiscard]] std::string_view rawValue(LocalVqeVariant variant);
[[nodiscard]] std::string_view rawValue(LocalVqeChunk chunk);
// Exactly one of the raw values; nothing otherwise (case and blanks count).
[[nodiscard]] std::optional<LocalVqeVariant> local_vqe_variant_from_raw_value(std::string_view text);
[[nodiscard]] std::optional<LocalVqeChunk> local_vqe_chunk_from_raw_value(std::string_view text);
// The model file's name without the chunk: "localvqe-v1.3-4.8M", "localvqe-v1.2-1.3M".
[[nodiscard]] std::string_view modelBaseName(LocalVqeVariant variant);
// One frame is a hop of 256 samples (16 ms at 16 kHz); a call consumes and produces whole frames.
inline constexpr std::int64_t kLocalVqeFrameSamples = 256;
[[nodiscard]] constexpr std::int64_t framesPerCall(LocalVqeChunk chunk) {
    return chunk == LocalVqeChunk::realtime16ms ? 1 : 16;
}
[[nodiscard]] constexpr std::int64_t samplesPerCall(LocalVqeChunk chunk) {
    return framesPerCall(chunk) * kLocalVqeFrameSamples;
}

// Output capacity of the small Chatterbox model ("standard", "extended").
enum class ChatterboxNanoOutputCapacity { standard, extended };
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> kAllChatterboxNanoOutputCapacities = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};
// The flow model's token bucket and the vocoder's mel-frame bucket; the file names carry the same numbers.
[[nodiscard]] constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}
[[nodiscard]] constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 1000 : 2000;
}
[[nodiscard]] std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
[[nodiscard]] std::optional<ChatterboxNanoOutputCapacity> chatterbox_nano_output_capacity_from_raw_value(
    std::string_view text);

}  // namespace tessary::brenvale
