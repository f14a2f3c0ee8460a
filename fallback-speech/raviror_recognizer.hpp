#pragma once

#include "speech-helper/speech_recognizer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::speech_helper {

// The one model file the fallback helper loads: the identities it reports and the file's SHA-256 (64 lowercase
// hex digits). A digest that is not recorded (empty) matches no file, so nothing unknown ever loads.
struct RavirorPins {
    std::string_view engine;
    std::string_view model;
    std::string_view sha256;
};

// The pins of the shipping helper: the application's fallback identities and the shipped file's digest.
[[nodiscard]] const RavirorPins& shipping_raviror_pins();

// Bytes of transcript JSON the engine may write for `samples` samples: 1 MiB up to 4,079,999 samples, then about
// 4 KiB per second of audio, never above 64 MiB.
[[nodiscard]] std::int32_t raviror_answer_capacity(std::int64_t samples);

// The engine's answer as the host's recognition object: the text, then English timed words; a text that is only
// white space becomes an English result without words. Ill-formed UTF-8 becomes U+FFFD before parsing; an answer
// that still is no transcript object fails with `engine`.
[[nodiscard]] HelperResult<platform::JsonValue> raviror_recognition(std::string_view answer);

// The recogniser over the built-in engine and one pinned model file.
class RavirorRecognizer final : public SpeechRecognizer {
public:
    // Reads the whole file into one 64-byte aligned buffer kept for the process, checks its digest (`integrity`
    // "The model does not match the pinned Veduroz artifact." without touching the engine) and loads it into the
    // engine (`engine` with the engine's message when no speech model results).
    [[nodiscard]] static HelperResult<std::unique_ptr<SpeechRecognizer>> create(const std::filesystem::path& modelPath,
                                                                                const RavirorPins& pins);

    [[nodiscard]] const std::string& engine() const override { return m_engine; }
    [[nodiscard]] const std::string& model() const override { return m_model; }
    // English with timed words; the engine's own keys pass through.
    [[nodiscard]] HelperResult<platform::JsonValue> transcribe(
        std::shared_ptr<const std::vector<float>> samples) override;
    // The digest is checked while loading, inside the load time the host measures.
    [[nodiscard]] double verificationMs() const override { return 0.0; }
    [[nodiscard]] HelperResult<void> requireUnchanged() const override { return {}; }
    [[nodiscard]] bool dropsWordsWithoutSpeech() const override { return true; }

    // The file's bytes lie on huge pages where granted: a fresh buffer of a model's size otherwise faults page by
    // page on the first read.
    struct AlignedDeleter {
        void operator()(std::byte* bytes) const noexcept;
    };

private:
    RavirorRecognizer() = default;
    std::string m_engine;
    std::string m_model;
    // What the engine was loaded from: kept allocated, its pages given back once the engine holds its copy.
    std::unique_ptr<std::byte[], AlignedDeleter> m_image;
};

}  // namespace tessary::speech_helper
