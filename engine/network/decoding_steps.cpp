/*
 * Helpers around a decoding step: saving and restoring running state, making room in a full
 * context, running one token, and turning hidden states or probe outputs into logits and
 * probabilities. They work on the shared TextModel, so order matters: full_vocab_logits reads the
 * last_hidden already in the model, and context_make_room rewrites the token list and cached count
 * that later positions build on. The probe and logits functions report missing weights or state as
 * an empty vector, while the steps that sync tokens return an error.
 */
#include "engine/network/decoding_steps.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/kernels/group_products.hpp"
#include "engine/kernels/half.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/sequence.hpp"
#include "engine/speech/binding_parts.hpp"

namespace tessary::engine {

ContextSnapshot model_snapshot_prefix(const TextModel& model) {
    return {model.conv_state, model.conv_fill, model.rope.last_cos, model.rope.last_sin, model.rope.last_position};
}

// Puts back only the convolution and rope state; conversation_tokens and cached_token_count stay
// as they are, so a caller that rewinds must set those itself.
void model_restore_snapshot(TextModel& model, const ContextSnapshot& snapshot) {
    model.conv_state = snapshot.conv_state;
    model.conv_fill = snapshot.conv_fill;
    model.rope.last_cos = snapshot.rope_cos;
    model.rope.last_sin = snapshot.rope_sin;
    model.rope.last_position = snapshot.rope_position;
}

// Softmax of one entry as 1 / sum of exp(logit - own), which needs no separate maximum: two equal
// logits give 1 / 2. An empty list or an id out of range counts as certain, 1.0.
double token_probability(const std::vector<float>& logits, int32_t id) {
    if (logits.empty() || id < 0 || static_cast<size_t>(id) >= logits.size()) return 1.0;
    const double own = logits[static_cast<size_t>(id)];
    double sum = 0;
    for (const float logit : logits) {
        // Entries at or below -1e30 count as excluded; when that leaves none, the sum stays 0 and
        // the result is 0.
        if (logit > -1e30f) sum += std::exp(static_cast<double>(logit) - own);
    }
    return sum > 0 ? 1.0 / sum : 0.0;
}

// Drops the oldest conversation tokens after the tool block. With context_size 100, needed 10, a
// prefix of 15, a tool block of 5 and 85 conversation tokens, base is 20, after_block 80 and room
// 70: the newest 70 stay, and the cached count becomes 90.
std::expected<void, TextRunError> context_make_room(TextModel& model, int32_t needed) {
    if (int64_t{model.cached_token_count} + needed <= model.context_size) return {};
    const int32_t base = model.prefix_token_count + model.tool_block_token_count;
    const auto conversation = static_cast<int32_t>(model.conversation_tokens.size());
    const int32_t after_block = std::max(0, conversation - model.tool_block_token_count);
    const auto room = std::max<int64_t>(0, int64_t{model.context_size} - needed - base);
    const auto keep = static_cast<int32_t>(std::min<int64_t>(after_block, room));
    // A copy, because the resize below cuts these tokens off the vector they come from.
    std::vector<int32_t> kept(model.conversation_tokens.end() - keep, model.conversation_tokens.end());
    if (keep > 0) {
        // The kept tokens move to new positions, so they must be run again: their cached keys carry the old ones.
        auto ran = model_sync_tokens(model, kept, base, nullptr, 0);
        if (!ran) return std::unexpected(ran.error());
    }
    model.conversation_tokens.resize(static_cast<size_t>(std::min(conversation, model.tool_block_token_count)));
    model.conversation_tokens.insert(model.conversation_tokens.end(), kept.begin(), kept.end());
    model.cached_token_count = base + keep;
    return {};
}

std::expected<std::vector<float>, TextRunError> decode_step(TextModel& model, int32_t token, int32_t position,
                                                            const int32_t* ids, int32_t count) {
    // The sync keeps the history before the position, rewinds the probes exactly as a single step must, and
    // re-runs a kept position whose cache row a ring has since reused.
    return model_sync_tokens(model, {token}, position, ids, count);
}

// Softmax shifted by the top score, so the largest exponential is 1 and cannot overflow: {2, 0}
// becomes about {0.88, 0.12}.
std::vector<float> class_probabilities(std::vector<float> scores) {
    if (scores.empty()) return scores;
    const float top = *std::max_element(scores.begin(), scores.end());
    double sum = 0;
    for (float& s : scores) {
        s = static_cast<float>(std::exp(static_cast<double>(s) - static_cast<double>(top)));
        sum += s;
    }
    if (sum > 0) {
        for (float& s : scores) {
            s = static_cast<float>(static_cast<double>(s) / sum);
        }
    }
    return scores;
}

std::vector<float> probe_class_probabilities(TextModel& model, const std::vector<int32_t>& tokens, int32_t size_hint) {
    const ProbeWeightSet& gate = model.triple_score_set;
    if (!gate.present() || tokens.empty()) return {};
    const std::unique_ptr<LayerProbe> probe = layer_probe_create(model, gate, &tokens);
    if (!model_forward_isolated(model, tokens, *probe, size_hint)) return {};
    return class_probabilities(embedding_project(model, *probe, gate));
}

std::vector<float> full_vocab_logits(TextModel& model) {
    const auto d = static_cast<int32_t>(model.config.d_model);
    if (model.token_embedding == nullptr || d <= 0 || model.last_hidden.size() != static_cast<size_t>(d)) return {};
    // The output head is the tied token embedding, limited to the output vocabulary when the model has one.
    QuantisedMatrix head = quantised_matrix_view(*model.token_embedding, model.tables.group_size);
    // Changes only this local view, so the product covers the leading rows and returns one logit
    // for each.
    head.rows = model.config.output_vocab_size != 0 ? static_cast<int32_t>(model.config.output_vocab_size)
                                                    : static_cast<int32_t>(model.config.vocab_size);
    // Fills model.act, which qmatvec reads below; nothing may overwrite it between the two calls.
    quantize_vector_hadamard(model.act, model.last_hidden.data(), d, model.token_embedding->bits,
                             model.tables.group_size);
    std::vector<float> logits(static_cast<size_t>(head.rows), 0.0f);
    qmatvec(*model.pool, model.tables, head, model.act, logits.data());
    return logits;
}

std::vector<float> probe_thresholds(const TextModel& model) {
    const ProbeWeightSet& gate = model.triple_score_set;
    if (!gate.present() || gate.extra_vector == nullptr) return {};
    // Three half floats are read, so the tensor must hold at least that many.
    std::vector<float> thresholds(3);
    halves_to_floats(half_data(gate.extra_vector), thresholds.data(), thresholds.size());
    return thresholds;
}

}  // namespace tessary::engine
