#pragma once

#include "platform/json/json_value.hpp"
#include "speech-helper/speech_evidence_guard.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessary::speech_helper {

// One 10 ms frame (160 samples at 16 kHz) as a sound classifier sees it.
struct ClassifiedFrame {
    bool voiced = false;  // the detector's voice flag
    float energyDb = 0;   // mean power in dB over 16-bit full scale units
};

// A sound classifier over 16 kHz mono audio, frame by frame.
class SpeechClassifier {
public:
    virtual ~SpeechClassifier() = default;
    // One entry per whole 10 ms frame, in order; none when the classifier cannot run.
    [[nodiscard]] virtual std::optional<std::vector<ClassifiedFrame>> classify(std::span<const float> samples) = 0;
};

// WebRTC's voice detection at its calibrated likelihood (low).
[[nodiscard]] std::unique_ptr<SpeechClassifier> make_webrtc_speech_classifier();

namespace SpeechEvidence {

// Voiced frames out of a window's hundred that count as certain speech.
inline constexpr int kVoicedFramesForSpeech = 45;
// How far above the window's quiet floor (its 10th-percentile frame) a flagged frame must be to count: steady
// sound (hum, tones, noise) keeps every frame near its floor, speech rises well above its pauses.
inline constexpr float kVoicedRiseDb = 11;

// Speech windows of one second every half second: speech = min(1, voiced frames / kVoicedFramesForSpeech),
// where a voiced frame is flagged by the detector and rises kVoicedRiseDb above the window's floor. Audio
// under one second is analysed padded with zeros; windows that start at or after the real end are dropped and
// the others end there at the latest. None for no samples or when the classifier fails.
[[nodiscard]] std::optional<std::vector<SpeechEvidenceGuard::Window>> windows(std::span<const float> samples,
                                                                              SpeechClassifier& classifier);

struct Applied {
    platform::JsonValue recognition;
    platform::JsonValue speechEvidence;
};

// Runs the guard over the recognition's words and applies its outcome: dropped words leave "words", moved
// sentence marks change kept words' "word", and "text" is rebuilt from the words left. A recognition without
// words is returned as it is and the classifier does not run. Never fails: without evidence every word stays.
[[nodiscard]] Applied apply(platform::JsonValue recognition, std::span<const float> samples, bool dropsNoSpeech,
                            SpeechClassifier& classifier);

}  // namespace SpeechEvidence
}  // namespace tessary::speech_helper
