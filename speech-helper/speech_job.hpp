#pragma once

#include "speech-helper/speech_evidence.hpp"
#include "speech-helper/speech_protocol.hpp"
#include "speech-helper/speech_recognizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessary::speech_helper {

// The SHA-256 of a file's bytes (links followed), read in 4 MiB pieces; fails with the system's description.
[[nodiscard]] HelperResult<std::string> sha256_of_file(const std::filesystem::path& path);

// The source check before extraction: an absolute path, a well-formed expected digest, then the file's digest,
// which must equal the expected one when one is given.
[[nodiscard]] HelperResult<std::string> verifySource(const std::string& path,
                                                     const std::optional<std::string>& expectedSha256);

// Memory figures of this process in bytes.
struct MemoryFigures {
    std::int64_t peakResidentBytes = 0;  // the resident peak so far (getrusage reports KiB on Linux)
    std::int64_t footprintBytes = 0;     // anonymous and shared resident memory now; 0 when it cannot be read
};
[[nodiscard]] HelperResult<MemoryFigures> read_memory_figures();

// One transcription request from acceptance to its last line.
class SpeechJob {
public:
    SpeechJob(SpeechRecognizer& recognizer, const SpeechProtocol& channel);

    // Checks the model and the source, extracts, recognises, applies the speech evidence, checks the source
    // again and writes the progress lines and one result or error line. True after a result line. Ends the
    // process with status 1 when the model changed or an error line cannot be written.
    bool handleTranscription(const SpeechRequest& request);

private:
    [[nodiscard]] HelperResult<platform::JsonValue> run(const SpeechRequest& request);
    [[nodiscard]] HelperResult<void> progress(const SpeechRequest& request, std::string_view stage);

    SpeechRecognizer& m_recognizer;
    const SpeechProtocol& m_channel;
    std::unique_ptr<SpeechClassifier> m_classifier;
};

}  // namespace tessary::speech_helper
