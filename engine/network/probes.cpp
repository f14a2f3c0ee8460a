/*
 * Turns the hidden states of a forward pass into pooled vectors in two stages. While the pass
 * runs, a probe keeps for each query a running softmax-weighted sum of the rows it is shown.
 * Afterwards those sums become means, which are normalised, attended by the pooling queries and,
 * for an embedding, multiplied by the readout. The probe tells which slot a call belongs to only
 * from how often the same start has come, so the pass must show its rows in the order of the slot
 * list for one start before it moves to the next.
 */
#include "engine/network/probes.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/half.hpp"

namespace tessary::engine {
namespace {

// An expansion, when present, wins over the tensor's own data, and the count comes from the same
// source as the values. The tensor's size is in bytes, so 4096 bytes give 2048 floats.
std::vector<float> f16_rows(const std::vector<uint16_t>& expanded, TensorRef tensor) {
    const uint16_t* source = expanded.empty() ? f16_weights(tensor) : expanded.data();
    const size_t count = expanded.empty() ? tensor->size / 2 : expanded.size();
    std::vector<float> out(count);
    halves_to_floats(source, out.data(), count);
    return out;
}

}  // namespace

LayerProbe::LayerProbe(int32_t queries_, int32_t width_, int32_t per_slot_, std::vector<int32_t> slots_,
                       const std::vector<int32_t>* mask_)
    : query_count(queries_),
      width(width_),
      per_slot(per_slot_),
      slots(std::move(slots_)),
      mask(mask_),
      queries(size_t(queries_) * width_, 0.0f),
      accumulators(size_t(queries_) * width_, 0.0f),
      maxima(queries_, -1e30f),
      sums(queries_, 0.0f) {}

LayerProbe::~LayerProbe() = default;

// For query k, accumulators holds the sum of exp(v - maxima[k]) * row and sums holds the sum of
// the same weights, both relative to the largest score so far. Their quotient is the softmax mean
// over all the rows seen, so no row has to be kept and the chunking changes nothing but rounding.
float LayerProbe::observe(const float* rows, int32_t start, int32_t count) {
    int32_t idx = 0;
    if (start == last_start) {
        idx = calls;
    } else {
        last_start = start;
    }
    calls = idx + 1;
    // A call past the end of the slot list has been counted by now but pools nothing.
    if (idx >= static_cast<int32_t>(slots.size()) || count < 1 || per_slot < 1) return 0.0f;
    // With per_slot 4 and slots {1, 3}, the second call at one start feeds queries 12 to 15.
    const int32_t first = slots[idx] * per_slot;
    const float inverse_root = 1.0f / std::sqrt(static_cast<float>(width));
    float e = 0.0f;
    for (int32_t j = 0; j < count; ++j) {
        const size_t position = size_t(start) + j;
        // The mask is indexed by absolute position, not by row of this chunk. A position beyond
        // its end is skipped, and a null mask pools nothing.
        if (mask == nullptr || position >= mask->size() || (*mask)[position] == 0) continue;
        const float* row = rows + size_t(j) * width;
        for (int32_t k = first; k < first + per_slot && k < query_count; ++k) {
            const float* q = queries.data() + size_t(k) * width;
            float dot = 0.0f;
            for (int32_t i = 0; i < width; ++i) dot = std::fma(q[i], row[i], dot);
            const float v = dot * inverse_root;
            float* acc = accumulators.data() + size_t(k) * width;
            // A new largest score rebases the old sums. After a score of 1, a score of 3 scales
            // them by exp(-2), about 0.135, and its own row then enters with weight 1, so the sum
            // becomes 1.135. Exponents thus stay at or below 0 and cannot overflow. The initial
            // -1e30 marks a query without rows, whose factor is 0.
            if (maxima[k] < v) {
                const float f = maxima[k] > -1e30f ? std::exp(maxima[k] - v) : 0.0f;
                for (int32_t i = 0; i < width; ++i) acc[i] *= f;
                sums[k] *= f;
                maxima[k] = v;
            }
            e = std::exp(v - maxima[k]);
            sums[k] += e;
            for (int32_t i = 0; i < width; ++i) acc[i] = std::fma(e, row[i], acc[i]);
        }
    }
    return e;
}

ProbeState LayerProbe::state() const { return {accumulators, maxima, sums}; }

// The vectors are replaced whole, so the state must come from a probe with the same query count
// and width. The start of -1 matches no real position, so the next observe begins at the first
// slot.
void LayerProbe::restore(const ProbeState& saved) {
    accumulators = saved.accumulators;
    maxima = saved.maxima;
    sums = saved.sums;
    calls = 0;
    last_start = -1;
}

// The probe keeps the mask's pointer, not a copy: the vector must outlive the probe, and tokens
// appended to it later are seen.
std::unique_ptr<LayerProbe> layer_probe_create(const TextModel& model, const ProbeWeightSet& set,
                                               const std::vector<int32_t>* mask) {
    const int32_t slots_per_layer = static_cast<int32_t>(set.layer_weights->dims[0]);
    const int32_t per_slot = static_cast<int32_t>(set.layer_weights->dims[1]);
    std::vector<int32_t> slots;
    for (const int32_t layer : model.layer_list) slots.push_back(layer + 1);
    const int32_t d = static_cast<int32_t>(model.config.d_model);
    auto probe = std::make_unique<LayerProbe>(slots_per_layer * per_slot, d, per_slot, std::move(slots), mask);
    // Replaces the constructor's zeros. observe reads query_count rows of width from here, so the
    // set must hold that many values.
    probe->queries = f16_rows(set.layer_vectors_f16, set.layer_vectors);
    return probe;
}

std::vector<float> probe_means(const LayerProbe& probe) {
    std::vector<float> means(size_t(probe.query_count) * probe.width, 0.0f);
    for (int32_t k = 0; k < probe.query_count; ++k) {
        // Written as a negation so that a NaN sum is skipped too.
        if (!(probe.sums[k] > 0.0f)) continue;
        for (int32_t i = 0; i < probe.width; ++i)
            means[size_t(k) * probe.width + i] = probe.accumulators[size_t(k) * probe.width + i] / probe.sums[k];
    }
    return means;
}

std::vector<float> probe_attention_pool(const TextModel& model, const std::vector<float>& means,
                                        const std::vector<int32_t>& slots, const ProbeWeightSet& set) {
    const int32_t d = static_cast<int32_t>(model.config.d_model);
    const int32_t A = static_cast<int32_t>(set.layer_weights->dims[0]);
    const int32_t B = static_cast<int32_t>(set.layer_weights->dims[1]);
    const int32_t Q = A * B;
    const int32_t O = static_cast<int32_t>(set.projection->dims[0]);
    std::vector<float> gains(static_cast<size_t>(Q));
    halves_to_floats(f16_weights(set.layer_weights), gains.data(), gains.size());
    const std::vector<float> pool_queries = f16_rows(set.projection_f16, set.projection);
    std::vector<float> biases(size_t(O) * Q);
    halves_to_floats(f16_weights(set.mixing), biases.data(), biases.size());
    std::vector<char> valid(Q, 0);
    // Query m belongs to slot m / B. With B = 4 and slots {1, 3}, only queries 4 to 7 and 12 to 15
    // take part.
    for (int32_t m = 0; m < Q; ++m) valid[m] = std::find(slots.begin(), slots.end(), m / B) != slots.end();
    std::vector<float> keys(size_t(Q) * d, 0.0f);
    for (int32_t m = 0; m < Q; ++m) {
        if (!valid[m]) continue;
        const float* mean = means.data() + size_t(m) * d;
        float sum = 0.0f;
        for (int32_t i = 0; i < d; ++i) sum += mean[i] * mean[i];
        // The small constant keeps the root finite for a mean of zeros, whose key then stays zero
        // and scores by its bias alone.
        const float r = 1.0f / std::sqrt(sum / static_cast<float>(d) + 1e-6f);
        for (int32_t i = 0; i < d; ++i) keys[size_t(m) * d + i] = mean[i] * gains[m] * r;
    }
    const float inverse_root = 1.0f / std::sqrt(static_cast<float>(d));
    std::vector<float> out(size_t(O) * d, 0.0f);
    std::vector<float> p(Q, 0.0f);
    for (int32_t o = 0; o < O; ++o) {
        float top = -1e30f;
        for (int32_t m = 0; m < Q; ++m) {
            if (!valid[m]) continue;
            float dot = 0.0f;
            for (int32_t i = 0; i < d; ++i)
                dot = std::fma(pool_queries[size_t(o) * d + i], keys[size_t(m) * d + i], dot);
            p[m] = dot * inverse_root + biases[size_t(o) * Q + m];
            // Subtracting the largest score makes the largest weight exp(0) = 1, so the
            // exponentials cannot overflow.
            top = std::max(top, p[m]);
        }
        float total = 0.0f;
        for (int32_t m = 0; m < Q; ++m) {
            p[m] = valid[m] ? std::exp(p[m] - top) : 0.0f;
            total += p[m];
        }
        // With no valid query the total is 0, and this output row stays zero.
        if (!(total > 0.0f)) continue;
        for (int32_t m = 0; m < Q; ++m) {
            if (p[m] == 0.0f) continue;
            const float weight = p[m] / total;
            for (int32_t i = 0; i < d; ++i)
                out[size_t(o) * d + i] = std::fma(weight, keys[size_t(m) * d + i], out[size_t(o) * d + i]);
        }
    }
    return out;
}

std::vector<float> f16_matvec_bias(const TextModel&, const float* input, const ProbeWeightSet& set) {
    const size_t r = set.readout->dims[0];
    const size_t n = set.readout->dims[1];
    const uint16_t* w = set.readout_f16.empty() ? f16_weights(set.readout) : set.readout_f16.data();
    const TensorRef bias = set.readout_bias;
    const bool biased = bias != nullptr && bias->type == 1 && bias->dim_count == 1 && bias->dims[0] == r;
    std::vector<float> out(r, 0.0f);
    for (size_t j = 0; j < r; ++j) {
        const float b = biased ? half_to_float(f16_weights(bias)[j]) : 0.0f;
        // The bias starts in the first lane, so it is added once. For n = 20, two blocks of eight
        // go through the lanes and the last four values are added one by one; changing this order
        // would change the rounding.
        float lanes[8] = {b, 0, 0, 0, 0, 0, 0, 0};
        const uint16_t* row = w + j * n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            for (int l = 0; l < 8; ++l) lanes[l] = std::fma(input[i + l], half_to_float(row[i + l]), lanes[l]);
        }
        float total = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        for (; i < n; ++i) total = std::fma(input[i], half_to_float(row[i]), total);
        out[j] = n == 0 ? b : total;
    }
    return out;
}

// The readout reads as many values as it has columns, so these must not exceed the pooled O × d.
std::vector<float> embedding_project(const TextModel& model, const LayerProbe& probe, const ProbeWeightSet& set) {
    const std::vector<float> pooled = probe_attention_pool(model, probe_means(probe), probe.slots, set);
    return f16_matvec_bias(model, pooled.data(), set);
}

}  // namespace tessary::engine
