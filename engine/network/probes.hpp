#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/network/text_model.hpp"

namespace tessary::engine {

// Pools the hidden states the forward pass shows it (the embeddings first, then each listed layer's output) per
// layer slot with learned queries: an online softmax over the pooled positions, one accumulator row per query.
class LayerProbe {
public:
    LayerProbe(int32_t queries, int32_t width, int32_t per_slot, std::vector<int32_t> slots,
               const std::vector<int32_t>* mask);
    virtual ~LayerProbe();
    LayerProbe(const LayerProbe&) = delete;
    LayerProbe& operator=(const LayerProbe&) = delete;

    // count rows of `width` floats for positions start .. start + count − 1; repeated calls with the same start
    // advance through the slot list, a new start begins at its first entry. Positions whose token id is 0 are not
    // pooled. Returns the last weight (callers ignore it).
    virtual float observe(const float* rows, int32_t start, int32_t count);

    [[nodiscard]] ProbeState state() const;
    // Puts saved accumulators back and starts the slot walk over.
    void restore(const ProbeState& saved);

    int32_t query_count = 0;
    int32_t width = 0;
    int32_t per_slot = 0;
    std::vector<int32_t> slots;  // per entry of the layer list, that layer + 1
    const std::vector<int32_t>* mask = nullptr;
    std::vector<float> queries;  // query_count × width
    std::vector<float> accumulators;
    std::vector<float> maxima;
    std::vector<float> sums;
    int32_t calls = 0;
    int32_t last_start = -1;
};

// A probe from a weight set over the model's layer list, pooling the positions of `mask` whose ids are not 0.
[[nodiscard]] std::unique_ptr<LayerProbe> layer_probe_create(const TextModel& model, const ProbeWeightSet& set,
                                                             const std::vector<int32_t>* mask);

// The pooling head: each valid query row's mean, RMS-normalised with its gain, attended by every pooling query;
// O × d values.
[[nodiscard]] std::vector<float> probe_attention_pool(const TextModel& model, const std::vector<float>& means,
                                                      const std::vector<int32_t>& slots, const ProbeWeightSet& set);
// The readout: W·x + bias with W the set's f16 readout (its expansion when quantised) and the bias only when it
// is an f16 vector of the readout's row count.
[[nodiscard]] std::vector<float> f16_matvec_bias(const TextModel& model, const float* input, const ProbeWeightSet& set);
// Means of the probe's accumulators, the pooling head and the readout.
[[nodiscard]] std::vector<float> embedding_project(const TextModel& model, const LayerProbe& probe,
                                                   const ProbeWeightSet& set);
// Accumulator means, one row per query (zeros for a query that pooled nothing).
[[nodiscard]] std::vector<float> probe_means(const LayerProbe& probe);

}  // namespace tessary::engine
