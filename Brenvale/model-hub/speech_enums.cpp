#include "Brenvale/model-hub/speech_enums.hpp"

namespace tessary::brenvale {

std::string_view rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    const std::string prefix = kind == Kind::parakeetEnglish ? "parakeet_unified" : "nemotron_unified";
    return prefix + (precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc");
}

std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
    }
    return "int4";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
    for (CanaryPrecision precision : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8})
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

std::string_view rawValue(LocalVqeVariant variant) { return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }
std::string_view rawValue(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text) {
    if (text == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (text == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

bool preservesModelCache(LFM3AudioError error) { return error == LFM3AudioError::lowDiskSpace; }

}  // namespace tessary::brenvale
