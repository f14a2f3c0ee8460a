#pragma once

#include "Brenvale/asr/streaming_asr_manager.hpp"
#include "Brenvale/asr/unified_config.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "Brenvale/nemotron/nemotron_config.hpp"
#include "Brenvale/streaming/streaming_chunk_size.hpp"
#include "model-runtime/model.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The streaming engines a caller can ask for by name, in case order.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

namespace StreamingModelVariants {

enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

inline constexpr StreamingModelVariant allCases[] = {
    StreamingModelVariant::parakeetEou160ms,         StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,        StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,           StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms,    StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,     StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s};

// The stable identifier ("parakeet-eou-160ms", …) and back (exact match; nothing for any other text).
[[nodiscard]] std::string_view rawValue(StreamingModelVariant variant);
[[nodiscard]] std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue);
[[nodiscard]] std::string_view rawValue(EngineFamily family);
[[nodiscard]] std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view rawValue);
// The name for people ("Parakeet EOU 120M (160ms)", …).
[[nodiscard]] std::string displayName(StreamingModelVariant variant);
[[nodiscard]] Repo repo(StreamingModelVariant variant);
[[nodiscard]] EngineFamily engineFamily(StreamingModelVariant variant);
[[nodiscard]] std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
[[nodiscard]] std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The streaming variants' English unified geometry (left 70 frames of 1280 samples); nothing for the others,
// the offline one included.
[[nodiscard]] std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new, unloaded engine of the variant (the caller loads it): end-of-utterance engines with a 1280 ms
// debounce, Nemotron engines with their chunk size, unified streaming engines and the offline unified manager
// (13/13 frames) with the int8 encoder. Without a configuration each engine gets a default one of its own.
[[nodiscard]] std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt);

}  // namespace StreamingModelVariants

}  // namespace tessary::brenvale
