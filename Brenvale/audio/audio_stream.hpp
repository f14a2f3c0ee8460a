#pragma once

#include "Brenvale/audio/audio_converter.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

// Why a stream could not be made or a write failed.
struct AudioStreamError {
    enum class Kind {
        bufferTooSmall,
        invalidChunkSkip,
        invalidChunkDuration,
        invalidSampleRate,  // not finite, or not above 0
        invalidTime,        // a write time whose sample index is not finite or does not fit 64 bits
        conversionFailed,   // a buffer could not become mono floats at the stream's rate
        handlerFailed,      // the bound chunk handler failed
    };
    Kind kind = Kind::bufferTooSmall;
    std::string detail;
    [[nodiscard]] std::string errorDescription() const;
};

// Cuts a live flow of mono audio into fixed-length, possibly overlapping chunks, each with the stream time of
// its first sample. Chunks are pulled (`readChunkIfAvailable`) or handed to a bound handler as soon as a write
// completes them (on the writing thread, outside the stream's lock, so a handler may call back in). The last
// partial chunk is never emitted. Thread-safe; built for one consumer at a time.
class AudioStream {
public:
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;
    };
    // Receives each chunk and its start time; a failure text fails the write that delivered the chunk.
    using ChunkHandler = std::function<std::expected<void, std::string>(std::vector<float> chunk, double startTime)>;

    // Chunks of `chunkDuration` seconds starting every `chunkSkip` (the duration when none); the buffer holds
    // `bufferCapacitySeconds` (duration + skip when none). Fails with invalidChunkDuration (below one sample),
    // invalidChunkSkip (below one sample or longer than the chunk), bufferTooSmall or invalidSampleRate.
    [[nodiscard]] static std::expected<std::unique_ptr<AudioStream>, AudioStreamError> create(
        double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0,
        AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
        AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
        double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

    // Mono samples at the stream's rate; `time` is the stream time just after the last of them. A time past
    // the buffered end inserts silence; one before it overwrites the newest samples (all of them, and the
    // buffer restarts at the new samples, when it lies before the buffered audio). Empty input changes nothing.
    [[nodiscard]] std::expected<void, AudioStreamError> write(std::span<const float> samples,
                                                              std::optional<double> time = std::nullopt);
    // A decoded buffer, first converted to mono at the stream's rate (a failure stores nothing).
    [[nodiscard]] std::expected<void, AudioStreamError> write(const PcmBuffer& buffer,
                                                              std::optional<double> time = std::nullopt);

    // The next chunk, or nothing when not enough samples are buffered. Testing and taking are one step.
    [[nodiscard]] std::optional<Chunk> readChunkIfAvailable();
    // Calls `body(chunk, startTime)` with the next chunk and returns its result; nothing without a chunk.
    template <class Body> auto withChunkIfAvailable(Body&& body) {
        using Value = decltype(body(std::vector<float>{}, 0.0));
        std::optional<Chunk> next = readChunkIfAvailable();
        if (!next) return std::optional<Value>();
        return std::optional<Value>(body(std::move(next->chunk), next->chunkStartTime));
    }

    // Replaces any handler.
    void bind(ChunkHandler handler);
    void unbind();

    [[nodiscard]] double sampleRate() const { return m_sampleRate; }
    [[nodiscard]] double chunkDuration() const { return m_chunkDuration; }
    [[nodiscard]] double chunkSkip() const { return m_chunkSkip; }
    [[nodiscard]] std::int64_t chunkSize() const { return m_chunkSize; }
    [[nodiscard]] std::int64_t skipSize() const { return m_skipSize; }
    [[nodiscard]] double chunkOverlap() const { return m_chunkDuration - m_chunkSkip; }
    [[nodiscard]] std::int64_t overlapSize() const { return m_chunkSize - m_skipSize; }
    [[nodiscard]] AudioStreamChunkingStrategy chunkingStrategy() const { return m_chunkingStrategy; }
    [[nodiscard]] bool hasNewChunk() const;
    // The stream time of the first buffered sample (for diagnostics and tests).
    [[nodiscard]] double bufferStartTime() const;

private:
    AudioStream(double sampleRate, double chunkDuration, double chunkSkip, std::int64_t chunkSize,
                std::int64_t skipSize, std::int64_t capacity, AudioStreamChunkingStrategy chunkingStrategy);

    // The steps below run with m_mutex held exclusively.
    void dropLeading(std::int64_t count);
    [[nodiscard]] std::int64_t makeRoom(std::int64_t count, std::int64_t spaceLimit, std::int64_t keep);
    void appendSamples(std::span<const float> samples);
    void appendZeros(std::int64_t zeros, std::int64_t following);
    [[nodiscard]] std::expected<void, AudioStreamError> writeTimed(std::span<const float> samples,
                                                                   std::optional<double> time);
    [[nodiscard]] Chunk takeChunk();
    [[nodiscard]] std::int64_t keepCount() const;

    const double m_sampleRate;
    const double m_chunkDuration;
    const double m_chunkSkip;
    const std::int64_t m_chunkSize;
    const std::int64_t m_skipSize;
    const std::int64_t m_capacity;
    const AudioStreamChunkingStrategy m_chunkingStrategy;
    const AudioConverter m_converter;

    mutable std::shared_mutex m_mutex;  // guards everything below
    std::int64_t m_writeIndex = 0;
    std::int64_t m_temporaryChunkSize = 0;
    double m_bufferStartTime = 0;
    std::vector<float> m_buffer;
    std::shared_ptr<const ChunkHandler> m_callback;
};

}  // namespace tessary::brenvale
