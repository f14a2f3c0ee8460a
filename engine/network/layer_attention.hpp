#pragma once

#include <cstdint>

#include "engine/network/layer_call.hpp"

namespace tessary::engine {

// A layer's attention over the cache, as jobs of the pool over a LayerCall (the context): the general path a
// (token, head) per item, its pair mode for one token with 64-wide heads (two query heads an item), the split-key
// path of one token or of several (a token per item, each gated and quantised once its heads are done), and the
// sigmoid gate of tokens [first, end).
void cache_attention_job(void* context, int64_t first, int64_t end);
void pair_attention_job(void* context, int64_t first, int64_t end);
void attention_one_token(const LayerCall& call, int64_t token);
void attention_tokens_job(void* context, int64_t first, int64_t end);
void gate_job(void* context, int64_t first, int64_t end);

}  // namespace tessary::engine
