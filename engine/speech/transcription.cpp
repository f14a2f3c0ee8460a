/*
 * Turns a complete recording into transcript JSON, and supplies the word stitching, level gate and
 * language lookup that streaming calls too. transcribe_samples checks its arguments, then takes
 * the audio through features, gate, encoder and decoder in that order, because the steps hand data
 * over through the shared model. A longer recording loops over passes: pass_advance picks where
 * the next one begins, and WordStitch carries the last committed words and the cut time across, so
 * that a repeated word is not written twice.
 */
#include "engine/speech/transcription.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/speech/encoder.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/features.hpp"
#include "engine/speech/transcript.hpp"

namespace tessary::engine {
namespace {

// 480000 samples at 16000 per second are 30 s. A recording of exactly this length still takes the
// single pass; one sample more starts the loop.
constexpr int kPassSamples = 480000;
constexpr double kSampleRate = 16000.0;
constexpr float kGateDecibels = 5.0f;
constexpr const char* kNoSpeechModel = "no speech model loaded; pass a Veduroz .vesk to tarsel_load";
constexpr const char* kDecoderMemory = "decoder memory could not be mapped";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Features of one pass, padded with zeros to one analysis window.
int pass_features(SpeechModel& model, const float* samples, int count) {
    const Clock::time_point called = Clock::now();
    const int window = model.audio.window_length;
    std::vector<float> padded;
    if (count < window) {
        padded.assign(window, 0.0f);
        std::copy(samples, samples + count, padded.begin());
    }
    const int frames = count >= window ? compute_speech_features(model, samples, count)
                                       : compute_speech_features(model, padded.data(), window);
    model.model_call_seconds += seconds_since(called);
    return frames;
}

// Needs out_len of at least 1, which transcribe_samples checks first: with 0 the subtraction gives
// −1, which turns into a huge size_t. With 1 just the terminator is written.
void write_out(const std::string& json, char* out, int out_len) {
    const size_t length = std::min(json.size(), size_t(out_len - 1));
    std::memcpy(out, json.data(), length);
    out[length] = '\0';
}

}  // namespace

void word_stitch_append(WordStitch& stitch, const std::vector<TranscribedWord>& words, double offset) {
    stitch.fresh.clear();
    for (const TranscribedWord& w : words) {
        TranscribedWord shifted = w;
        shifted.start += offset;
        shifted.end += offset;
        // The 0.1 s of slack lets a word through that the new pass places slightly early. With
        // committed_end 1.0, a word starting at 0.6 is dropped as already final and one at 0.95
        // stays.
        if (shifted.start > stitch.committed_end - 0.1) stitch.fresh.push_back(std::move(shifted));
    }
    if (stitch.fresh.empty() || stitch.committed.empty()) return;
    // A first word a second or more away from the cut counts as new speech, so a phrase said again
    // after a gap is kept even when it matches the tail.
    if (std::fabs(stitch.fresh.front().start - stitch.committed_end) >= 1.0) return;
    const size_t limit = std::min({size_t(5), stitch.fresh.size(), stitch.committed.size()});
    // Compares the last i committed words with the first i fresh ones by text alone, since times
    // can shift between passes. A tail of "the cat" and fresh words "cat sat" match at i = 1,
    // which leaves "sat". The limit keeps both ranges inside their vectors.
    for (size_t i = 1; i <= limit; ++i) {
        const auto tail = stitch.committed.end() - static_cast<std::ptrdiff_t>(i);
        if (std::equal(tail, stitch.committed.end(), stitch.fresh.begin(),
                       [](const TranscribedWord& a, const TranscribedWord& b) { return a.word == b.word; })) {
            stitch.fresh.erase(stitch.fresh.begin(), stitch.fresh.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

std::string words_join(const std::vector<TranscribedWord>& words) {
    std::string text;
    for (const TranscribedWord& w : words) {
        if (!text.empty()) text.push_back(' ');
        text += w.word;
    }
    return text;
}

float level_gate(const SpeechModel& model) {
    // A copy, because nth_element reorders its range and the model is const here.
    std::vector<float> levels = model.frame_band_energy;
    if (levels.size() < 2) return 0.0f;
    const float m = static_cast<float>(levels.size() - 1);
    // Positions are rounded down to whole indexes. With 101 levels m is 100, so sorted positions
    // 99 and 10 are compared.
    const auto high = static_cast<size_t>(m * 0.99f);
    std::nth_element(levels.begin(), levels.begin() + high, levels.end());
    // Read before the second nth_element, which may move another value into this position.
    const float top = levels[high];
    const auto low = static_cast<size_t>(m * 0.1f);
    std::nth_element(levels.begin(), levels.begin() + low, levels.end());
    return top - levels[low];
}

int encode_audio(SpeechModel& model, int feature_frames) {
    const Clock::time_point called = Clock::now();
    const int frames = encoder_front(model, feature_frames);
    encoder_layers(model, frames);
    model.model_call_seconds += seconds_since(called);
    return frames;
}

double pass_advance(const std::vector<TranscribedWord>& words, double duration, std::string_view abbreviations) {
    double sentence = 0.0, word = 0.0;
    for (size_t k = 0; k < words.size(); ++k) {
        const double end = words[k].end;
        if (end <= duration - 0.5 && is_sentence_end(words, k, abbreviations)) sentence = end;
        if (end <= duration - 1.0) word = end;
    }
    // In a 30 s pass a sentence end at 14 s is used, as it lies past 12 s; one at 10 s is passed
    // over for the last word end up to 29 s. Without this limit an early sentence end would make
    // the next pass go over most of the same audio again.
    if (sentence >= 0.4 * duration) return sentence;
    return word > 0.0 ? word : duration;
}

int language_index_lookup(const SpeechModel& model, const char* code, std::string& error) {
    if (code == nullptr || *code == '\0') return -1;
    const auto found = std::find(model.language_codes.begin(), model.language_codes.end(), std::string_view(code));
    if (found != model.language_codes.end()) return static_cast<int>(found - model.language_codes.begin());
    error = std::string("unknown language ") + code;
    return -2;
}

int transcribe_samples(TranscriptionContext& context, const float* samples, int count, const char* language,
                       const char* phrases, int word_timestamps, std::string_view prefix, std::string* text_copy,
                       char* out, int out_len) {
    std::string& error = *context.error;
    if (context.model == nullptr) {
        error = kNoSpeechModel;
        return -1;
    }
    if (samples == nullptr || count < 0) {
        error = "invalid audio";
        return -1;
    }
    if (out == nullptr || out_len <= 0) {
        error = "no output buffer";
        return -1;
    }
    SpeechModel& model = *context.model;
    model.model_call_seconds = 0.0;
    const int language_index = language_index_lookup(model, language, error);
    if (language_index == -2) return -1;
    const std::string_view phrase_text = phrases != nullptr ? phrases : "";
    const bool timed = word_timestamps != 0;
    const int d = static_cast<int>(model.config.d_model);

    if (count <= kPassSamples) {
        const Clock::time_point t0 = Clock::now();
        const int feature_frames = pass_features(model, samples, count);
        TranscriptionResult result;
        double first_token = 0.0;
        // Below the gate the encoder and decoder are not run, and the empty result still goes out
        // as JSON, with a first-token time of 0.
        if (level_gate(model) >= kGateDecibels) {
            encode_audio(model, feature_frames);
            const double encoded = seconds_since(t0);
            phrase_trie_build(*context.trie, model, context.model_load, phrase_text);
            const int frames = static_cast<int>(model.encoder_output.size() / size_t(d));
            if (!decode_speech(result, model, *context.trie, model.encoder_output.data(), frames, language_index,
                               timed)) {
                error = kDecoderMemory;
                return -1;
            }
            first_token = encoded + result.first_token_seconds;
        }
        const std::string text = tokenizer_decode(model.vocabulary, result.tokens);
        if (text_copy != nullptr) *text_copy = text;
        write_out(transcript_json_write(model, text, result, timed, prefix, first_token), out, out_len);
        return static_cast<int>(result.tokens.size());
    }

    phrase_trie_build(*context.trie, model, context.model_load, phrase_text);
    WordStitch stitch;
    std::vector<TranscribedWord> committed;
    TranscriptionResult overall;
    double first_token = 0.0;
    for (int64_t h = 0; h < count;) {
        const int n = static_cast<int>(std::min<int64_t>(count - h, kPassSamples));
        const double duration = n / kSampleRate;
        const double start = static_cast<double>(h) / kSampleRate;
        const bool final_pass = h + n >= count;
        const Clock::time_point tp = Clock::now();
        const int feature_frames = pass_features(model, samples + h, n);
        TranscriptionResult pass;
        if (level_gate(model) >= kGateDecibels) {
            encode_audio(model, feature_frames);
            const double encoded = seconds_since(tp);
            const int frames = static_cast<int>(model.encoder_output.size() / size_t(d));
            // Word times are requested whatever the caller asked for, because the cut and the
            // stitching depend on them; on this path `timed` is used just for the JSON.
            if (!decode_speech(pass, model, *context.trie, model.encoder_output.data(), frames, language_index, true)) {
                error = kDecoderMemory;
                return -1;
            }
            if (first_token == 0.0 && pass.first_token_seconds > 0.0) first_token = encoded + pass.first_token_seconds;
            if (pass.language >= 0) overall.language = pass.language;
            overall.steps += pass.steps;
            overall.decode_seconds += pass.decode_seconds;
        }
        double advance = duration;
        if (!final_pass) {
            const std::string_view code =
                overall.language >= 0 ? std::string_view(model.language_codes[overall.language]) : "en";
            advance = pass_advance(pass.words, duration, abbreviations_for_language(code));
        }
        word_stitch_append(stitch, pass.words, start);
        for (const TranscribedWord& w : stitch.fresh) {
            // Words that end after the cut are left out, since the next pass hears them again; the
            // last pass keeps all of fresh. The 1e-6 absorbs rounding for the word whose end is
            // itself the cut.
            if (final_pass || w.end <= start + advance + 1e-6) committed.push_back(w);
        }
        // The next pass starts where this one's words were cut. After a pass that heard nothing it starts a whole
        // pass past every committed word: none of them can come again, and a new pass that begins with the same
        // words (a phrase said again after a long silence) keeps them.
        const size_t keep = pass.words.empty() ? 0 : std::min<size_t>(5, committed.size());
        stitch.committed.assign(committed.end() - static_cast<std::ptrdiff_t>(keep), committed.end());
        stitch.committed_end = start + advance;
        // Moves at least one sample forward, so the loop ends even if the advance rounds to 0. For
        // 40 s of audio with a cut at 28.7 s, h becomes 459200 and the remaining 180800 samples
        // (11.3 s) form the last pass.
        h += std::max<int64_t>(1, std::llround(advance * kSampleRate));
    }
    overall.words = std::move(committed);
    const std::string text = words_join(overall.words);
    if (text_copy != nullptr) *text_copy = text;
    write_out(transcript_json_write(model, text, overall, timed, prefix, first_token), out, out_len);
    // Tokens are not gathered across passes, as the stitched words no longer match them one to
    // one, so the joined text is encoded again to get the count.
    return static_cast<int>(tokenizer_encode(model.vocabulary, text, false).size());
}

}  // namespace tessary::engine
