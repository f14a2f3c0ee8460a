#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The streaming transcription's state; its word lists come with the streaming exports.
struct StreamState {
    std::vector<float> samples;
    double base_time = 0.0;
    int32_t language = -1;
};

// The engine's process-wide state behind the C interface; the exports share it without locks and are called from
// one thread at a time.
struct EngineState {
    std::unique_ptr<SpeechModel> speech;
    bool text_loaded = false;  // the text model binds with the text network; no text image is accepted yet
    std::string last_error;
    StreamState stream;
};

// The one engine state of the process.
[[nodiscard]] EngineState& engine_state();

// Empties the buffered samples (keeping their storage), sets the base time to 0 and the stream language to none.
void stream_state_reset(StreamState& stream);

}  // namespace tessary::engine
