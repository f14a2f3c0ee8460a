// The text model's exports: the conversation set-up, one chat turn (typed or spoken) and embeddings.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chat/completion.hpp"
#include "engine/engine_state.hpp"
#include "engine/json/json_document.hpp"
#include "engine/json/json_scan.hpp"
#include "engine/speech/encoder.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/features.hpp"
#include "engine/speech/transcript.hpp"
#include "engine/tarsel.h"

namespace tessary::engine {
namespace {

// Used by both init and embed_text, which store it in last_error and return -1.
constexpr const char* kNoTextModel =
    "no model loaded; pass a .vesk model to tarsel_load or build with embedded weights";
constexpr const char* kNotInitialised = "tarsel_init not called";
constexpr const char* kCompleteArguments = "tarsel_complete takes text or audio, not both and not neither";
constexpr const char* kMergeTooSmall = "output buffer is too small for the answer and the transcript";
constexpr const char* kEmbedArguments = "tarsel_embed takes text or audio, not both and not neither";
constexpr const char* kNoSpeechModel = "no speech model loaded; pass a Veduroz .vesk to tarsel_load";
// One spoken turn's transcript object, closing zero included, is written into a buffer of this
// size.
constexpr size_t kTranscriptBufferBytes = 65536;
constexpr int kEmbeddingAudioLimit = 480000;  // 30 s at 16 kHz

// The error answer: the message escaped, since it can hold caller text (a language code), so the answer stays JSON.
int write_error_json(EngineState& state, char* out, int64_t out_len, const std::string& message) {
    // message may be state.last_error itself, as when transcription fails in complete. Assigning a
    // string to itself keeps its text, whereas clearing last_error first would empty the message
    // before it is escaped into the answer.
    state.last_error = message;
    copy_answer("{\"type\":\"error\",\"error\":\"" + json_escape_string(message) + "\"}", out, out_len);
    return -1;
}

// One complete JSON value with only whitespace around it (its strings and escapes read in full as well).
bool is_one_json_value(std::string_view text) {
    // The scan runs first, and the document is read just for text that passed it. An invalid root
    // then refuses what the scan alone let through.
    return json_scan_is_one_value(text) && JsonDocument::read(text).root().kind() != JsonKind::invalid;
}

// Runs one turn for typed text and for the words heard in audio alike. It returns what
// build_chat_prompt yields, or -1 with the error object in out. A null text counts as an empty
// turn.
int complete_text(EngineState& state, const char* text, int token_limit, char* out, int64_t out_len) {
    state.last_error.clear();
    // Tested before anything else because the code below dereferences state.text, and the turn
    // needs the prefix that init prepares.
    if (!state.text || !state.chat.prefix_ready) return write_error_json(state, out, out_len, kNotInitialised);
    const std::string_view turn = text != nullptr ? text : "";
    if (state.chat.awaiting_tool_result) {
        const std::string minified = minify_json_text(turn);
        // The flag can be lowered here but not raised. While a tool result is awaited, a turn such
        // as {"ok": true} keeps it set, while "thanks" or an empty turn clears it. This has to
        // happen before build_chat_prompt receives the chat.
        state.chat.awaiting_tool_result = !minified.empty() && is_one_json_value(minified);
    }
    // With a max_context of 512, a limit of -5 becomes 0 and one of 9000 becomes 512.
    const int32_t budget = std::clamp(token_limit, 0, static_cast<int>(state.text->config.max_context));
    auto result = build_chat_prompt(*state.text, state.chat, turn, budget, out, out_len);
    if (!result) return write_error_json(state, out, out_len, text_run_message(result.error()));
    return *result;
}

// The answer object and the transcript object as one: the answer's members first.
int merge_transcript(EngineState& state, int result, const char* transcript, char* out, int64_t out_len) {
    // Without a buffer there is nothing to merge into. The turn's own result is still returned, so
    // the caller learns how the turn went.
    if (out == nullptr || out_len < 1) return result;
    const size_t a = std::strlen(out);
    const size_t b = std::strlen(transcript);
    // Both texts must look like objects before they are spliced. If either does not, the answer
    // stays as it is. An error object passes this test too, so a failed turn also carries its
    // transcript.
    if (a <= 1 || out[0] != '{' || out[a - 1] != '}' || b <= 1 || transcript[0] != '{') return result;
    // The answer loses its closing brace and gains a comma, and the transcript gives up its
    // opening brace but brings its zero, which makes a + b bytes. Two objects of 7 characters need
    // 14: 13 characters and the zero. An empty answer {} takes no comma, hence one byte less.
    const size_t needed = a - (a == 2 ? 1 : 0) + b;
    // Checked before the first byte is written. On failure the finished answer in out is replaced
    // by the error object and the result becomes -1.
    if (static_cast<uint64_t>(out_len) < needed) return write_error_json(state, out, out_len, kMergeTooSmall);
    size_t at = a - 1;
    if (a != 2) out[at++] = ',';
    std::memcpy(out + at, transcript + 1, b);  // the transcript's members and its closing zero
    return result;
}

// Spoken audio is transcribed first and its words then go through complete_text as if typed, after
// which the transcript's members are added to the answer.
int complete(const char* text, const float* audio, int count, int token_limit, char* out, int64_t out_len) {
    EngineState& state = engine_state();
    state.last_error.clear();
    // The two null tests are equal when both inputs are given or both are missing, and either case
    // is refused. An empty string still counts as text.
    if ((text == nullptr) == (audio == nullptr)) return write_error_json(state, out, out_len, kCompleteArguments);
    if (text != nullptr) return complete_text(state, text, token_limit, out, out_len);
    std::vector<char> transcript(kTranscriptBufferBytes, '\0');
    std::string spoken;
    // The context borrows the engine's trie and error string, so a failed transcription leaves its
    // message in last_error, where the check below picks it up.
    TranscriptionContext context{state.speech.get(), &state.trie, state.speech_loads, &state.last_error};
    const int heard = transcribe_samples(
        context, audio, count, state.audio_language.empty() ? nullptr : state.audio_language.c_str(),
        state.audio_phrases.empty() ? nullptr : state.audio_phrases.c_str(), state.audio_word_timestamps ? 1 : 0,
        "audio_", &spoken, transcript.data(), static_cast<int>(transcript.size()));
    if (heard < 0) return write_error_json(state, out, out_len, state.last_error);
    const int result = complete_text(state, spoken.c_str(), token_limit, out, out_len);
    return merge_transcript(state, result, transcript.data(), out, out_len);
}

// Returns the value text_chat_init gives, or -1. Unlike complete it has no output buffer, so a
// failure is described in last_error alone. Null arguments are passed on as empty strings.
int init(const char* context, const char* tools, const char* cache_path) {
    EngineState& state = engine_state();
    state.last_error.clear();
    if (!state.text) {
        state.last_error = kNoTextModel;
        return -1;
    }
    auto prefix = text_chat_init(*state.text, state.chat, state.tool_store, context != nullptr ? context : "",
                                 tools != nullptr ? tools : "", cache_path != nullptr ? cache_path : "");
    if (!prefix) {
        state.last_error = prefix.error();
        return -1;
    }
    return *prefix;
}

// For the embedding calls, whose output buffer holds floats and so cannot carry an error object.
int fail(EngineState& state, const char* message) {
    state.last_error = message;
    return -1;
}

// Returns the number of floats in the embedding. A null out asks for that number without running
// the encoder, so a caller can size its buffer and call again.
int embed_audio(EngineState& state, const float* audio, int count, float* out, int out_len) {
    if (!state.speech) return fail(state, kNoSpeechModel);
    if (count < 0) return fail(state, "invalid audio");
    if (count > kEmbeddingAudioLimit) return fail(state, "embedding audio limit is 30 s");
    SpeechModel& model = *state.speech;
    // Clips shorter than one window count as a full window, matching the padding below. The inner
    // max keeps a hop length of 0 from dividing by zero.
    int64_t frames = std::max(count, model.audio.window_length) / std::max(model.audio.hop_length, 1);
    // Each stage halves the frames, rounding up. With a hop of 160 and three stages, 16000 samples
    // give 100 frames, then 50, 25 and 13.
    for (int s = 0; s < model.audio.front_stages; ++s) frames = (frames + 1) / 2;
    const int64_t length = frames * static_cast<int64_t>(model.config.d_model);
    if (out == nullptr) return static_cast<int>(length);
    if (out_len < length) return fail(state, "embedding output buffer is too small");
    // Copied because a short clip is padded with silence and the caller's samples are const.
    std::vector<float> samples(audio, audio + count);
    if (static_cast<int>(samples.size()) < model.audio.window_length)
        samples.resize(size_t(model.audio.window_length), 0.0f);
    // The order matters: each stage takes the count the one before it returned and works on what
    // that stage left in the model.
    const int features = compute_speech_features(model, samples.data(), static_cast<int>(samples.size()));
    const int rows = encoder_front(model, features);
    encoder_layers(model, rows);
    // length was predicted from the sample count, so the real output is measured before copying. A
    // shorter one would make copy_n read past its end.
    if (static_cast<int64_t>(model.encoder_output.size()) < length) return fail(state, "embedding failed");
    std::copy_n(model.encoder_output.begin(), length, out);
    return static_cast<int>(length);
}

int embed_text(EngineState& state, const char* text, float* out, int out_len) {
    if (!state.text) return fail(state, kNoTextModel);
    TextModel& model = *state.text;
    int64_t length = 0;
    if (model.embedding_set.present()) {
        // The length comes from the tensor's shape, so a size query needs no model run.
        // embedding_set takes precedence when both sets are present.
        length = model.embedding_set.readout->dims[0];
    } else if (model.single_score_set.present()) {
        length = int64_t{model.single_score_set.projection->dims[0]} * model.config.d_model;
    } else {
        return fail(state, "embedding readout unavailable");
    }
    if (out == nullptr) return static_cast<int>(length);
    if (out_len < length) return fail(state, "embedding output buffer is too small");
    auto vector = model_embed_text(model, text, model.global_ring);
    // The size must match exactly, since the copy below writes the whole vector into a buffer
    // checked against length.
    if (!vector || static_cast<int64_t>(vector->size()) != length) return fail(state, "embedding failed");
    std::copy(vector->begin(), vector->end(), out);
    return static_cast<int>(length);
}

int embed(const char* text, const float* audio, int count, float* out, int out_len) {
    EngineState& state = engine_state();
    state.last_error.clear();
    if ((text == nullptr) == (audio == nullptr)) return fail(state, kEmbedArguments);
    return audio != nullptr ? embed_audio(state, audio, count, out, out_len) : embed_text(state, text, out, out_len);
}

}  // namespace
}  // namespace tessary::engine

extern "C" {

// Exceptions must not cross into C callers, so each export catches them all and reports through
// last_error.
int tarsel_init(const char* context, const char* tools, const char* cache_path) {
    try {
        return tessary::engine::init(context, tools, cache_path);
    } catch (...) {
        tessary::engine::engine_state().last_error = "out of memory";
        return -1;
    }
}

void tarsel_reset(void) {
    try {
        tessary::engine::EngineState& state = tessary::engine::engine_state();
        // Without a text model this does nothing.
        if (state.text) tessary::engine::text_chat_reset(*state.text, state.chat);
    } catch (...) {
        tessary::engine::engine_state().last_error = "out of memory";
    }
}

void tarsel_set_audio(const char* language, const char* phrases, int word_timestamps) {
    try {
        tessary::engine::EngineState& state = tessary::engine::engine_state();
        // The settings stay in force for later spoken turns. Null is stored as an empty string,
        // which complete hands to the transcription as null again.
        state.audio_language = language != nullptr ? language : "";
        state.audio_phrases = phrases != nullptr ? phrases : "";
        state.audio_word_timestamps = word_timestamps != 0;
    } catch (...) {
        tessary::engine::engine_state().last_error = "out of memory";
    }
}

int tarsel_complete(const char* text, const float* audio, int count, int token_limit, char* out, int64_t out_len) {
    try {
        return tessary::engine::complete(text, audio, count, token_limit, out, out_len);
    } catch (...) {
        // An exception is reported by -1 and last_error; no error object is written to out on this
        // path.
        tessary::engine::engine_state().last_error = "out of memory";
        return -1;
    }
}

int tarsel_embed(const char* text, const float* audio, int count, float* out, int out_len) {
    try {
        return tessary::engine::embed(text, audio, count, out, out_len);
    } catch (...) {
        tessary::engine::engine_state().last_error = "out of memory";
        return -1;
    }
}

}  // extern "C"
