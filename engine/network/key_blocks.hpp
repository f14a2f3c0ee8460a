#pragma once

#include "engine/network/layer_call.hpp"

namespace tessary::engine {

// Kv head kv's keys of the call's slots [blocked_first, blocked_end) copied into the chunk's blocks of sixteen slots
// (each byte XOR 0x80, as KvView::keys_t keeps them), with their key scales; the first slot starts a block.
void block_visible_keys(const LayerCall& call, int kv);
// The value scales of the same slots beside them.
void block_visible_value_scales(const LayerCall& call, int kv);

}  // namespace tessary::engine
