#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/chat/text_chat.hpp"
#include "engine/chat/tool_embeddings.hpp"
#include "engine/network/text_model.hpp"
#include "engine/speech/decoding.hpp"
#include "engine/speech/speech_model.hpp"
#include "engine/speech/transcription.hpp"

namespace tessary::engine {

// The streaming transcription's state: the words joined so far, the buffered samples from the base time on.
struct StreamState {
    WordStitch stitch;
    std::vector<float> samples;
    double base_time = 0.0;
    int32_t language = -1;
};

// The engine's process-wide state behind the C interface; the exports share it without locks and are called from
// one thread at a time.
struct EngineState {
    std::unique_ptr<SpeechModel> speech;
    std::unique_ptr<TextModel> text;
    TextChat chat;                  // the text model's conversation set-up; goes with the model
    ToolEmbeddingStore tool_store;  // the last tool set's embeddings, kept for the process
    // The transcription settings of spoken turns.
    std::string audio_language;
    std::string audio_phrases;
    bool audio_word_timestamps = false;
    std::string last_error;
    StreamState stream;
    PhraseTrie trie;
    uint64_t speech_loads = 0;  // raised by every speech load: the trie's key, never reused for another model
};

// The one engine state of the process.
[[nodiscard]] EngineState& engine_state();

// Empties the buffered samples (keeping their storage) and the word lists, sets the committed end and the base
// time to 0 and the stream language to none.
void stream_state_reset(StreamState& stream);

// Drops the buffered samples before time t (seconds), moving the base time on, and the committed words that end
// by the new base time, keeping the first that ends after it and all that follow.
void stream_trim(StreamState& stream, double t);

}  // namespace tessary::engine
