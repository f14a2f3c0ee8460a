/*
 * Installs model images and passes transcription calls on, with one process-wide state behind a C
 * interface. A load first parses the caller's bytes to check them and pick the speech or text
 * path; that path drops the old model of its kind, copies the image, binds model and vocabulary to
 * the copy, lays out the matrices and only then installs the result. Failures travel as a message
 * in the shared state plus -1, and the exported functions stop exceptions at the boundary. The
 * stream helpers keep the buffered samples, their start time and the committed words in step.
 */
#include "engine/tarsel.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "engine/engine_state.hpp"
#include "engine/kernels/weight_layout.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/streaming.hpp"

namespace tessary::engine {
namespace {

constexpr const char* kInvalidModel = "invalid .vesk model";
constexpr const char* kSpeechLoadFailed = "failed to load .vesk speech model";
constexpr const char* kTextLoadFailed = "failed to load .vesk model";

// Replaces any earlier message and yields -1, so a caller can record the error and leave in a
// single return statement.
int fail(EngineState& state, const char* message) {
    state.last_error = message;
    return -1;
}

// A refused image: the message, then why ("failed to load .vesk model: tensor 3: expected ...").
int refuse(EngineState& state, const char* message, const std::string& reason) {
    state.last_error = message;
    if (!reason.empty()) state.last_error += ": " + reason;
    return -1;
}

// Releases the speech model (its vocabulary, languages and image copy go with it).
void speech_model_release(EngineState& state) { state.speech.reset(); }

// The old model goes first, so each failure from here on leaves no speech model. Until the final
// move the new one belongs to a local pointer, which frees it on an early return or an exception.
int load_speech(EngineState& state, const uint8_t* image, uint64_t length) {
    speech_model_release(state);
    auto created = speech_model_create(ThreadPool::default_participants());
    if (!created) return fail(state, kSpeechLoadFailed);
    std::unique_ptr<SpeechModel> model = std::move(*created);
    model->image_bytes = copy_image_bytes(image, length, model->pool.get());
    const uint8_t* copy = model->image_bytes.get();
    // The vocabulary is read only from a model that loaded. Both steps share image.refusal as
    // their reason; when it is empty, the bare message stands.
    if (!speech_model_load(*model, copy, length) || !speech_vocabulary_load(*model)) {
        return refuse(state, kSpeechLoadFailed, model->image.refusal);
    }
    // Done before the model is installed, so state.speech never holds one whose matrices are not
    // laid out yet.
    lay_out_image_matrices(model->image, model->image_bytes.get());
    state.speech = std::move(model);
    // Counts successful loads only. After a reload the number differs even if the new model lands
    // at the old address.
    state.speech_loads += 1;
    // The buffered audio and words belong to the previous model's passes, so the stream starts
    // empty with the new one.
    stream_state_reset(state.stream);
    return 0;
}

int load_text(EngineState& state, const uint8_t* image, uint64_t length) {
    state.text.reset();
    // The conversation goes with its model, before the new one is tried, so a failed load leaves
    // neither.
    state.chat = TextChat{};
    auto created = text_model_create(ThreadPool::default_participants());
    if (!created) return fail(state, kTextLoadFailed);
    std::unique_ptr<TextModel> model = std::move(*created);
    model->image_bytes = copy_image_bytes(image, length, model->pool.get());
    if (!text_model_load(*model, model->image_bytes.get(), length) || !text_vocabulary_load(*model)) {
        return refuse(state, kTextLoadFailed, model->image.refusal);
    }
    lay_out_image_matrices(model->image, model->image_bytes.get());
    state.text = std::move(model);
    return 0;
}

int load(const uint8_t* image, uint64_t length) {
    EngineState& state = engine_state();
    state.last_error.clear();
    if (image == nullptr || length < 12) return fail(state, kInvalidModel);
    // This parse settles validity and kind before anything is released, so an unparsable image
    // leaves both models and the chat as they were.
    VeskImage view;
    if (!vesk_parse(view, image, length)) return refuse(state, kInvalidModel, view.refusal);
    // Kept outside the try block because the handler needs the kind.
    const bool speech = is_speech_image(view);
    try {
        return speech ? load_speech(state, image, length) : load_text(state, image, length);
    } catch (...) {
        // Running out of memory while copying or binding: no exception crosses the interface, and the model of
        // that kind is gone as on any failed load.
        if (speech) {
            state.speech.reset();
            return fail(state, kSpeechLoadFailed);
        }
        state.text.reset();
        return fail(state, kTextLoadFailed);
    }
}

}  // namespace

EngineState& engine_state() {
    static EngineState state;  // the engine's one process-wide state, living until exit
    return state;
}

void stream_state_reset(StreamState& stream) {
    stream.stitch = WordStitch{};
    stream.samples.clear();
    stream.base_time = 0.0;
    stream.language = -1;
}

// Cuts audio before t (seconds) off the front and moves base_time by the samples really removed,
// so it stays the time of samples[0]. With base_time 2.0 and t 3.5, 1.5 * 16000 = 24000 samples go
// and base_time becomes 3.5.
void stream_trim(StreamState& stream, double t) {
    const auto wanted = std::llround((t - stream.base_time) * 16000.0);
    // A t before base_time gives 0 and changes nothing; a t past the end empties the buffer and
    // moves base_time only to that end.
    const auto x = static_cast<size_t>(std::clamp<long long>(wanted, 0, static_cast<long long>(stream.samples.size())));
    if (x < 1) return;
    stream.samples.erase(stream.samples.begin(), stream.samples.begin() + static_cast<std::ptrdiff_t>(x));
    stream.base_time += static_cast<double>(x) * (1.0 / 16000.0);
    std::vector<TranscribedWord>& committed = stream.stitch.committed;
    // Drops the leading words that end by the new start. The search stops at the first word ending
    // later, so a word across the cut stays whole.
    const auto first = std::find_if(committed.begin(), committed.end(),
                                    [&](const TranscribedWord& w) { return w.end > stream.base_time; });
    committed.erase(committed.begin(), first);
}

int transcribe(const float* samples, int count, const char* language, const char* phrases, int word_timestamps,
               char* out, int out_len) {
    EngineState& state = engine_state();
    state.last_error.clear();
    TranscriptionContext context{state.speech.get(), &state.trie, state.speech_loads, &state.last_error};
    return transcribe_samples(context, samples, count, language, phrases, word_timestamps, "", nullptr, out, out_len);
}

}  // namespace tessary::engine

extern "C" {

int tarsel_load(const uint8_t* image, uint64_t length) {
    try {
        return tessary::engine::load(image, length);
    } catch (...) {
        return -1;  // only copying a message can fail here; the speech path reports its own failures above
    }
}

int tarsel_models(void) {
    try {
        const tessary::engine::EngineState& state = tessary::engine::engine_state();
        // Both kinds loaded give 3, none gives 0.
        return (state.speech ? 2 : 0) | (state.text ? 1 : 0);
    } catch (...) {
        return -1;
    }
}

int tarsel_transcribe(const float* samples, int count, const char* language, const char* phrases, int word_timestamps,
                      char* out, int out_len) {
    try {
        return tessary::engine::transcribe(samples, count, language, phrases, word_timestamps, out, out_len);
    } catch (...) {
        // Only running out of memory can throw inside a transcription; no exception crosses the interface.
        tessary::engine::engine_state().last_error = "out of memory";
        return -1;
    }
}

int tarsel_stream_transcribe_process(const float* samples, int count, const char* language, const char* phrases,
                                     char* out, int out_len) {
    try {
        tessary::engine::EngineState& state = tessary::engine::engine_state();
        return tessary::engine::stream_transcribe_process(state, samples, count, language, phrases, out, out_len);
    } catch (...) {
        tessary::engine::engine_state().last_error = "out of memory";
        return -1;
    }
}

int tarsel_stream_transcribe_stop(char* out, int out_len) {
    try {
        return tessary::engine::stream_transcribe_stop(tessary::engine::engine_state(), out, out_len);
    } catch (...) {
        tessary::engine::engine_state().last_error = "out of memory";
        return -1;
    }
}

const char* tarsel_last_error(void) {
    try {
        return tessary::engine::engine_state().last_error.c_str();
    } catch (...) {
        return "";
    }
}

}  // extern "C"
