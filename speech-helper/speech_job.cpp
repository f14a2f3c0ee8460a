/*
 * Answers one transcription request at a time by hashing the source file, extracting its audio,
 * recognising it and hashing the file again. `handleTranscription` is the entry: it checks the
 * model, lets `run` do the stages, and turns whatever comes back into a result or error line on
 * the channel. Each stage in `run` needs the one before it, and a failure in one returns early
 * with no result line. The two digests bracket extraction and recognition, so a result is given
 * only if the file's content was the same before and after. A changed model, or an error line that
 * cannot be written, ends the whole process instead of just the job.
 */
#include "speech-helper/speech_job.hpp"

#include "base/try.hpp"
#include "platform/open_file.hpp"
#include "platform/sha256.hpp"
#include "speech-helper/speech_audio_extractor.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tessary::speech_helper {

using platform::JsonValue;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Uppercase digits are refused because the expected digest is later compared with the computed one
// as plain text.
bool is_lowercase_sha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "RssAnon:   1234 kB" and the like from /proc/self/status, in bytes.
std::optional<std::int64_t> status_kilobytes(const std::string& status, std::string_view key) {
    // Takes the first place where the key is followed by a colon; `strtoll` then skips the padding
    // and stops at the unit. "RssAnon:   1234 kB" gives 1234 * 1024 = 1263616.
    const std::size_t at = status.find(std::string(key) + ":");
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(status.c_str() + at + key.size() + 1, &end, 10);
    // `end` still at the start of the number means no digits were found, which would otherwise
    // pass as a value of 0.
    if (end == status.c_str() + at + key.size() + 1 || value < 0) return std::nullopt;
    return std::int64_t(value) * 1024;
}

}  // namespace

HelperResult<std::string> sha256_of_file(const std::filesystem::path& path) {
    // Opened without blocking and read only when it is a regular file: a FIFO without a writer would hold the
    // job, a device such as /dev/zero never ends.
    auto fd = platform::open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        return std::unexpected(HelperError::other("The file “" + path.string() +
                                                  "” couldn’t be opened: " + std::strerror(fd.error().code)));
    struct stat status {};
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is then read.
    if (::fstat(fd->get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(SpeechFailure::invalidInput("The source must be an existing absolute file path."));
    // Every job digests its source twice. A chunk of 256 KiB reads as fast as a larger one, while a 4 MiB buffer,
    // zero-filled and faulted in again at each digest, cost as much as hashing a minute of audio.
    constexpr size_t kChunkBytes = size_t{256} << 10;
    auto digest = platform::digest_stream(fd->get(), path, {}, kChunkBytes);
    if (!digest)
        return std::unexpected(HelperError::other("The file “" + path.string() +
                                                  "” couldn’t be read: " + std::strerror(digest.error().code)));
    return digest->sha256;
}

// Checks the request's text before touching the file, so a malformed digest is reported even when
// the file is missing. The digest is returned for `run` to compare with the one taken after
// recognition.
HelperResult<std::string> verifySource(const std::string& path, const std::optional<std::string>& expectedSha256) {
    if (!path.starts_with('/')) return std::unexpected(SpeechFailure::invalidInput("Source path must be absolute."));
    // A NUL would end the path early at the system call: the file read would not be the one named.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(SpeechFailure::invalidInput("The source must be an existing absolute file path."));
    // An expected digest that is present but empty is refused here too; only an absent one skips
    // the comparison.
    if (expectedSha256 && !is_lowercase_sha256(*expectedSha256))
        return std::unexpected(
            SpeechFailure::invalidInput("expectedSourceSha256 must be lowercase SHA-256 hexadecimal."));
    std::string digest = TRY(sha256_of_file(path));
    if (expectedSha256 && digest != *expectedSha256)
        return std::unexpected(SpeechFailure::invalidInput(
            "Source SHA-256 changed before transcription; relink or register the current asset first."));
    return digest;
}

HelperResult<MemoryFigures> read_memory_figures() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return std::unexpected(SpeechFailure::engine("Cannot measure helper resident memory."));
    MemoryFigures figures;
    // Linux gives `ru_maxrss` in units of 1024 bytes.
    figures.peakResidentBytes = std::int64_t(usage.ru_maxrss) * 1024;
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto anonymous = status_kilobytes(status, "RssAnon");
    const auto shared = status_kilobytes(status, "RssShmem");
    // Both figures are needed for the sum; if either is missing the footprint keeps its initial
    // value and the job still succeeds.
    if (anonymous && shared) figures.footprintBytes = *anonymous + *shared;
    return figures;
}

// The classifier is made once here and used again by every job.
SpeechJob::SpeechJob(SpeechRecognizer& recognizer, const SpeechProtocol& channel)
    : m_recognizer(recognizer), m_channel(channel), m_classifier(make_webrtc_speech_classifier()) {}

HelperResult<void> SpeechJob::progress(const SpeechRequest& request, std::string_view stage) {
    return m_channel.write(progress_line(request.id, stage));
}

// Returns true only once the result line has been written. A result that cannot be written becomes
// an error line for the same request, and if that fails as well, a fatal line is tried and the
// process exits with status 1.
bool SpeechJob::handleTranscription(const SpeechRequest& request) {
    // Comes before any progress line, so a changed model is answered with a single error line.
    if (auto unchanged = m_recognizer.requireUnchanged(); !unchanged) {
        (void)m_channel.write(error_line(unchanged.error(), request.id));  // the process ends either way
        std::exit(1);
    }
    HelperResult<JsonValue> result = run(request);
    if (result) {
        if (auto written = m_channel.write(*result); written)
            return true;
        else
            result = std::unexpected(written.error());
    }
    if (auto written = m_channel.write(error_line(result.error(), request.id)); !written) {
        (void)m_channel.write(fatal_line(written.error()));  // the last attempt before the end
        std::exit(1);
    }
    return false;
}

// Every `TRY` hands its error to `handleTranscription`, which writes the error line; nothing here
// writes one itself.
HelperResult<JsonValue> SpeechJob::run(const SpeechRequest& request) {
    const auto jobStart = Clock::now();
    TRY_VOID(progress(request, "verifying"));
    const std::string sourceSha256 = TRY(verifySource(request.sourcePath, request.expectedSourceSha256));
    const double firstVerification = milliseconds_since(jobStart);

    TRY_VOID(progress(request, "extracting"));
    const auto extractionStart = Clock::now();
    ExtractedSpeechAudio audio = TRY(SpeechAudioExtractor::extract(request.sourcePath, request.audioTrackId));
    // The samples are moved out of `audio`, so from here on they are read through `samples`, while
    // the map, track and sound flag are still taken from `audio`.
    const auto samples = std::make_shared<const std::vector<float>>(std::move(audio.samples));
    // Hashes the floats as they lie in memory: 25600 samples are 102400 bytes. Without samples
    // this is the digest of no bytes.
    const std::string pcmSha256 = platform::sha256_hex(
        std::string_view(reinterpret_cast<const char*>(samples->data()), samples->size() * sizeof(float)));
    const double extraction = milliseconds_since(extractionStart);

    TRY_VOID(progress(request, "recognizing"));
    const auto inferenceStart = Clock::now();
    // A progress line that cannot be written fails the job once recognition returns.
    HelperResult<void> reported;
    // The callback cannot return an error, so the first failed write is kept in `reported` and
    // later progress is no longer sent.
    const auto report = [&](double fraction) {
        if (reported) reported = m_channel.write(progress_line(request.id, "recognizing", fraction));
    };
    // Without samples the recogniser is not called and an empty recognition takes its place; the
    // evidence step below still runs on it.
    JsonValue recognition =
        samples->empty() ? JsonValue(JsonValue::Object{{"language", "en"}, {"text", ""}, {"words", JsonValue::Array{}}})
                         : TRY(m_recognizer.transcribeReporting(samples, report));
    TRY_VOID(reported);
    const double inference = milliseconds_since(inferenceStart);
    const auto evidenceStart = Clock::now();
    // `recognition` is moved from here, so the result line must use the copy in `applied`, which
    // may have lost words.
    SpeechEvidence::Applied applied =
        SpeechEvidence::apply(std::move(recognition), *samples, m_recognizer.dropsWordsWithoutSpeech(), *m_classifier);
    const double evidence = milliseconds_since(evidenceStart);

    TRY_VOID(progress(request, "verifying"));
    const auto secondStart = Clock::now();
    // The path was already checked by `verifySource`, so only the content is compared.
    if (TRY(sha256_of_file(request.sourcePath)) != sourceSha256)
        return std::unexpected(SpeechFailure::invalidInput(
            "Source changed during transcription; discard this result and relink or retry."));
    const double secondVerification = milliseconds_since(secondStart);

    JsonValue audioMap = to_json(audio.map);
    const MemoryFigures memory = TRY(read_memory_figures());
    // The total is read before the result line is written, and also covers the progress lines and
    // other work between the timed stages, so it is not just the sum of the parts.
    JsonValue::Object timing{{"verificationMs", firstVerification + secondVerification},
                             {"extractionMs", extraction},
                             {"inferenceMs", inference},
                             {"speechEvidenceMs", evidence},
                             {"totalMs", milliseconds_since(jobStart)}};
    JsonValue::Object line{{"type", "result"},
                           {"id", request.id},
                           {"hasAudio", audio.hasAudio},
                           {"engine", m_recognizer.engine()},
                           {"model", m_recognizer.model()},
                           {"sourceSha256", sourceSha256},
                           {"pcmSha256", pcmSha256},
                           {"audioMap", std::move(audioMap)},
                           {"recognition", std::move(applied.recognition)},
                           {"speechEvidence", std::move(applied.speechEvidence)},
                           {"peakResidentBytes", memory.peakResidentBytes},
                           {"footprintBytes", memory.footprintBytes},
                           {"timing", std::move(timing)}};
    // Without a selected track the key is left out, not sent as null.
    if (audio.audioTrackId) line["audioTrackId"] = *audio.audioTrackId;
    return JsonValue(std::move(line));
}

}  // namespace tessary::speech_helper
