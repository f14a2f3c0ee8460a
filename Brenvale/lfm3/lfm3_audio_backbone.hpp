#pragma once

// The staged text backbone: stage packages run one after another, each with several functions that differ in
// positions per call (q) and cache reach (span), all functions of a stage sharing the stage's one model state;
// and the next-token head, which gives a top-k per vocabulary chunk. One call at a time.

#include "Brenvale/lfm3/lfm3_audio_tensors.hpp"
#include "Brenvale/lfm3/lfm3_pack_config.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tessary::brenvale {

// Functions of these sizes are compiled on first use.
inline const std::set<std::int64_t> deferredPrefillSizes = {13, 16};

// One stage function as the loader hands it over: loaded, or a loader run on first use.
struct LFM3AudioStageModel {
    using Loader = std::function<LFM3Result<model_runtime::Model>()>;
    std::variant<model_runtime::Model, Loader> value;
};

struct LFM3AudioRope {
    std::int64_t headDim = 0;
    std::vector<float> invFreq;
    // headDim / 2 inverse frequencies 1 / theta^(2i / headDim), zero from `pairs` on; single precision.
    LFM3AudioRope(double theta, std::int64_t pairs, std::int64_t headDim);
};

struct LFM3AudioChunk {
    std::int64_t slotStart = 0;
    std::int64_t q = 0;
    std::int64_t nPad = 0;
    friend bool operator==(const LFM3AudioChunk&, const LFM3AudioChunk&) = default;
};

class LFM3AudioCoreMLBackbone {
public:
    struct Stage {
        model_runtime::Model model;
        std::unique_ptr<LFM3AudioInputs> inputs;
        model_runtime::PredictionOptions options;
        LFM3Tensors outputs;
    };
    struct Function {
        std::int64_t q = 0;
        std::int64_t span = 0;
        std::vector<Stage> stages;
        LFM3Tensors shared;
        std::optional<std::vector<LFM3AudioStageModel>> pending;
    };

    // Builds the functions of the configuration's call table (stage key "<stage>:<function>"), the rotary
    // tables, the head's tensors and fresh states. Fails with `invalidModel` ("pack config has no RoPE tables",
    // "pack has no decode function", "missing tensor h", or a function whose tensors do not fit q, the hidden
    // size or its span) or `modelNotFound` "backbone stage <i> function <name>".
    [[nodiscard]] static LFM3Result<std::unique_ptr<LFM3AudioCoreMLBackbone>> create(
        const LFM3AudioPackConfig& config, LFM3AudioEmbeddingTable embedding,
        const std::map<std::string, LFM3AudioStageModel>& stages, const model_runtime::Model& head);

    // Builds the deferred functions of size q.
    [[nodiscard]] LFM3Result<void> prepare(std::int64_t q);
    // Fresh, empty caches, one per stage, from the smallest-span decode function.
    [[nodiscard]] LFM3Result<std::vector<model_runtime::ModelState>> makeStates();
    // Starts a new sequence: fresh states, slot 0, no padding.
    [[nodiscard]] LFM3Result<void> reset();

    // Runs the feed; with a suppression set the next token id (and no row), without it -1 and the last
    // position's hidden row.
    struct Output {
        std::int32_t token = -1;
        std::vector<std::uint16_t> row;
    };
    [[nodiscard]] LFM3Result<Output> run(const LFM3AudioFeed& feed, const std::set<std::int32_t>* suppressing);
    [[nodiscard]] static std::vector<LFM3AudioChunk> planChunks(std::int64_t count, std::vector<std::int64_t> buckets,
                                                                bool padFirst, std::int64_t slot);
    // The function running q positions at the current slot, built when still pending; `contextFull` when none
    // reaches far enough.
    [[nodiscard]] LFM3Result<Function*> function(std::int64_t q);
    [[nodiscard]] LFM3Result<model_runtime::MultiArray> runChunk(const LFM3AudioChunk& chunk, const LFM3AudioFeed& feed,
                                                                 std::int64_t offset, std::int64_t& audioCursor);
    // Greedy choice over the head's top-k chunks, skipping suppressed ids; earlier entries win ties.
    [[nodiscard]] LFM3Result<std::int32_t> nextToken(std::span<const std::uint16_t> row,
                                                     const std::set<std::int32_t>& suppressing);

    [[nodiscard]] std::int64_t slot() const { return m_slot; }
    [[nodiscard]] std::int64_t nPad() const { return m_nPad; }
    [[nodiscard]] const std::vector<std::int64_t>& buckets() const { return m_buckets; }
    [[nodiscard]] const std::map<std::int64_t, std::vector<std::unique_ptr<Function>>>& functions() const {
        return m_functions;
    }
    [[nodiscard]] const LFM3AudioRope& ropeFull() const { return m_ropeFull; }
    [[nodiscard]] const LFM3AudioRope& ropeSliding() const { return m_ropeSliding; }
    [[nodiscard]] const LFM3Tensors& headInputs() const { return m_headTensors; }

private:
    LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding, LFM3AudioRope full,
                            LFM3AudioRope sliding);
    [[nodiscard]] LFM3Result<void> buildStages(Function& function);

    LFM3AudioPackConfig m_config;
    LFM3AudioEmbeddingTable m_embedding;
    LFM3AudioRope m_ropeFull;
    LFM3AudioRope m_ropeSliding;
    std::map<std::int64_t, std::vector<std::unique_ptr<Function>>> m_functions;
    std::vector<std::int64_t> m_buckets;
    std::optional<model_runtime::Model> m_head;
    LFM3Tensors m_headTensors;
    std::unique_ptr<LFM3AudioInputs> m_headInputs;
    model_runtime::PredictionOptions m_headOptions;
    LFM3Tensors m_headOutputs;
    std::vector<model_runtime::ModelState> m_states;
    std::int64_t m_slot = 0;
    std::int64_t m_nPad = 0;
};

}  // namespace tessary::brenvale
