#pragma once

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

struct QkNormRopeStoreArgs;

// The encoder's layer stack over the `frames` rows of `model.front_output` (the encoder front's result), into
// `model.encoder_output` (frames × d). Each layer: pre-mix of the residual streams, a half feed-forward step, gated
// self-attention over all frames with a gated residual, a convolution branch (gated linear unit, depthwise time
// convolution, norm, SiLU, down projection), a second half feed-forward step, and the update of the streams; at
// the end the streams' mean, normalised. Uses the model's encoder key/value store and rotary rows 0 … frames − 1.
void encoder_layers(SpeechModel& model, int frames);

// The matrix products of an encoder layer, as encoder_layers runs them.
enum class EncoderProduct {
    projections,    // the normalised rows into queries, keys, values and the attention gate, in one product
    attention_out,  // the gated attention rows into the projected rows
    conv_in,        // the normalised rows into the convolution's up and gate halves
    conv_out,       // the convolution's rows back to the model width
};

// One of layer w's products over `frames` rows between the model's buffers. From the activation rows the layer's
// row jobs quantised into `model.batch_act` when `quantised` (several frames), else from the float rows. With
// `store` (quantised projections, heads of one width, a multiple of 16), each head's columns are normalised,
// rotated and stored as the product makes them (qk_norm_rope_store_unit).
void encoder_layer_product(SpeechModel& model, const EncoderLayerWeights& w, EncoderProduct product, int frames,
                           bool quantised, QkNormRopeStoreArgs* store = nullptr);

}  // namespace tessary::engine
