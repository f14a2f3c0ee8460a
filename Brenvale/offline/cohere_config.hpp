#pragma once

// What the Cohere engine knows before it hears audio: the model pair's fixed numbers, its languages and
// special tokens, its error type, the three cache-external decoder variants and the loading of a model set
// from folders the caller names.

#include "model-runtime/model.hpp"
#include "model-runtime/multi_array.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The Cohere engine's failures. Model runtime, file and JSON failures are passed on as `passedOn`, carrying the
// runtime's error (when it was one) and the underlying description unchanged.
struct CohereAsrError {
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed, passedOn };
    Kind kind = Kind::invalidInput;
    std::string message;
    std::optional<model_runtime::ModelError> modelError;

    [[nodiscard]] static CohereAsrError make(Kind kind, std::string message) { return {kind, std::move(message), {}}; }
    [[nodiscard]] static CohereAsrError fromModel(const model_runtime::ModelError& error) {
        return {Kind::passedOn, error.message + (error.detail.empty() ? "" : " (" + error.detail + ")"), error};
    }
    // The fixed prefix of the case followed by the message (the underlying description alone for `passedOn`).
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const CohereAsrError&, const CohereAsrError&) = default;
};
template <class T> using CohereResult = std::expected<T, CohereAsrError>;

namespace CohereAsrConfig {
inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35;
inline constexpr std::int64_t maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5;
inline constexpr float chunkHopSeconds = 30;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0;
inline constexpr float fMax = 8000;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int64_t unkToken = 0;
inline constexpr std::int64_t noSpeechToken = 1;
inline constexpr std::int64_t padToken = 2;
inline constexpr std::int64_t eosToken = 3;
inline constexpr std::int64_t startToken = 4;
inline constexpr std::int64_t pnc = 5;
inline constexpr std::int64_t startOfContext = 7;
inline constexpr std::int64_t noitn = 9;
inline constexpr std::int64_t notimestamp = 11;
inline constexpr std::int64_t nodiarize = 13;
inline constexpr std::int64_t emoUndefined = 16;
inline constexpr std::int64_t wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean
};
inline constexpr std::array<Language, 14> allLanguages{
    Language::english,    Language::french,  Language::german,     Language::spanish, Language::italian,
    Language::portuguese, Language::dutch,   Language::polish,     Language::greek,   Language::arabic,
    Language::japanese,   Language::chinese, Language::vietnamese, Language::korean};
[[nodiscard]] std::string_view rawValue(Language language);
[[nodiscard]] std::string_view englishName(Language language);
[[nodiscard]] std::int64_t tokenId(Language language);
// Exactly one of the fourteen codes; nothing otherwise.
[[nodiscard]] std::optional<Language> languageFromRawValue(std::string_view code);
// The ten ids that open every decode.
[[nodiscard]] std::array<std::int64_t, 10> promptSequence(Language language);
}  // namespace CohereAsrConfig

// The cache-external decoder exports, newest first.
enum class CohereDecoderVariant { v3, v2, v1 };
[[nodiscard]] std::string_view compiledFileName(CohereDecoderVariant variant);
// Whether the decoder takes an attention mask of the whole cache's length.
[[nodiscard]] bool usesStaticSelfMask(CohereDecoderVariant variant);
// "v3", "v2", "v1".
[[nodiscard]] std::string_view variantName(CohereDecoderVariant variant);

// A loaded model set. Immutable; any number of calls may share it.
struct CohereLoadedModels {
    model_runtime::Model encoder;
    model_runtime::Model decoder;
    std::map<std::int64_t, std::string> vocabulary;
    CohereDecoderVariant decoderVariant = CohereDecoderVariant::v3;
    std::int64_t cacheLength = 0;
    model_runtime::DataType cacheDataType = model_runtime::DataType::float32;
    model_runtime::ComputeUnits encoderComputeUnits = model_runtime::ComputeUnits::cpu_and_neural_engine;
    model_runtime::ComputeUnits decoderComputeUnits = model_runtime::ComputeUnits::cpu_and_neural_engine;
};

namespace CohereLoading {
inline constexpr model_runtime::ComputeUnits defaultEncoderComputeUnits =
    model_runtime::ComputeUnits::cpu_and_neural_engine;
inline constexpr model_runtime::ComputeUnits defaultDecoderComputeUnits =
    model_runtime::ComputeUnits::cpu_and_neural_engine;
// "cpu-only", "cpu-gpu", "all", "cpu-ane".
[[nodiscard]] std::string_view describe(model_runtime::ComputeUnits units);

// The size of dimension `d` of an input as its shape constraint allows at most: the largest enumerated size,
// the upper end of the range (the declared size for an open range), or the declared size without a constraint.
[[nodiscard]] std::int64_t dimensionSize(const model_runtime::FeatureDescription& feature, std::int64_t d);

// Loads "cohere_encoder.mlmodelc" from `encoderDir`, the variant's decoder from `decoderDir` and "vocab.json"
// from `vocabDir`, and checks that the decoder keeps its cache outside.
[[nodiscard]] CohereResult<CohereLoadedModels> loadModels(
    const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
    const std::filesystem::path& vocabDir, CohereDecoderVariant decoderVariant,
    std::optional<model_runtime::ComputeUnits> computeUnits = {},
    std::optional<model_runtime::ComputeUnits> encoderComputeUnits = {},
    std::optional<model_runtime::ComputeUnits> decoderComputeUnits = {});

// The vocabulary "vocab.json" of a folder: an object of decimal ids to pieces only.
[[nodiscard]] CohereResult<std::map<std::int64_t, std::string>> loadVocabulary(const std::filesystem::path& vocabDir);
}  // namespace CohereLoading

}  // namespace tessary::brenvale
