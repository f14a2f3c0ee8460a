#pragma once

#include "platform/json/json_value.hpp"
#include "speech-helper/speech_evidence_guard.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessary::speech_helper {

// A sound classifier that flags 10 ms frames of 16 kHz mono audio as voiced or not.
class SpeechClassifier {
public:
    virtual ~SpeechClassifier() = default;
    // One flag per whole 10 ms frame (160 samples), in order; none when the classifier cannot run.
    [[nodiscard]] virtual std::optional<std::vector<bool>> voicedFrames(std::span<const float> samples) = 0;
};

// WebRTC's voice detection at its calibrated likelihood.
[[nodiscard]] std::unique_ptr<SpeechClassifier> makeWebRtcSpeechClassifier();

namespace SpeechEvidence {

// Voiced frames out of a window's hundred that count as certain speech.
inline constexpr int kVoicedFramesForSpeech = 50;

// Speech windows of one second every half second: speech = min(1, voiced frames / kVoicedFramesForSpeech).
// Audio under one second is analysed padded with zeros; windows that start at or after the real end are
// dropped and the others end there at the latest. None for no samples or when the classifier fails.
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
