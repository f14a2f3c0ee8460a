#pragma once

#include "speech-helper/parakeet_artifacts.hpp"
#include "speech-helper/speech_recognizer.hpp"

#include <map>
#include <memory>

namespace tessary::brenvale {
class AsrManager;
}

namespace tessary::speech_helper {

// The transducer recogniser over one pinned, verified model folder.
class ParakeetRecognizer final : public SpeechRecognizer {
public:
    // Verifies the folder against the pins (links in its path resolved), measures how long that took, then
    // loads the models. Fails with the verification's failure, or `engine` "The Parakeet speech model could not
    // be loaded: …".
    [[nodiscard]] static HelperResult<std::unique_ptr<SpeechRecognizer>> create(const std::filesystem::path& modelPath,
                                                                                const PinnedModel& pins);
    ~ParakeetRecognizer() override;

    [[nodiscard]] const std::string& engine() const override { return m_engine; }
    [[nodiscard]] const std::string& model() const override { return m_model; }
    // Recordings under one second are padded with zeros, but words are timed against the real length.
    [[nodiscard]] HelperResult<platform::JsonValue> transcribe(
        std::shared_ptr<const std::vector<float>> samples) override;
    [[nodiscard]] double verificationMs() const override { return m_verificationMs; }
    [[nodiscard]] HelperResult<void> requireUnchanged() const override;
    [[nodiscard]] bool dropsWordsWithoutSpeech() const override { return false; }

private:
    ParakeetRecognizer() = default;
    std::string m_engine;
    std::string m_model;
    double m_verificationMs = 0;
    std::unique_ptr<brenvale::AsrManager> m_manager;
    std::map<std::string, FileFingerprint> m_verified;
};

// The whole `tessary-speech` program over the transducer recogniser pinned to `pins`: its main, and the tests'
// helpers pinned to the build's scripted pack, run this.
[[nodiscard]] int run_parakeet_helper(int argc, char** argv, const PinnedModel& pins);

}  // namespace tessary::speech_helper
