#pragma once

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The encoder's layer stack over the `frames` rows of `model.front_output` (the encoder front's result), into
// `model.encoder_output` (frames × d). Each layer: pre-mix of the residual streams, a half feed-forward step, gated
// self-attention over all frames with a gated residual, a convolution branch (gated linear unit, depthwise time
// convolution, norm, SiLU, down projection), a second half feed-forward step, and the update of the streams; at
// the end the streams' mean, normalised. Uses the model's encoder key/value store and rotary rows 0 … frames − 1.
void encoder_layers(SpeechModel& model, int frames);

}  // namespace tessary::engine
