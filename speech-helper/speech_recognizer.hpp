#pragma once

#include "platform/json/json_value.hpp"
#include "speech-helper/speech_failure.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessary::speech_helper {

// The recogniser a helper program plugs into the shared host: constructed once per process from the model
// path, then used for every job.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Engine and model identities, copied into the ready line and every result line.
    [[nodiscard]] virtual const std::string& engine() const = 0;
    [[nodiscard]] virtual const std::string& model() const = 0;
    // The whole recording (16 kHz mono floats, shared, never copied whole) as the object {"language", "text",
    // "words"}.
    [[nodiscard]] virtual HelperResult<platform::JsonValue> transcribe(
        std::shared_ptr<const std::vector<float>> samples) = 0;
    // Called with the share of the recording recognised so far, 0 to 1, rising, on the thread that transcribes.
    using ProgressSink = std::function<void(double)>;
    // As transcribe, telling `progress` how far it has come where the recogniser can say; by default it says
    // nothing.
    [[nodiscard]] virtual HelperResult<platform::JsonValue> transcribeReporting(
        std::shared_ptr<const std::vector<float>> samples, const ProgressSink& progress) {
        (void)progress;
        return transcribe(std::move(samples));
    }
    // Milliseconds spent verifying the model files at construction.
    [[nodiscard]] virtual double verificationMs() const = 0;
    // Fails with `modelChanged` when a verified model file is no longer the same file.
    [[nodiscard]] virtual HelperResult<void> requireUnchanged() const = 0;
    // Whether the speech-evidence guard drops words for lack of speech.
    [[nodiscard]] virtual bool dropsWordsWithoutSpeech() const = 0;
};

// How a program makes its recogniser from the model path given on the command line.
using RecognizerFactory = std::function<HelperResult<std::unique_ptr<SpeechRecognizer>>(const std::filesystem::path&)>;

}  // namespace tessary::speech_helper
