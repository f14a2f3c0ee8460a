/*
 * Transcribes audio that arrives in pieces by decoding the buffered stretch anew on each pass and
 * committing the words on which consecutive passes agree. The stream state lives between calls:
 * stream_transcribe_process appends samples, caps the buffer, decodes it, hands the words to
 * stream_absorb_pass and caps it again, while stream_transcribe_stop reports what is still pending
 * and resets. base_time is the stream time of the first buffered sample, so it has to move
 * whenever audio is cut from the front, or word times would no longer be absolute.
 */
#include "engine/streaming.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/speech/features.hpp"
#include "engine/speech/transcript.hpp"

namespace tessary::engine {
namespace {

constexpr size_t kLongestPiece = 480000;
constexpr size_t kChunk = 16000;
constexpr size_t kBufferBeforePass = 480000;
constexpr size_t kBufferAfterPass = 320000;
constexpr double kSampleSeconds = 6.25e-5;
constexpr const char* kNoSpeechModel = "no speech model loaded; pass a Veduroz .vesk to tarsel_load";

void write_out(const std::string& json, char* out, int out_len) {
    const size_t length = std::min(json.size(), size_t(out_len - 1));
    std::memcpy(out, json.data(), length);
    out[length] = '\0';
}

std::string_view language_code(const SpeechModel& model, int32_t index) {
    return index >= 0 && size_t(index) < model.language_codes.size() ? std::string_view(model.language_codes[index])
                                                                     : std::string_view();
}

}  // namespace

std::string stream_json_write(const SpeechModel& model, const StreamState& stream, const StreamReport& report) {
    std::string out = "{\"text\":\"" + json_escape_string(words_join(report.words)) + "\",\"words\":[";
    for (size_t i = 0; i < report.words.size(); ++i) {
        const TranscribedWord& w = report.words[i];
        out += i == 0 ? "{\"word\":\"" : ",{\"word\":\"";
        out += json_escape_string(w.word);
        out += format_numbers("\",\"start\":%.2f,\"end\":%.2f,\"probability\":%.3f}", w.start, w.end, w.probability);
    }
    out += "],\"pending\":\"" + json_escape_string(report.pending) + "\",\"language\":\"";
    out += language_code(model, stream.language);
    out += "\"";
    // Audio already cut counts through base_time, so trimming leaves this total as it was: 5.4 s
    // cut plus 169600 samples (10.6 s) buffered is 16.0 s.
    const double received = stream.base_time + static_cast<double>(stream.samples.size()) * kSampleSeconds;
    out += format_numbers(",\"received\":%.2f,\"pass_ms\":%.1f}", received, report.pass_seconds * 1000.0);
    return out;
}

void stream_cap(StreamState& stream, size_t limit) {
    if (stream.samples.size() <= limit) return;
    const double end = stream.base_time + static_cast<double>(stream.samples.size()) * kSampleSeconds;
    double t = stream.base_time + static_cast<double>(stream.samples.size() - limit) * kSampleSeconds;
    // A committed word that ends after the cut moves it on to its own end, so fewer than `limit`
    // samples may remain. With 25 s buffered, a limit of 20 s and a word ending at 6.2 s, the cut
    // goes from 5.0 to 6.2 s and 18.8 s stay. The min keeps the cut inside the buffer.
    for (const TranscribedWord& w : stream.stitch.committed) t = std::max(t, std::min(end, w.end));
    stream_trim(stream, t);
}

size_t stream_absorb_pass(const SpeechModel& model, StreamState& stream,
                          const std::optional<std::vector<TranscribedWord>>& pass, StreamReport& report) {
    WordStitch& stitch = stream.stitch;
    if (!pass) return 0;  // no speech heard: what was pending waits for a pass that hears it again
    word_stitch_append(stitch, *pass, stream.base_time);
    // Counts the words that agree, by text and from the front. The lists line up because
    // word_stitch_append has dropped what was committed, so both begin at the first word not yet
    // final.
    size_t k = 0;
    while (k < stitch.fresh.size() && k < stitch.pending.size() && stitch.fresh[k].word == stitch.pending[k].word) ++k;
    if (k > 0) stitch.committed_end = stitch.fresh[k - 1].end;
    const auto confirmed_end = stitch.fresh.begin() + static_cast<std::ptrdiff_t>(k);
    report.words.insert(report.words.end(), stitch.fresh.begin(), confirmed_end);
    stitch.committed.insert(stitch.committed.end(), stitch.fresh.begin(), confirmed_end);
    // Must come before the clear, as it reads from fresh. The newer wording replaces the older
    // one, so a decoded pass without words empties pending.
    stitch.pending.assign(confirmed_end, stitch.fresh.end());
    stitch.fresh.clear();
    if (k > 0 && static_cast<double>(stream.samples.size()) * kSampleSeconds > 15.0) {
        std::string_view code = language_code(model, stream.language);
        if (code.empty()) code = "en";
        const std::string_view list = abbreviations_for_language(code);
        std::vector<double> ends;
        for (size_t w = 0; w < stitch.committed.size(); ++w) {
            if (is_sentence_end(stitch.committed, w, list)) ends.push_back(stitch.committed[w].end);
        }
        // An unfinished sentence counts as one more end. Ends at 1.4 and 5.4 and a last word
        // ending at 12.4 give a cut at 5.4, which leaves the open sentence in the buffer. When the
        // last committed word closes a sentence, that whole sentence stays instead. With a single
        // end nothing is cut here.
        if (!stitch.committed.empty() && (ends.empty() || ends.back() < stitch.committed.back().end)) {
            ends.push_back(stitch.committed.back().end);
        }
        if (ends.size() >= 2) stream_trim(stream, ends[ends.size() - 2]);
    }
    return k;
}

int stream_transcribe_process(EngineState& state, const float* samples, int count, const char* language,
                              const char* phrases, char* out, int out_len) {
    state.last_error.clear();
    if (!state.speech) {
        state.last_error = kNoSpeechModel;
        return -1;
    }
    if (count < 0 || (samples == nullptr && count != 0)) {
        state.last_error = "invalid audio";
        return -1;
    }
    if (out == nullptr || out_len <= 0) {
        state.last_error = "no output buffer";
        return -1;
    }
    SpeechModel& model = *state.speech;
    const int language_index = language_index_lookup(model, language, state.last_error);
    if (language_index == -2) return -1;
    phrase_trie_build(state.trie, model, state.speech_loads, phrases != nullptr ? phrases : "");
    StreamState& stream = state.stream;
    const size_t total = static_cast<size_t>(count);
    // Up to 480000 samples are added at once; a longer piece is fed 16000 at a time, since the cap
    // before the pass would otherwise drop new audio that no pass had heard. 480001 samples make
    // 31 passes.
    const size_t chunk = total <= kLongestPiece ? total : kChunk;
    const int d = static_cast<int>(model.config.d_model);
    StreamReport report;
    size_t consumed = 0;
    // Runs once even for a count of 0, which gives the buffered audio another pass and can confirm
    // pending words.
    do {
        const size_t g = std::min(chunk, total - consumed);
        stream.samples.insert(stream.samples.end(), samples + consumed, samples + consumed + g);
        consumed += g;
        const auto started = std::chrono::steady_clock::now();
        stream_cap(stream, kBufferBeforePass);
        const int buffered = static_cast<int>(stream.samples.size());
        int frames = 0;
        if (buffered >= model.audio.window_length) {
            frames = compute_speech_features(model, stream.samples.data(), buffered);
        } else {
            std::vector<float> padded(model.audio.window_length, 0.0f);
            std::copy(stream.samples.begin(), stream.samples.end(), padded.begin());
            frames = compute_speech_features(model, padded.data(), model.audio.window_length);
        }
        // Stays empty below the gate, which stream_absorb_pass tells apart from a decoded pass
        // that gave no words.
        std::optional<std::vector<TranscribedWord>> pass;
        if (level_gate(model) >= 5.0f) {
            encode_audio(model, frames);
            TranscriptionResult result;
            const int encoded = static_cast<int>(model.encoder_output.size() / size_t(d));
            if (!decode_speech(result, model, state.trie, model.encoder_output.data(), encoded, language_index, true)) {
                state.last_error = "decoder memory could not be mapped";
                return -1;
            }
            stream.language = result.language;
            pass = std::move(result.words);
        }
        stream_absorb_pass(model, stream, pass, report);
        stream_cap(stream, kBufferAfterPass);
        report.pass_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Replaced on each round, as it shows the state after the latest pass, whereas the words
        // and the pass time add up over the call.
        report.pending = words_join(stream.stitch.pending);
    } while (consumed < total);
    write_out(stream_json_write(model, stream, report), out, out_len);
    return static_cast<int>(report.words.size());
}

int stream_transcribe_stop(EngineState& state, char* out, int out_len) {
    state.last_error.clear();
    if (!state.speech) {
        state.last_error = kNoSpeechModel;
        return -1;
    }
    if (out == nullptr || out_len <= 0) {
        state.last_error = "no output buffer";
        return -1;
    }
    StreamReport report;
    report.words = state.stream.stitch.pending;
    write_out(stream_json_write(*state.speech, state.stream, report), out, out_len);
    // Comes after the JSON, which reads the stream's base time, buffer and language. The checks
    // above return before this point, so a refused stop leaves the stream as it was.
    stream_state_reset(state.stream);
    return static_cast<int>(report.words.size());
}

}  // namespace tessary::engine
