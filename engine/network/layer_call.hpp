#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernels/group_products.hpp"
#include "engine/network/text_model.hpp"

// The steps of one layer of the text network that files of their own hold (the attention jobs, the closing half,
// the keys' blocks), over the one record of a layer's call they all read. Only the network's files include it.

namespace tessary::engine {

// What the per-token jobs of one layer read.
struct LayerCall {
    TextModel* model = nullptr;
    const TextLayerWeights* layer = nullptr;
    int layer_index = 0;
    int32_t start = 0;
    int32_t total = 0;
    int d = 0, streams = 0, selected = 0, heads = 0, kv_heads = 0, dk = 0, dv = 0;
    float scale = 1.0f;
    bool windowed = false;
    int32_t ring = 0;
    int32_t lowest = 0;
    const std::vector<int32_t>* table = nullptr;
    const float* memory_key = nullptr;
    const float* memory_value = nullptr;
    float* probe = nullptr;
    bool conv_valid = false;          // the convolution state holds the rows before start
    const int* head_order = nullptr;  // the heads of the head job's items, when not in order
    KvView view;
    // The next layer, whose opening steps of each token the closing half's row job runs right after that token's
    // closing steps (a dispatch less a layer, the rows still in the cache); null for the last layer.
    const LayerCall* next_input = nullptr;
    // The slots whose keys the head job copies into the chunk's blocks of sixteen (none when empty).
    int32_t blocked_first = 0, blocked_end = 0;
    // Every token of the chunk past the pinned prefix and no local window: a token's visible slots are then the
    // first ones of the last token's, which end with the chunk's positions after its own.
    bool slot_prefixes = false;
    // Several tokens: the row jobs that write the rows a product reads (the attention norm's, the gated attention's)
    // quantise them into the model's rows as well, so the product follows without a dispatch of their own.
    bool quantise_rows = false;
    // When the out product runs beside the attention job: where that job marks each token's quantised row.
    RowsWritten* rows_written = nullptr;
};

// The row the attention block adds to: the layer input, with the gated memory added when the layer has a memory slot.
inline const float* attended_rows(const LayerCall& c) {
    TextForwardBuffers& b = c.model->work;
    return c.memory_key != nullptr ? b.attention_input.data() : b.layer_input.data();
}

// A layer's opening steps of tokens [first, end), a row job (see text_network.cpp).
void layer_input_job(void* context, int64_t first, int64_t end);

}  // namespace tessary::engine
