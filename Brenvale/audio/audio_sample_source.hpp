#pragma once

#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Why a source could not be made or read.
struct AudioSourceError {
    std::string message;
    // "Processing failed: " followed by the message.
    [[nodiscard]] std::string errorDescription() const { return "Processing failed: " + message; }
    friend bool operator==(const AudioSourceError&, const AudioSourceError&) = default;
};

// Random access to mono samples for windowed decoding. Immutable: reads may run on many threads at once.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    [[nodiscard]] virtual std::int64_t sampleCount() const = 0;
    // Copies up to `count` samples from `offset` (a negative offset counts as 0) to `destination`; positions past
    // the source's end are left untouched. Fails only when the backing file cannot be read.
    [[nodiscard]] virtual std::expected<void, AudioSourceError> copySamples(float* destination, std::int64_t offset,
                                                                            std::int64_t count) const = 0;
};

// Samples already in memory.
class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::shared_ptr<const std::vector<float>> samples)
        : m_samples(std::move(samples)) {}
    explicit ArrayAudioSampleSource(std::vector<float> samples)
        : m_samples(std::make_shared<const std::vector<float>>(std::move(samples))) {}
    [[nodiscard]] std::int64_t sampleCount() const override { return static_cast<std::int64_t>(m_samples->size()); }
    [[nodiscard]] std::expected<void, AudioSourceError> copySamples(float* destination, std::int64_t offset,
                                                                    std::int64_t count) const override;

private:
    std::shared_ptr<const std::vector<float>> m_samples;
};

// Samples served from a file with positioned reads (never a mapping, so a file truncated meanwhile gives a read
// error instead of a fault): a 16-bit PCM WAV read in place, or a headerless float file the source owns.
// Copies share the open file.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    enum class Encoding { pcm16, float32 };

    // Over an open descriptor; `temporaryFile` is removed by `cleanup`.
    DiskBackedAudioSampleSource(platform::UniqueFd fd, Encoding encoding, std::int64_t dataOffset,
                                std::int64_t sampleCount, std::optional<std::filesystem::path> temporaryFile);

    [[nodiscard]] std::int64_t sampleCount() const override { return m_sampleCount; }
    [[nodiscard]] std::expected<void, AudioSourceError> copySamples(float* destination, std::int64_t offset,
                                                                    std::int64_t count) const override;
    [[nodiscard]] Encoding encoding() const { return m_encoding; }
    [[nodiscard]] const std::optional<std::filesystem::path>& temporaryFileURL() const { return m_temporaryFile; }
    // Removes the owned temporary file (errors ignored); reads keep working through the open descriptor.
    void cleanup() const;

private:
    struct File;
    std::shared_ptr<const File> m_file;
    Encoding m_encoding;
    std::int64_t m_dataOffset;
    std::int64_t m_sampleCount;
    std::optional<std::filesystem::path> m_temporaryFile;
};

// Where a live stream's audio comes from.
enum class AudioSource { microphone, system };

}  // namespace tessary::brenvale
