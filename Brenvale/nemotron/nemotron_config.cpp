/*
 * Loads the numbers of a streaming model from its metadata.json, refuses values outside fixed
 * ranges, and picks the prompt for a language. Both load functions fill a configuration key by
 * key, with a default for what the file lacks, and call rangeError last, so a configuration they
 * return has passed it; one filled by hand has not. The two rangeError methods share one table of
 * ranges, and the multilingual one adds prompts and language tags. Lookups by promptId go from the
 * exact code to looser spellings. The chunk size functions stand apart and tie each length to its
 * repository and folder name.
 */
#include "Brenvale/nemotron/nemotron_config.hpp"

#include "Brenvale/nemotron/detail/metadata_reading.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cstdlib>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessary::brenvale {

namespace NemotronChunkSizes {

// Compares with the listed sizes instead of casting, because a cast would turn 1000 into an enum
// value that has no repository and makes repo abort.
std::optional<NemotronChunkSize> fromRawValue(int rawValue) {
    for (const NemotronChunkSize size : allCases)
        if (static_cast<int>(size) == rawValue) return size;
    return std::nullopt;
}

int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }

Repo repo(NemotronChunkSize size) {
    switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only by a value cast from some other number. With no default label above, a compiler
    // can warn when a new size lacks its case.
    std::abort();
}

std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace NemotronChunkSizes

namespace {

using detail::MetadataObject;

// The root locale keeps the result independent of the machine: under Turkish rules "IT" would
// lower to a dotless i and miss the key "it".
std::string lowercased(std::string_view text) {
    std::string result;
    // The length is passed along because a string_view need not end in a zero byte.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

// Root locale here too, so that "id" becomes "ID" and not a form with a dotted capital I.
std::string uppercased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

// The sizes a model folder's numbers may take. Beyond them a value is no model's: a size of zero would never
// advance a stream, a negative one is no array, and a huge one would not fit the arithmetic or the memory.
struct SizeRange {
    const char* key;
    std::int64_t value;
    // Both ends are themselves allowed values.
    std::int64_t lowest;
    std::int64_t highest;
};
constexpr std::int64_t kLargestDimension = 1'000'000;
// 268,435,456 elements, which is 1 GiB at four bytes each. The default channel cache, 1 x 24 x 70
// x 1024, takes 1,720,320.
constexpr std::int64_t kLargestCache = std::int64_t{1} << 28;  // elements

// Stops at the first value out of range, sizes before shapes, so a message names one key even when
// several are wrong. The shapes are passed by pointer and must live through the call.
std::optional<std::string> outOfRange(
    std::initializer_list<SizeRange> sizes,
    std::initializer_list<std::pair<const char*, const std::vector<std::int64_t>*>> shapes) {
    for (const SizeRange& size : sizes)
        if (size.value < size.lowest || size.value > size.highest)
            return std::string(size.key) + " must be from " + std::to_string(size.lowest) + " to " +
                   std::to_string(size.highest) + " (it is " + std::to_string(size.value) + ")";
    for (const auto& [key, shape] : shapes) {
        std::int64_t elements = 1;
        // An empty shape is refused here, since its product would stay at 1 and pass.
        bool fits = !shape->empty();
        for (const std::int64_t dimension : *shape) {
            // Dividing the limit avoids forming a product that could overflow, and testing the
            // dimension first rules out division by zero. For {1000000, 1000} the second step
            // compares 1,000,000 with 268,435 and fails. Once false, fits stays false and elements
            // stops growing.
            fits = fits && dimension >= 1 && dimension <= kLargestDimension && elements <= kLargestCache / dimension;
            if (fits) elements *= dimension;
        }
        if (!fits)
            return std::string(key) + " must list sizes from 1 to " + std::to_string(kLargestDimension) +
                   " holding at most " + std::to_string(kLargestCache) + " elements";
    }
    return std::nullopt;
}

// The sizes both configurations share.
template <class Config> std::optional<std::string> sharedRangeError(const Config& config) {
    // The two configurations have no common base, so this relies on both using the same field
    // names. The blank id may go as high as the vocabulary size, so a blank id defaulted from a
    // valid vocab_size also passes.
    return outOfRange(
        {{"sample_rate", config.sampleRate, 1, 384000},
         {"mel_features", config.melFeatures, 1, 4096},
         {"chunk_mel_frames", config.chunkMelFrames, 1, 100000},
         {"chunk_ms", config.chunkMs, 1, 1000000},
         {"pre_encode_cache", config.preEncodeCache, 0, 100000},
         {"total_mel_frames", config.totalMelFrames, 1, 200000},
         {"vocab_size", config.vocabSize, 1, kLargestDimension},
         {"blank_idx", config.blankIdx, 0, kLargestDimension},
         {"encoder_dim", config.encoderDim, 1, 65536},
         {"decoder_hidden", config.decoderHidden, 1, 65536},
         {"decoder_layers", config.decoderLayers, 1, 64}},
        {{"cache_channel_shape", &config.cacheChannelShape}, {"cache_time_shape", &config.cacheTimeShape}});
}

}  // namespace

std::optional<std::string> NemotronStreamingConfig::rangeError() const { return sharedRangeError(*this); }

std::optional<std::string> NemotronMultilingualStreamingConfig::rangeError() const {
    if (auto shared = sharedRangeError(*this)) return shared;
    // The count comes before the id whose upper bound is taken from it, so a num_prompts of 0 is
    // reported under its own key and not as a range from 0 to -1.
    if (auto prompts = outOfRange({{"num_prompts", numPrompts, 1, kLargestDimension},
                                   {"default_prompt_id", defaultPromptId, 0, numPrompts - 1}},
                                  {}))
        return prompts;
    for (const auto& [language, id] : promptDictionary)
        if (id < 0 || id >= numPrompts)
            return "prompt_dictionary entry \"" + language + "\" must be from 0 to " + std::to_string(numPrompts - 1) +
                   " (it is " + std::to_string(id) + ")";
    // The set is sorted, so its first element is the smallest and checking it covers the rest. The
    // empty test must come first, as begin() of an empty set cannot be read.
    if (!langTagTokenIds.empty() && *langTagTokenIds.begin() < 0)
        return "lang_tag_token_ids must not be negative (one is " + std::to_string(*langTagTokenIds.begin()) + ")";
    return std::nullopt;
}

AsrResult<NemotronStreamingConfig> NemotronStreamingConfig::load(const std::filesystem::path& metadataPath) {
    const MetadataObject file = TRY(detail::read_metadata_object(metadataPath, "Invalid metadata.json format"));
    NemotronStreamingConfig config;
    config.sampleRate = file.integer("sample_rate", 16000);
    config.melFeatures = file.integer("mel_features", 128);
    // These defaults are fixed numbers: a file with only a chunk_mel_frames of 224 still gets a
    // chunk_ms of 1120 and a total_mel_frames of 121, whereas the multilingual loader derives
    // both.
    config.chunkMelFrames = file.integer("chunk_mel_frames", 112);
    config.chunkMs = file.integer("chunk_ms", 1120);
    config.preEncodeCache = file.integer("pre_encode_cache", 9);
    config.totalMelFrames = file.integer("total_mel_frames", 121);
    config.vocabSize = file.integer("vocab_size", 1024);
    config.blankIdx = file.integer("blank_idx", 1024);
    config.encoderDim = file.integer("encoder_dim", 1024);
    config.decoderHidden = file.integer("decoder_hidden", 640);
    config.decoderLayers = file.integer("decoder_layers", 2);
    config.cacheChannelShape = file.integers("cache_channel_shape", {1, 24, 70, 1024});
    config.cacheTimeShape = file.integers("cache_time_shape", {1, 24, 1024, 8});
    // Runs after the last field is set, so defaults are checked together with the file's values.
    if (auto invalid = config.rangeError())
        return std::unexpected(ASRError::processingFailed("Invalid metadata.json value: " + *invalid));
    return config;
}

AsrResult<NemotronMultilingualStreamingConfig> NemotronMultilingualStreamingConfig::load(
    const std::filesystem::path& metadataPath) {
    const MetadataObject file =
        TRY(detail::read_metadata_object(metadataPath, "Invalid multilingual metadata.json format"));
    NemotronMultilingualStreamingConfig config;
    // The chunk's frames come first: the chunk length and the total frames default from them.
    config.chunkMelFrames = file.integer("chunk_mel_frames", 112);
    config.sampleRate = file.integer("sample_rate", 16000);
    config.melFeatures = file.integer("mel_features", 128);
    // Ten milliseconds a frame, which matches the 160 samples per frame of chunkSamples at 16 kHz.
    config.chunkMs = file.integer("chunk_ms", config.chunkMelFrames * 10);
    config.preEncodeCache = file.integer("pre_encode_cache", 9);
    // The model's own pre-encode cache is 9 frames; a file value for it does not move this default.
    config.totalMelFrames = file.integer("total_mel_frames", config.chunkMelFrames + 9);
    config.vocabSize = file.integer("vocab_size", 13087);
    // Must follow vocab_size: a file giving 5000 there and no blank_idx gets a blank id of 5000.
    config.blankIdx = file.integer("blank_idx", config.vocabSize);
    config.encoderDim = file.integer("encoder_dim", 1024);
    config.decoderHidden = file.integer("decoder_hidden", 640);
    config.decoderLayers = file.integer("decoder_layers", 2);
    config.cacheChannelShape = file.integers("cache_channel_shape", {1, 24, 56, 1024});
    config.cacheTimeShape = file.integers("cache_time_shape", {1, 24, 1024, 8});
    config.numPrompts = file.integer("num_prompts", 128);
    // A file that lowers num_prompts to 100 and omits this key is refused below, since 101 is past
    // 99.
    config.defaultPromptId = file.integer("default_prompt_id", 101);
    config.promptDictionary = file.integerTable("prompt_dictionary", {{"auto", 101}});
    const std::vector<std::int64_t> tags = file.integers("lang_tag_token_ids", {});
    // The set drops repeated ids and gives rangeError the order it relies on.
    config.langTagTokenIds = std::set<std::int64_t>(tags.begin(), tags.end());
    if (auto invalid = config.rangeError())
        return std::unexpected(ASRError::processingFailed("Invalid multilingual metadata.json value: " + *invalid));
    return config;
}

// Tries ever looser spellings and takes the first hit. "EN_us" is looked up as "EN_us", "EN-us",
// "en-US" and "en" before the default is used. After load, whichever id comes back lies within 0
// to numPrompts - 1.
std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
    if (!language || language->empty()) return defaultPromptId;
    const auto lookUp = [&](std::string_view key) -> std::optional<std::int64_t> {
        // The map's transparent comparator lets find take the string_view without building a
        // string.
        const auto found = promptDictionary.find(key);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    // The code as given goes first, so a table key with an underscore or unusual case can still be
    // matched.
    if (const auto hit = lookUp(*language)) return *hit;
    std::string dashed(*language);
    std::ranges::replace(dashed, '_', '-');
    if (const auto hit = lookUp(dashed)) return *hit;
    // At the first dash, into at most two parts, empty parts dropped ("-en" is the one part "en").
    std::vector<std::string> parts;
    // Only the first dash splits: "zh-Hans-CN" gives "zh" and "Hans-CN", is looked up as
    // "zh-HANS-CN" and then as "zh". With no dash, npos makes the first part the whole code, and
    // the second must be set empty because npos + 1 wraps to 0 and would copy the code again.
    const std::size_t dash = dashed.find('-');
    for (std::string part :
         {dashed.substr(0, dash), dash == std::string::npos ? std::string() : dashed.substr(dash + 1)})
        if (!part.empty()) parts.push_back(std::move(part));
    if (parts.size() == 2)
        if (const auto hit = lookUp(lowercased(parts[0]) + "-" + uppercased(parts[1]))) return *hit;
    // A code of just "-" or "_" leaves no parts, so this guards the access to the first one.
    if (!parts.empty())
        if (const auto hit = lookUp(lowercased(parts[0]))) return *hit;
    return defaultPromptId;
}

}  // namespace tessary::brenvale
