#pragma once

#include "speech-helper/pinned_folder.hpp"
#include "speech-helper/speech_recognizer.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessary::speech_helper {

// The model a built-in recogniser loads: the identities it reports and the files its folder must hold exactly.
struct PocketsphinxPins {
    std::string_view engine;
    std::string_view model;
    std::span<const PinnedFile> files;
};

// The pins of the shipping helper: Debian's US English model at its package version.
[[nodiscard]] const PocketsphinxPins& shipping_pocketsphinx_pins();

// One word as the recogniser's search gives it: its dictionary entry and 10 ms frames from the start of its piece
// (the end frame inclusive), and its posterior probability.
struct PocketsphinxSegment {
    std::string word;
    int startFrame = 0;
    int endFrame = 0;
    double probability = 0;
};

// The words of one utterance as the recognition's word objects, times in seconds of the whole stream: fillers
// (silence, noise and sentence markers) are dropped and alternative pronunciations ("read(2)") read as their word,
// times are offset by the piece's start and clamped to the recording's duration (a word ends where its last frame
// starts, as pocketsphinx itself reports it), probabilities are clamped to 0...1. The utterance reads as a sentence:
// its first word capitalised, "i" and its contractions as "I", titles as "Mr.", "Mrs.", "Ms." and "Dr.", a full stop
// after its last word.
[[nodiscard]] platform::JsonValue::Array pocketsphinx_words(std::span<const PocketsphinxSegment> segments,
                                                            double offsetSeconds, double durationSeconds);

// The English recogniser over Debian's pocketsphinx and its US English model folder. A recording longer than a
// minute and a half is cut at its quietest moments into pieces of about a minute, recognised side by side, one
// decoder per worker (with one worker the recording stays whole); each piece is heard as pocketsphinx's own continuous
// recogniser hears a file (chunks of 2048 samples, an utterance ended where its voice detection hears speech end), so
// its words and times are the ones that program gives for the same samples.
class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    // Verifies the folder against the pins, measures how long that took, then loads one decoder. Fails with an
    // integrity failure that names the file and the package command that mends it, or `engine` "The built-in
    // English speech model could not be loaded." when pocketsphinx refuses the verified files.
    [[nodiscard]] static HelperResult<std::unique_ptr<SpeechRecognizer>> create(const std::filesystem::path& modelPath,
                                                                                const PocketsphinxPins& pins);
    ~PocketsphinxRecognizer() override;

    [[nodiscard]] const std::string& engine() const override { return m_engine; }
    [[nodiscard]] const std::string& model() const override { return m_model; }
    [[nodiscard]] HelperResult<platform::JsonValue> transcribe(
        std::shared_ptr<const std::vector<float>> samples) override;
    // Reports the share of samples heard at each whole percent, from the calling thread, while the workers run.
    [[nodiscard]] HelperResult<platform::JsonValue> transcribeReporting(
        std::shared_ptr<const std::vector<float>> samples, const ProgressSink& progress) override;
    [[nodiscard]] double verificationMs() const override { return m_verificationMs; }
    [[nodiscard]] HelperResult<void> requireUnchanged() const override;
    [[nodiscard]] bool dropsWordsWithoutSpeech() const override { return true; }

private:
    struct Decoder;
    PocketsphinxRecognizer();

    std::string m_engine;
    std::string m_model;
    std::filesystem::path m_folder;
    double m_verificationMs = 0;
    std::map<std::string, FileFingerprint> m_verified;
    std::unique_ptr<Decoder> m_decoder;  // loaded at construction: every job's first worker
};

// How many decoders hear a recording of `samples` samples in `pieces` pieces side by side: one per processor this
// process may run on, at most four, and as many as fit beside the samples in 560 MB (each decoder holds its own
// dictionary, language model and search, about 95 MB), so an hour's job peaks under 600 MB; at least one.
[[nodiscard]] unsigned pocketsphinx_workers(std::int64_t samples, std::size_t pieces, unsigned processors);

// The whole `tessary-speech-english` program over the recogniser pinned to `pins`.
[[nodiscard]] int run_pocketsphinx_helper(int argc, char** argv, const PocketsphinxPins& pins);

}  // namespace tessary::speech_helper
