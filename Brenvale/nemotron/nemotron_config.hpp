#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/repo.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The chunk lengths of the English streaming Nemotron models, in case order; the value is the length in ms.
enum class NemotronChunkSize : int { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace NemotronChunkSizes {
// Every size, in case order.
inline constexpr NemotronChunkSize allCases[] = {NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                 NemotronChunkSize::ms560};
// The size of exactly 2240, 1120 or 560 ms; nothing for any other value.
[[nodiscard]] std::optional<NemotronChunkSize> fromRawValue(int rawValue);
[[nodiscard]] int rawValue(NemotronChunkSize size);
// The model repository of the size.
[[nodiscard]] Repo repo(NemotronChunkSize size);
// "nemotron_coreml_<ms>ms".
[[nodiscard]] std::string subdirectory(NemotronChunkSize size);
}  // namespace NemotronChunkSizes

// The numbers of a cache-aware English streaming Nemotron model. Default-constructed: the 2240 ms model.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // New samples per chunk: 160 per mel frame, whatever the sample rate.
    [[nodiscard]] std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Why a value is no model's (a size below one or past what the arithmetic and memory hold, a cache shape
    // with such a dimension), naming its key and range; nothing when every value is in range.
    [[nodiscard]] std::optional<std::string> rangeError() const;

    // Reads a model folder's metadata.json. A missing key or a value of another type takes the file default
    // (those describe a 1120 ms model, so `{}` is not the default-constructed value). Fails with
    // processingFailed on an unreadable file, malformed JSON, "Invalid metadata.json format" when the top
    // level is not an object, and "Invalid metadata.json value: " and the `rangeError` for a value out of range.
    [[nodiscard]] static AsrResult<NemotronStreamingConfig> load(const std::filesystem::path& metadataPath);

    friend bool operator==(const NemotronStreamingConfig&, const NemotronStreamingConfig&) = default;
};

// The numbers of the cache-aware multilingual Nemotron model and its prompt table. Default-constructed: the
// 1120 ms model with only the automatic prompt.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t, std::less<>> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    [[nodiscard]] std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // The prompt id of a language code: the code as given, with "_" as "-", as language-REGION, as the bare
    // language; the default id when nothing matches or the code is absent or empty. Never fails.
    [[nodiscard]] std::int64_t promptId(std::optional<std::string_view> language) const;

    // `rangeError` of the English configuration, and prompt ids outside 0 … numPrompts - 1 (the default, the
    // table's) or a negative language tag.
    [[nodiscard]] std::optional<std::string> rangeError() const;

    // Reads a model folder's metadata.json like the English one; the chunk length, total frames and blank id
    // default from the values read before them. "Invalid multilingual metadata.json format" when the top
    // level is not an object, "Invalid multilingual metadata.json value: " and the `rangeError` for a value out
    // of range.
    [[nodiscard]] static AsrResult<NemotronMultilingualStreamingConfig> load(const std::filesystem::path& metadataPath);

    friend bool operator==(const NemotronMultilingualStreamingConfig&,
                           const NemotronMultilingualStreamingConfig&) = default;
};

}  // namespace tessary::brenvale
