#pragma once

// The tensors the encoder and backbone reuse from call to call: a feature provider over named arrays, zero
// tensors from a model's description, half-precision copies, the token-embedding table and the writer of a
// feed's input rows.

#include "Brenvale/lfm3/lfm3_audio_error.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessary::brenvale {

using LFM3Tensors = std::map<std::string, model_runtime::MultiArray, std::less<>>;

// The inputs handed to predictions: a fixed set of names, each pointing at one array.
class LFM3AudioInputs {
public:
    explicit LFM3AudioInputs(const LFM3Tensors& values);

    [[nodiscard]] const std::set<std::string, std::less<>>& featureNames() const { return m_names; }
    [[nodiscard]] const model_runtime::MultiArray* featureValue(std::string_view name) const {
        return m_provider.find(name);
    }
    // Points `name` at `array`; nothing happens when it already points at that very array. Names outside the
    // construction set are never reported by `featureNames`.
    void set(const model_runtime::MultiArray& array, const std::string& name);
    [[nodiscard]] const model_runtime::FeatureProvider& provider() const { return m_provider; }

private:
    model_runtime::FeatureProvider m_provider;
    std::set<std::string, std::less<>> m_names;
};

// The same array object: the same memory, shape and element type.
[[nodiscard]] bool sameArray(const model_runtime::MultiArray& a, const model_runtime::MultiArray& b);

// A zeroed tensor for every input of the function: 32-bit integer where it is declared so, half precision for
// every other element type. A dimension of any size is taken as 1.
[[nodiscard]] LFM3Tensors zeroInputs(const model_runtime::FunctionDescription& description);
// The same for the outputs; an output with no shape, or a dimension of any size, is `invalidModel` "output <name>
// has no static shape".
[[nodiscard]] LFM3Result<LFM3Tensors> zeroOutputs(const model_runtime::FunctionDescription& description);
[[nodiscard]] model_runtime::MultiArray zeros(const std::vector<std::int64_t>& shape);
[[nodiscard]] model_runtime::MultiArray zerosInt32(const std::vector<std::int64_t>& shape);
// Converts the values into the half-precision tensor in order; a count other than the tensor's is
// `processingFailed` "encoder input size <values> != <tensor count>".
[[nodiscard]] LFM3Result<void> copyHalf(std::span<const float> values, const model_runtime::MultiArray& tensor);

// The token embeddings: `vocab` rows of `hidden` half-precision values, mapped read-only from the pack's file.
struct LFM3AudioEmbeddingTable {
    std::int64_t vocab = 0;
    std::int64_t hidden = 0;
    std::shared_ptr<const std::span<const std::uint16_t>> data;  // the mapping; unmapped with its last holder

    // Maps the file: `modelNotFound` with its file name when absent; `invalidModel` "<file> is <n> bytes, expected
    // <m>" when its size differs; a failure to open or map is `fileFailed`.
    [[nodiscard]] static LFM3Result<std::shared_ptr<const std::span<const std::uint16_t>>> loadData(
        const std::filesystem::path& path, std::int64_t expectedBytes);
    [[nodiscard]] const std::uint16_t* row(std::int64_t id) const { return data->data() + id * hidden; }
};

// The input of one backbone run.
struct LFM3AudioFeed {
    struct TokenIds {
        std::vector<std::int32_t> ids;
    };
    struct EmbeddingRows {
        std::vector<std::uint16_t> values;  // half precision, whole rows
    };
    struct TokenIdsWithAudio {
        std::vector<std::int32_t> ids;
        std::shared_ptr<const std::vector<std::uint16_t>> audio;  // half-precision rows
        std::int32_t placeholder = 0;
    };
    std::variant<TokenIds, EmbeddingRows, TokenIdsWithAudio> value;

    [[nodiscard]] static LFM3AudioFeed tokenIds(std::vector<std::int32_t> ids) { return {TokenIds{std::move(ids)}}; }
    [[nodiscard]] static LFM3AudioFeed embeddingRows(std::vector<std::uint16_t> values) {
        return {EmbeddingRows{std::move(values)}};
    }
    [[nodiscard]] static LFM3AudioFeed tokenIdsWithAudio(std::vector<std::int32_t> ids,
                                                         std::shared_ptr<const std::vector<std::uint16_t>> audio,
                                                         std::int32_t placeholder) {
        return {TokenIdsWithAudio{std::move(ids), std::move(audio), placeholder}};
    }
    // Rows the feed contributes.
    [[nodiscard]] std::int64_t rowCount(std::int64_t hidden) const;
};

// Writes `count` rows of the feed, from row `offset`, into consecutive rows of `destination` (half precision).
// `audioCursor` counts the audio rows used so far by all calls for one feed. Fails with `processingFailed`
// "token id <id> out of range", "row overflow" or "more placeholders than audio rows"; rows before a failure
// stay written. A destination too small for the rows is `invalidModel` (nothing is written outside it).
[[nodiscard]] LFM3Result<void> writeRows(const LFM3AudioFeed& feed, std::int64_t offset, std::int64_t count,
                                         const LFM3AudioEmbeddingTable& table, std::uint16_t* destination,
                                         std::int64_t destinationRows, std::int64_t& audioCursor);

}  // namespace tessary::brenvale
