/*
 * Measures how much speech each stretch of a recording holds and uses that to filter the words of
 * a recognition result. Samples are classified in 10 ms frames, windows() condenses the frames
 * into overlapping one-second scores, and apply() hands these with the words to the guard's
 * filter. Words are matched by their index in the JSON array throughout, so their order must not
 * change on the way. The result pairs the recognition, rewritten only if words were dropped, with
 * a JSON report of the outcome.
 */
#include "speech-helper/speech_evidence.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

namespace tessary::speech_helper {

using platform::JsonValue;
namespace Guard = SpeechEvidenceGuard;

namespace {

constexpr std::size_t kRate = 16000;
constexpr std::size_t kFrame = 160;  // 10 ms
// A window is 100 frames of 10 ms, or one second, and starts every 50 frames, so neighbours
// overlap by half.
constexpr std::size_t kFramesPerWindow = 100;
constexpr std::size_t kFramesPerHop = 50;

class WebRtcSpeechClassifier final : public SpeechClassifier {
public:
    std::optional<std::vector<ClassifiedFrame>> classify(std::span<const float> samples) override {
        // A new processor for each call keeps detector state from carrying over from one recording
        // to the next.
        std::unique_ptr<webrtc::AudioProcessing> processing(webrtc::AudioProcessing::Create());
        if (!processing) return std::nullopt;
        webrtc::VoiceDetection* detection = processing->voice_detection();
        // Low likelihood is a strict setting: the detector reports voice less readily, so less
        // noise passes as speech.
        if (detection->Enable(true) != webrtc::AudioProcessing::kNoError ||
            detection->set_likelihood(webrtc::VoiceDetection::kLowLikelihood) != webrtc::AudioProcessing::kNoError ||
            detection->set_frame_size_ms(10) != webrtc::AudioProcessing::kNoError)
            return std::nullopt;
        webrtc::AudioFrame frame;
        std::vector<ClassifiedFrame> frames;
        frames.reserve(samples.size() / kFrame);
        // Only full frames are classified; 16100 samples give 100 frames and the last 100 samples
        // are left out.
        for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
            frame.UpdateFrame(0, 0, nullptr, kFrame, int(kRate), webrtc::AudioFrame::kNormalSpeech,
                              webrtc::AudioFrame::kVadUnknown, 1);
            double power = 0;
            for (std::size_t i = 0; i < kFrame; ++i) {
                // Clamping first keeps the scaled value within -32767...32767, so it fits 16 bits.
                frame.data_[i] = std::int16_t(std::lrint(std::clamp(samples[at + i], -1.0f, 1.0f) * 32767.0f));
                // Summed before ProcessStream, which works on the frame in place. 160 full-scale
                // squares are about 1.7e11, too much for a 32-bit sum.
                power += double(frame.data_[i]) * frame.data_[i];
            }
            if (processing->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) return std::nullopt;
            // The added 1 keeps a frame of zeros at 0 dB instead of minus infinity; full scale
            // comes to about 90 dB.
            frames.push_back({detection->stream_has_voice(), float(10 * std::log10(power / kFrame + 1))});
        }
        return frames;
    }
};

// A missing or mistyped field becomes an empty string or zero instead of the word being skipped,
// so indices still match the JSON array.
Guard::Word guard_word(const JsonValue& object) {
    const JsonValue* word = object.find("word");
    const JsonValue* start = object.find("start");
    const JsonValue* end = object.find("end");
    return {word && word->is_string() ? word->as_string() : std::string(),
            start && start->is_number() ? start->as_number() : 0.0, end && end->is_number() ? end->as_number() : 0.0};
}

}  // namespace

std::unique_ptr<SpeechClassifier> make_webrtc_speech_classifier() { return std::make_unique<WebRtcSpeechClassifier>(); }

namespace SpeechEvidence {

std::optional<std::vector<Guard::Window>> windows(std::span<const float> samples, SpeechClassifier& classifier) {
    if (samples.empty()) return std::nullopt;
    std::vector<float> padded;
    std::span<const float> analysed = samples;
    // Pads short audio to one full window, without which the loop below would yield none. `padded`
    // must outlive `analysed`, which only views it.
    if (samples.size() < kRate) {
        padded.assign(samples.begin(), samples.end());
        padded.resize(kRate, 0.0f);
        analysed = padded;
    }
    const std::optional<std::vector<ClassifiedFrame>> frames = classifier.classify(analysed);
    if (!frames) return std::nullopt;
    // Taken from the samples before padding, so half a second of audio gives one window from 0 to
    // 0.5.
    const double duration = double(samples.size()) / double(kRate);
    std::vector<Guard::Window> out;
    std::vector<float> energies(kFramesPerWindow);
    for (std::size_t first = 0; first + kFramesPerWindow <= frames->size(); first += kFramesPerHop) {
        const double start = double(first * kFrame) / double(kRate);
        if (start >= duration) break;
        const auto window = std::span(*frames).subspan(first, kFramesPerWindow);
        std::transform(window.begin(), window.end(), energies.begin(),
                       [](const ClassifiedFrame& f) { return f.energyDb; });
        // Puts the eleventh quietest of the 100 energies at index 10 as the noise floor. This
        // reorders `energies`, a copy, and leaves the frames alone.
        std::nth_element(energies.begin(), energies.begin() + kFramesPerWindow / 10, energies.end());
        const float floor = energies[kFramesPerWindow / 10];
        // Steady noise that the detector takes for voice stays near its own floor and so is not
        // counted.
        const auto voiced = std::count_if(window.begin(), window.end(), [&](const ClassifiedFrame& f) {
            return f.voiced && f.energyDb >= floor + kVoicedRiseDb;
        });
        out.push_back({start, std::min(start + 1.0, duration), std::min(1.0, double(voiced) / kVoicedFramesForSpeech)});
    }
    return out;
}

Applied apply(JsonValue recognition, std::span<const float> samples, bool dropsNoSpeech, SpeechClassifier& classifier) {
    const Guard::Thresholds thresholds(dropsNoSpeech);
    const JsonValue* words = recognition.find("words");
    const bool readable = words && words->is_array() && !words->as_array().empty() &&
                          std::all_of(words->as_array().begin(), words->as_array().end(),
                                      [](const JsonValue& word) { return word.is_object(); });
    // Without a non-empty array of objects there is nothing to judge, so the recognition goes back
    // unchanged and the classifier is not run.
    if (!readable) {
        Guard::Outcome nothing;
        nothing.available = true;
        nothing.dropsNoSpeech = dropsNoSpeech;
        return {std::move(recognition), nothing.json()};
    }
    std::vector<Guard::Word> guardWords;
    for (const JsonValue& word : words->as_array()) guardWords.push_back(guard_word(word));
    const Guard::Outcome outcome = Guard::filter(guardWords, windows(samples, classifier), thresholds);
    if (outcome.dropped.empty()) return {std::move(recognition), outcome.json()};

    JsonValue::Array kept;
    std::string text;
    for (std::size_t index : outcome.kept) {
        JsonValue word = words->as_array()[index];
        if (const auto retext = outcome.retexted.find(index); retext != outcome.retexted.end())
            word.as_object()["word"] = retext->second;
        // The text is rebuilt from the kept words, joined by single spaces; an entry without a
        // string stays in the array but adds nothing here.
        if (const JsonValue* value = word.find("word"); value && value->is_string()) {
            if (!text.empty()) text += ' ';
            text += value->as_string();
        }
        kept.push_back(std::move(word));
    }
    // Replaces the array that `words` points to, so it has to follow the last read through that
    // pointer.
    recognition.as_object()["words"] = std::move(kept);
    recognition.as_object()["text"] = std::move(text);
    return {std::move(recognition), outcome.json()};
}

}  // namespace SpeechEvidence
}  // namespace tessary::speech_helper
