/*
 * Holds the catalogue of streaming engine variants in one constant table and builds the matching
 * engine from it. The variant lookups go through entry, which finds the row for a variant, while
 * fromRawValue searches the same rows by text. createManager picks the engine class by which
 * geometry fields a row fills in, not by its family. The table is constant, so nothing here
 * depends on call order.
 */
#include "Brenvale/streaming/streaming_model_variant.hpp"

#include "Brenvale/asr/unified_asr_manager.hpp"
#include "Brenvale/nemotron/streaming_nemotron_asr_manager.hpp"
#include "Brenvale/streaming/streaming_eou_asr_manager.hpp"
#include "Brenvale/streaming/streaming_unified_asr_manager.hpp"

#include <cstdlib>

namespace tessary::brenvale::StreamingModelVariants {

namespace {

using V = StreamingModelVariant;

// A row fills in at most one of eou, nemotron and the unified frames. A row with none of them is
// the offline variant, which createManager reaches last.
struct Entry {
    V variant;
    // Both names view string literals, so views handed out by rawValue stay valid for the whole
    // program.
    std::string_view rawValue;
    std::string_view displayName;
    EngineFamily family;
    // Not unique: the unified rows share one repo and differ only in their frames, so a repo can't
    // be mapped back to a variant.
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::int64_t unifiedChunkFrames = 0;  // 0: no streaming unified geometry
    std::int64_t unifiedRightFrames = 0;
};

// One row per variant, in case order.
constexpr Entry kEntries[] = {
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", EngineFamily::parakeetEou,
     Repo::parakeetEou160, StreamingChunkSize::ms160, std::nullopt},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", EngineFamily::parakeetEou,
     Repo::parakeetEou320, StreamingChunkSize::ms320, std::nullopt},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", EngineFamily::parakeetEou,
     Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming2240, std::nullopt, NemotronChunkSize::ms2240},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming1120, std::nullopt, NemotronChunkSize::ms1120},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron, Repo::nemotronStreaming560,
     std::nullopt, NemotronChunkSize::ms560},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, 13, 13},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, 7, 7},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", EngineFamily::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, 2, 2},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", EngineFamily::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, 7, 1},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt},
};

// Returns a reference into the static table. A variant without a row ends the process, so a new
// enumerator needs its row before any lookup uses it.
const Entry& entry(V variant) {
    for (const Entry& e : kEntries)
        if (e.variant == variant) return e;
    std::abort();
}

// The English unified geometry every unified variant shares, with its chunk and right frames.
UnifiedConfig englishUnified(std::int64_t chunkFrames, std::int64_t rightFrames) {
    // A frame of 1280 samples at 16000 Hz lasts 80 ms, so the variant names follow from chunk plus
    // right frames: 13 + 13 gives 2080 ms and 7 + 1 gives 640 ms.
    return UnifiedConfig::make(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true,
                               UnifiedModelFamily::parakeetEnglish());
}

}  // namespace

std::string_view rawValue(StreamingModelVariant variant) { return entry(variant).rawValue; }

// Unknown text is an ordinary result here, unlike an unknown variant in entry, which aborts.
std::optional<StreamingModelVariant> fromRawValue(std::string_view text) {
    for (const Entry& e : kEntries)
        if (e.rawValue == text) return e.variant;
    return std::nullopt;
}

std::string_view rawValue(EngineFamily family) {
    // No default case, so compilers that warn about unhandled enumerators can point out a new
    // family; a value outside the enum reaches the abort.
    switch (family) {
    case EngineFamily::parakeetEou: return "parakeet-eou";
    case EngineFamily::nemotron: return "nemotron";
    case EngineFamily::parakeetUnified: return "parakeet-unified";
    }
    std::abort();
}

std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view text) {
    // Compares against rawValue, so the two directions can't drift apart. The family list is
    // written by hand, and a new family must be added to it to be found.
    for (const EngineFamily family : {EngineFamily::parakeetEou, EngineFamily::nemotron, EngineFamily::parakeetUnified})
        if (rawValue(family) == text) return family;
    return std::nullopt;
}

std::string displayName(StreamingModelVariant variant) { return std::string(entry(variant).displayName); }
Repo repo(StreamingModelVariant variant) { return entry(variant).repo; }
EngineFamily engineFamily(StreamingModelVariant variant) { return entry(variant).family; }
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) { return entry(variant).eou; }
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) { return entry(variant).nemotron; }

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    const Entry& e = entry(variant);
    // Zero chunk frames cover the end-of-utterance, Nemotron and offline rows alike, so an empty
    // result doesn't mean the family isn't unified.
    if (e.unifiedChunkFrames == 0) return std::nullopt;
    return englishUnified(e.unifiedChunkFrames, e.unifiedRightFrames);
}

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<model_runtime::ModelConfiguration> configuration) {
    // A plain new configuration, never an engine's own default.
    const model_runtime::ModelConfiguration chosen = configuration.value_or(model_runtime::ModelConfiguration{});
    const Entry& e = entry(variant);
    // The debounce is 1280 ms whatever the chunk size, and debug features are off.
    if (e.eou) return std::make_unique<StreamingEouAsrManager>(chosen, *e.eou, 1280, false);
    if (e.nemotron) return std::make_unique<StreamingNemotronAsrManager>(chosen, *e.nemotron);
    // The offline row gets no config here and falls through to the batch manager below.
    if (const auto config = unifiedConfig(variant))
        return std::make_unique<StreamingUnifiedAsrManager>(chosen, *config, UnifiedEncoderPrecision::int8);
    // The offline frames are given here rather than in the table; putting them in the row would
    // make unifiedConfig return a value and select the streaming engine instead.
    return std::make_unique<UnifiedAsrManager>(chosen, englishUnified(13, 13), UnifiedEncoderPrecision::int8);
}

}  // namespace tessary::brenvale::StreamingModelVariants
