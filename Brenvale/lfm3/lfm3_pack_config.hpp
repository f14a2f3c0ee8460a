#pragma once

// The pack configuration "assets/config.json": the text backbone's dimensions, rotary tables, embedding shape,
// stage packages with their functions, prefill sizes, the head's top-k layout and the head's package.

#include "Brenvale/lfm3/lfm3_audio_error.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct LFM3AudioPackConfig {
    struct Rope {
        double theta = 0;
        std::int64_t pairs = 0;
        friend bool operator==(const Rope&, const Rope&) = default;
    };
    struct Embedding {
        std::string file;
        std::vector<std::int64_t> shape;
        friend bool operator==(const Embedding&, const Embedding&) = default;
    };
    struct Function {
        std::string name;
        std::int64_t q = 0;
        std::optional<std::int64_t> span;
        std::string role;
        std::optional<std::vector<std::string>> calls;
        friend bool operator==(const Function&, const Function&) = default;
    };
    struct Stage {
        std::string package;
        std::vector<Function> functions;
        friend bool operator==(const Stage&, const Stage&) = default;
    };
    struct Prefill {
        std::vector<std::int64_t> buckets;
        bool padFirst = false;
        friend bool operator==(const Prefill&, const Prefill&) = default;
    };
    struct TopK {
        std::int64_t k = 0;
        std::int64_t chunks = 0;
        std::int64_t chunkSize = 0;
        friend bool operator==(const TopK&, const TopK&) = default;
    };
    struct Head {
        std::string package;
        friend bool operator==(const Head&, const Head&) = default;
    };
    // One callable chain of the backbone: positions per call, the positions it may reach and one stage function
    // name per stage.
    struct BackboneFunction {
        std::int64_t q = 0;
        std::int64_t span = 0;
        std::vector<std::string> calls;
        friend bool operator==(const BackboneFunction&, const BackboneFunction&) = default;
    };

    std::int64_t hiddenSize = 0;
    std::int64_t vocabSize = 0;
    std::int64_t headDim = 0;
    std::int64_t cacheLen = 0;
    std::int64_t fifoLen = 0;
    std::int64_t slidingWindow = 0;
    std::map<std::string, Rope> rope;
    Embedding embedding;
    std::vector<Stage> stages;
    Prefill prefill;
    std::optional<TopK> topk;
    Head head;
    friend bool operator==(const LFM3AudioPackConfig&, const LFM3AudioPackConfig&) = default;

    // Reads and checks the file: `modelNotFound` with its file name when absent; a read failure (`fileFailed`)
    // or JSON that does not fit the keys exactly (`decodingFailed`) unchanged; a hidden size other than 2048,
    // a missing "full" or "sliding" rotary table or no stages `invalidModel` "unexpected backbone pack config".
    [[nodiscard]] static LFM3Result<LFM3AudioPackConfig> load(const std::filesystem::path& path);
    // The configuration from JSON with exactly the file's keys (no checks beyond the keys and their types).
    [[nodiscard]] static LFM3Result<LFM3AudioPackConfig> decode(const platform::JsonValue& json);
    // The configuration as the file writes it (absent `topk`, `span` and `calls` left out).
    [[nodiscard]] platform::JsonValue encode() const;

    // The last stage's decode and prefill functions in file order, one per distinct call list.
    [[nodiscard]] std::vector<BackboneFunction> backboneFunctions() const;
};

}  // namespace tessary::brenvale
