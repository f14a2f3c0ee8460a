#pragma once

#include <cstdint>

#include "engine/kernels/kronecker_ffn.hpp"
#include "engine/network/layer_call.hpp"

namespace tessary::engine {

// The shape of the text model's feed-forward blocks.
[[nodiscard]] KroneckerFfnShape text_ffn_shape(const TextModel& model);

// The closing half of a layer over its t tokens (the post-attention norms, the feed-forward block and the streams'
// update): one token shares its block over the pool, several run a token each and then the next layer's opening
// steps of that token. True when those ran.
bool layer_tail(TextModel& model, LayerCall& call, int32_t t);
// The closing half of tokens [first, end) only, on the calling thread (the next layer's opening steps too, when
// call.next_input is set).
void layer_tail_rows(LayerCall& call, int64_t first, int64_t end);
// Whether layer_tail shares one token's closing half over the pool (from the calling thread, outside any job).
[[nodiscard]] bool layer_tail_shares_one_token(const TextModel& model);
// Asks, on a participant of the model's pool, for the weights of its own slices of a shared one-token closing half
// of layer `w` (the feed-forward block's and the stream update's): a hint, before that closing half runs.
void layer_tail_prefetch(const TextModel& model, const TextLayerWeights& w) noexcept;

}  // namespace tessary::engine
