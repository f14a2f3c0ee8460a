#pragma once

// Enumerations of the speech engines that the model names are built from.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// Weight precision of the unified transducer encoders.
enum class UnifiedEncoderPrecision { int8, fp16 };
[[nodiscard]] std::string_view rawValue(UnifiedEncoderPrecision precision);

// Languages of the multilingual unified family; `automatic` is the case the model hub uses ("auto").
enum class NemotronUnifiedLanguage { automatic };

// The unified transducer families.
struct UnifiedModelFamily {
    enum class Kind { nemotronMultilingual, parakeetEnglish };
    Kind kind = Kind::parakeetEnglish;
    NemotronUnifiedLanguage language = NemotronUnifiedLanguage::automatic;

    // "parakeet_unified" or "nemotron_unified", then "_encoder_int8.mlmodelc" or "_encoder.mlmodelc".
    [[nodiscard]] std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;
};

// Canary weight precisions.
enum class CanaryPrecision { int4, fp16, int8 };
[[nodiscard]] std::string_view rawValue(CanaryPrecision precision);
[[nodiscard]] std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text);

// LocalVQE weight variants ("v1.3", "v1.2") and chunk lengths ("16ms", "256ms").
enum class LocalVqeVariant { v13, v12 };
enum class LocalVqeChunk { realtime16ms, batch256ms };
inline constexpr std::array<LocalVqeVariant, 2> kAllLocalVqeVariants = {LocalVqeVariant::v13, LocalVqeVariant::v12};
inline constexpr std::array<LocalVqeChunk, 2> kAllLocalVqeChunks = {LocalVqeChunk::realtime16ms,
                                                                    LocalVqeChunk::batch256ms};
[[nodiscard]] std::string_view rawValue(LocalVqeVariant variant);
[[nodiscard]] std::string_view rawValue(LocalVqeChunk chunk);

// Output capacity of the small Chatterbox model ("standard", "extended").
enum class ChatterboxNanoOutputCapacity { standard, extended };
[[nodiscard]] std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
[[nodiscard]] std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(
    std::string_view text);

// Failures of the audio language model. Only `lowDiskSpace` is unrelated to the model cache.
enum class LFM3AudioError {
    unsupportedPlatform,
    modelNotFound,
    invalidModel,
    contextFull,
    processingFailed,
    speechNotLoaded,
    liveSessionActive,
    noLiveSession,
    lowDiskSpace,
};
[[nodiscard]] bool preservesModelCache(LFM3AudioError error);

}  // namespace tessary::brenvale
