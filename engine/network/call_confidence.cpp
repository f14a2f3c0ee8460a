/*
 * Runs the tokens through the model with a probe attached, projects what the probe gathered and
 * turns the first projected value into a score; -1 lies outside the score's range, so a caller can
 * tell failure from low confidence.
 */
#include "engine/network/call_confidence.hpp"

#include <cmath>
#include <memory>

#include "engine/network/probes.hpp"
#include "engine/network/sequence.hpp"

namespace tessary::engine {

float call_confidence_score(TextModel& model, const std::vector<int32_t>& tokens, int32_t size_hint) {
    const ProbeWeightSet& weights = model.single_score_set;
    if (!weights.present() || tokens.empty()) {
        return -1.0f;
    }
    const std::unique_ptr<LayerProbe> probe = layer_probe_create(model, weights, &tokens);
    if (!model_forward_isolated(model, tokens, *probe, size_hint)) {
        return -1.0f;  // no score is better than one from a broken run
    }
    const std::vector<float> values = embedding_project(model, *probe, weights);
    if (values.empty()) {
        return -1.0f;
    }
    // Logistic function: 0 gives 0.5, 2 about 0.88.
    return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(values[0]))));
}

}  // namespace tessary::engine
