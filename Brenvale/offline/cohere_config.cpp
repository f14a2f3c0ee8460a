/*
 * Turns three folders, a decoder variant and optional compute units into a CohereLoadedModels, and
 * answers lookups about languages and variants. loadModels runs in a fixed order: decoder path
 * check, encoder load, decoder load, cache probe, vocabulary. The first step to fail ends the call
 * with a CohereAsrError, so a caller gets a complete set or none. The language functions read one
 * constant table indexed by the enum, and promptSequence joins a table token with the fixed
 * special tokens.
 */
#include "Brenvale/offline/cohere_config.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/offline/offline_vocabulary.hpp"
#include "model-runtime/pack_manifest.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

namespace tessary::brenvale {
namespace {

// Both views point at string literals, so what rawValue and englishName return stays valid for the
// whole program.
struct CohereLanguageRow {
    std::string_view code;
    std::string_view name;
    std::int64_t token;
};

// Rows stand in the declaration order of CohereAsrConfig::Language, because row() uses the enum's
// value as the index. Language::german has value 2 and so reads {"de", "German", 76}. Reordering
// either side alone compiles but pairs languages with the wrong code and token; a new language
// needs a row here, an enumerator and an entry in allLanguages.
constexpr std::array<CohereLanguageRow, 14> kCohereLanguages{{{"en", "English", 62},
                                                              {"fr", "French", 69},
                                                              {"de", "German", 76},
                                                              {"es", "Spanish", 169},
                                                              {"it", "Italian", 97},
                                                              {"pt", "Portuguese", 149},
                                                              {"nl", "Dutch", 60},
                                                              {"pl", "Polish", 148},
                                                              {"el", "Greek", 77},
                                                              {"ar", "Arabic", 28},
                                                              {"ja", "Japanese", 98},
                                                              {"zh", "Chinese", 50},
                                                              {"vi", "Vietnamese", 194},
                                                              {"ko", "Korean", 110}}};

// No bounds check is made: the argument must be one of the declared enumerators.
const CohereLanguageRow& row(CohereAsrConfig::Language language) {
    return kCohereLanguages[static_cast<std::size_t>(language)];
}

// The logger is built on the first call, and the language makes that initialisation safe when
// several threads arrive together.
const AppLogger& cohereLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

CohereAsrError decodingFailed(std::string message) {
    return CohereAsrError::make(CohereAsrError::Kind::decodingFailed, std::move(message));
}

// Names are compared exactly and the first match wins; null means that the model has no such
// input, which probeCacheLength turns into an error.
const model_runtime::FeatureDescription* findInput(const model_runtime::Model& model, std::string_view name) {
    for (const auto& input : model.description().function.inputs)
        if (input.name == name) return &input;
    return nullptr;
}

// The decoder's cache length, checked against the variant's attention mask.
CohereResult<std::int64_t> probeCacheLength(const model_runtime::Model& decoder, CohereDecoderVariant variant,
                                            const std::string& path) {
    const auto* cache = findInput(decoder, "k_cache_0");
    // The rank is checked before the size is read, since dimensionSize answers 0 for a dimension
    // that is not there and a wrong rank would then be reported as an empty cache.
    if (cache == nullptr || cache->shape.size() != 4)
        return std::unexpected(
            decodingFailed("Decoder at " + path + " is not cache-external (missing rank-4 k_cache_0)."));
    // Dimension 2 holds the slot count: a k_cache_0 of shape 1 × 8 × 108 × 128 without a
    // constraint gives 108.
    const std::int64_t cacheLength = CohereLoading::dimensionSize(*cache, 2);
    if (cacheLength < 1)
        return std::unexpected(decodingFailed("Decoder at " + path + " declares an empty KV cache (k_cache_0 shape " +
                                              model_runtime::shape_text(cache->shape) + ")."));
    // For v1 the cache's own size is the whole answer, and its attention_mask is not looked at.
    if (!usesStaticSelfMask(variant)) return cacheLength;
    // The other variants need a mask whose last dimension equals the cache length: with 108 slots
    // a last dimension of 108 passes, while 107, a missing mask or a mask without dimensions ends
    // in the error below.
    const auto* mask = findInput(decoder, "attention_mask");
    if (mask != nullptr && !mask->shape.empty() &&
        CohereLoading::dimensionSize(*mask, static_cast<std::int64_t>(mask->shape.size()) - 1) == cacheLength)
        return cacheLength;
    return std::unexpected(decodingFailed("Decoder at " + path + ": static attention_mask length does not match the " +
                                          std::to_string(cacheLength) + "-slot KV cache (variant " +
                                          std::string(variantName(variant)) + ")."));
}

}  // namespace

std::string CohereAsrError::errorDescription() const {
    switch (kind) {
    case Kind::modelNotFound: return "Model not found: " + message;
    case Kind::encodingFailed: return "Encoding failed: " + message;
    case Kind::decodingFailed: return "Decoding failed: " + message;
    case Kind::invalidInput: return "Invalid input: " + message;
    case Kind::generationFailed: return "Generation failed: " + message;
    case Kind::passedOn: return message;
    }
    // Reached only by a kind outside the enumerators, which then reads like passedOn.
    return message;
}

namespace CohereAsrConfig {

std::string_view rawValue(Language language) { return row(language).code; }
std::string_view englishName(Language language) { return row(language).name; }
std::int64_t tokenId(Language language) { return row(language).token; }

// A linear search over allLanguages with an exact, case-sensitive comparison: "en" is found, "EN"
// and "en-US" are not.
std::optional<Language> languageFromRawValue(std::string_view code) {
    for (Language language : allLanguages)
        if (rawValue(language) == code) return language;
    return std::nullopt;
}

// The language token fills two neighbouring places, the fifth and the sixth. English gives 13764,
// 7, 4, 16, 62, 62, 5, 9, 11, 13.
std::array<std::int64_t, 10> promptSequence(Language language) {
    using namespace SpecialTokens;
    const std::int64_t id = tokenId(language);
    return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace CohereAsrConfig

std::string_view compiledFileName(CohereDecoderVariant variant) {
    switch (variant) {
    case CohereDecoderVariant::v3: return "cohere_decoder_cache_external_v3.mlmodelc";
    case CohereDecoderVariant::v2: return "cohere_decoder_cache_external_v2.mlmodelc";
    case CohereDecoderVariant::v1: return "cohere_decoder_cache_external.mlmodelc";
    }
    return {};
}

// Written as "not v1", so an enumerator added later counts as having the static mask, and
// probeCacheLength will demand one from it.
bool usesStaticSelfMask(CohereDecoderVariant variant) { return variant != CohereDecoderVariant::v1; }

std::string_view variantName(CohereDecoderVariant variant) {
    switch (variant) {
    case CohereDecoderVariant::v3: return "v3";
    case CohereDecoderVariant::v2: return "v2";
    case CohereDecoderVariant::v1: return "v1";
    }
    return {};
}

namespace CohereLoading {

std::string_view describe(model_runtime::ComputeUnits units) {
    switch (units) {
    case model_runtime::ComputeUnits::cpu_only: return "cpu-only";
    case model_runtime::ComputeUnits::cpu_and_gpu: return "cpu-gpu";
    case model_runtime::ComputeUnits::all: return "all";
    case model_runtime::ComputeUnits::cpu_and_neural_engine: return "cpu-ane";
    }
    return "unknown";
}

std::int64_t dimensionSize(const model_runtime::FeatureDescription& feature, std::int64_t d) {
    if (d < 0 || d >= static_cast<std::int64_t>(feature.shape.size())) return 0;
    const std::int64_t declared = feature.shape[static_cast<std::size_t>(d)];
    // With enumerated shapes the largest size at d wins: sizes 108 and 256 give 256. Shapes too
    // short to have a dimension d are skipped, and if none has one the declared size stands.
    if (const auto* enumerated = std::get_if<model_runtime::EnumeratedShapes>(&feature.constraint)) {
        std::optional<std::int64_t> largest;
        for (const auto& shape : enumerated->shapes)
            if (d < static_cast<std::int64_t>(shape.size()))
                largest =
                    std::max(largest.value_or(shape[static_cast<std::size_t>(d)]), shape[static_cast<std::size_t>(d)]);
        return largest.value_or(declared);
    }
    if (const auto* ranges = std::get_if<model_runtime::ShapeRanges>(&feature.constraint)) {
        if (d >= static_cast<std::int64_t>(ranges->dimensions.size())) return declared;
        const auto& range = ranges->dimensions[static_cast<std::size_t>(d)];
        // A negative upper bound marks an open range, which has no largest size to report.
        return range.upper < 0 ? declared : range.upper;
    }
    return declared;
}

// A file of the wrong form becomes modelNotFound with a fixed text; every other read error keeps
// the reader's description as passedOn. Neither sets modelError.
CohereResult<std::map<std::int64_t, std::string>> loadVocabulary(const std::filesystem::path& vocabDir) {
    auto vocabulary = readVocabularyFile(vocabDir / "vocab.json", true);
    if (!vocabulary) {
        if (vocabulary.error().kind == VocabularyReadError::Kind::wrongForm)
            return std::unexpected(
                CohereAsrError::make(CohereAsrError::Kind::modelNotFound, "Invalid vocab.json format"));
        return std::unexpected(CohereAsrError::make(CohereAsrError::Kind::passedOn, vocabulary.error().description));
    }
    cohereLogger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens");
    return std::move(*vocabulary);
}

CohereResult<CohereLoadedModels> loadModels(const std::filesystem::path& encoderDir,
                                            const std::filesystem::path& decoderDir,
                                            const std::filesystem::path& vocabDir, CohereDecoderVariant decoderVariant,
                                            std::optional<model_runtime::ComputeUnits> computeUnits,
                                            std::optional<model_runtime::ComputeUnits> encoderComputeUnits,
                                            std::optional<model_runtime::ComputeUnits> decoderComputeUnits) {
    // The most specific setting wins: the model's own units, then computeUnits, then CPU and
    // neural engine. With computeUnits all and encoderComputeUnits cpu_only, the encoder runs
    // cpu-only and the decoder on all.
    const auto base = computeUnits.value_or(model_runtime::ComputeUnits::cpu_and_neural_engine);
    const auto encoderUnits = encoderComputeUnits.value_or(base);
    const auto decoderUnits = decoderComputeUnits.value_or(base);
    const std::filesystem::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const std::filesystem::path decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code error;
    // Checked before either load, so a missing decoder is reported without first loading the
    // encoder. The error_code overload does not throw; a path that cannot be queried also counts
    // as not found.
    if (!std::filesystem::exists(decoderPath, error))
        return std::unexpected(CohereAsrError::make(
            CohereAsrError::Kind::modelNotFound, "Decoder not found at " + decoderPath.string() +
                                                     " (variant: " + std::string(variantName(decoderVariant)) + ")."));
    cohereLogger().info("Loading encoder from " + encoderPath.string() + " (" + std::string(describe(encoderUnits)) +
                        ")");
    auto encoder = model_runtime::Model::load(encoderPath, {encoderUnits, false, {}});
    if (!encoder) return std::unexpected(CohereAsrError::fromModel(encoder.error()));
    cohereLogger().info("Loading decoder from " + decoderPath.string() + " (" + std::string(describe(decoderUnits)) +
                        ")");
    auto decoder = model_runtime::Model::load(decoderPath, {decoderUnits, false, {}});
    if (!decoder) return std::unexpected(CohereAsrError::fromModel(decoder.error()));
    const auto cacheLength = probeCacheLength(*decoder, decoderVariant, decoderPath.string());
    if (!cacheLength) return std::unexpected(cacheLength.error());
    // The pointer is not null here, because probeCacheLength succeeds only when k_cache_0 exists.
    // The type is read before the decoder is moved into the result.
    const auto cacheDataType = findInput(*decoder, "k_cache_0")->data_type;
    cohereLogger().info("Decoder " + std::string(variantName(decoderVariant)) + ": " + std::to_string(*cacheLength) +
                        "-slot KV cache");
    auto vocabulary = loadVocabulary(vocabDir);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    // The values follow the field order of CohereLoadedModels; the last two share a type, so
    // swapping them would still compile.
    return CohereLoadedModels{std::move(*encoder), std::move(*decoder), std::move(*vocabulary), decoderVariant,
                              *cacheLength,        cacheDataType,       encoderUnits,           decoderUnits};
}

}  // namespace CohereLoading
}  // namespace tessary::brenvale
