/*
 * Collects incoming samples in a fixed-size buffer and cuts them into chunks that may overlap. A
 * write places its samples by time, filling gaps with silence or overwriting on overlap, and then
 * passes ready chunks to the bound handler; with none bound they wait to be read. The write index
 * counts the valid samples from the buffer's front, and the start time belongs to its first slot,
 * so the two must change together. Both are guarded by the mutex, which the private helpers expect
 * their caller to hold.
 */
#include "Brenvale/audio/audio_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tessary::brenvale {

namespace {

// Sample counts are rounded to nearest, halves away from zero; nothing when the value cannot be a count.
std::optional<std::int64_t> samples_of(double value) {
    // The limit is below half the int64 range, so adding two such counts cannot overflow.
    if (!std::isfinite(value) || std::fabs(value) > 4.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(value));
}

std::unexpected<AudioStreamError> stream_failure(AudioStreamError::Kind kind, std::string detail = {}) {
    return std::unexpected(AudioStreamError{kind, std::move(detail)});
}

}  // namespace

std::string AudioStreamError::errorDescription() const {
    std::string text;
    switch (kind) {
    case Kind::bufferTooSmall: text = "The audio stream's buffer is smaller than one chunk"; break;
    case Kind::invalidChunkSkip: text = "The audio stream's chunk skip is invalid"; break;
    case Kind::invalidChunkDuration: text = "The audio stream's chunk duration is invalid"; break;
    case Kind::invalidSampleRate: text = "The audio stream's sample rate is invalid"; break;
    case Kind::invalidTime: text = "The audio stream was given an invalid time"; break;
    case Kind::conversionFailed: text = "The audio stream could not convert the audio"; break;
    case Kind::handlerFailed: text = "The audio stream's chunk handler failed"; break;
    }
    return detail.empty() ? text + "." : text + ": " + detail;
}

std::expected<std::unique_ptr<AudioStream>, AudioStreamError> AudioStream::create(
    double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
    AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy, double sampleRate,
    std::optional<double> bufferCapacitySeconds) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || !std::isfinite(streamStartTime))
        return stream_failure(AudioStreamError::Kind::invalidSampleRate);
    // Without a skip, chunks follow each other with no overlap.
    const double skip = chunkSkip.value_or(chunkDuration);
    const auto chunkSize = samples_of(chunkDuration * sampleRate);
    if (!chunkSize || *chunkSize < 1) return stream_failure(AudioStreamError::Kind::invalidChunkDuration);
    const auto skipSize = samples_of(skip * sampleRate);
    // A skip longer than the chunk would leave samples that belong to no chunk, so it is refused.
    if (!skipSize || *skipSize < 1 || *chunkSize < *skipSize)
        return stream_failure(AudioStreamError::Kind::invalidChunkSkip);
    // At 16000 Hz, a 1 s chunk with a 0.5 s skip gives sizes 16000 and 8000 and a default capacity
    // of 24000, enough for one chunk plus the next skip.
    const auto capacity = samples_of(sampleRate * bufferCapacitySeconds.value_or(chunkDuration + skip));
    if (!capacity || *capacity < *chunkSize) return stream_failure(AudioStreamError::Kind::bufferTooSmall);

    std::unique_ptr<AudioStream> stream(
        new AudioStream(sampleRate, chunkDuration, skip, *chunkSize, *skipSize, *capacity, chunkingStrategy));
    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // As if the stream had been preceded by silence: the zeros already in the buffer.
        stream->m_writeIndex = *chunkSize - *skipSize;
        // With a chunk of 16000 and a skip of 8000, 8000 zeros count as already written, so the
        // first chunk is ready after 8000 real samples. The start time moves back by the same 0.5
        // s, so real audio keeps its true time.
        stream->m_temporaryChunkSize = *chunkSize;
        stream->m_bufferStartTime = streamStartTime - (chunkDuration - skip);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        // The first chunk is one skip long and takeChunk lengthens each later one until the full
        // size is reached: 8000, then 16000.
        stream->m_temporaryChunkSize = *skipSize;
        stream->m_bufferStartTime = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        stream->m_temporaryChunkSize = *chunkSize;
        stream->m_bufferStartTime = streamStartTime;
        break;
    }
    return stream;
}

AudioStream::AudioStream(double sampleRate, double chunkDuration, double chunkSkip, std::int64_t chunkSize,
                         std::int64_t skipSize, std::int64_t capacity, AudioStreamChunkingStrategy chunkingStrategy)
    : m_sampleRate(sampleRate),
      m_chunkDuration(chunkDuration),
      m_chunkSkip(chunkSkip),
      m_chunkSize(chunkSize),
      m_skipSize(skipSize),
      m_capacity(capacity),
      m_chunkingStrategy(chunkingStrategy),
      m_converter(static_cast<int>(std::lround(sampleRate))),
      m_buffer(static_cast<std::size_t>(capacity), 0.0f) {}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(m_mutex);
    return m_writeIndex >= m_temporaryChunkSize;
}

double AudioStream::bufferStartTime() const {
    std::shared_lock lock(m_mutex);
    return m_bufferStartTime;
}

// How many samples, incoming ones included, survive an overflow. A fixed skip keeps as much as
// fits, so that chunks stay in sequence; otherwise only the newest chunk's worth matters.
std::int64_t AudioStream::keepCount() const {
    return m_chunkingStrategy == AudioStreamChunkingStrategy::useFixedSkip ? m_capacity : m_temporaryChunkSize;
}

// The count may exceed what is buffered: with 5 samples held, dropping 8 leaves the write index at
// -3, and nothing is moved. The start time still advances by all 8.
void AudioStream::dropLeading(std::int64_t count) {
    if (count < m_writeIndex)
        std::memmove(m_buffer.data(), m_buffer.data() + count,
                     static_cast<std::size_t>(m_writeIndex - count) * sizeof(float));
    m_writeIndex -= count;
    m_bufferStartTime += static_cast<double>(count) / m_sampleRate;
}

// A negative write index after this counts the coming samples that must be dropped; the append that follows
// settles it.
std::int64_t AudioStream::makeRoom(std::int64_t count, std::int64_t spaceLimit, std::int64_t keep) {
    // With capacity and keep both 10, 8 samples held and 5 arriving, 3 old ones are dropped and
    // all 5 are stored. If 15 arrive, the index falls to -5, so the first 5 new samples are
    // skipped and the last 10 stored from slot 0.
    std::int64_t end = m_writeIndex + count;
    if (end > spaceLimit) {
        dropLeading(end - keep);
        end = keep;
    }
    // Reached when silence is added ahead of a block that fills the kept range by itself: no zero
    // is stored, and the negative index makes the following append skip that block's oldest
    // samples.
    if (end <= 0) {
        m_writeIndex = end;
        return 0;
    }
    if (m_writeIndex >= 0) return count;
    const std::int64_t stored = count + m_writeIndex;
    m_writeIndex = 0;
    return stored;
}

void AudioStream::appendSamples(std::span<const float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t stored = makeRoom(count, m_capacity, keepCount());
    if (stored <= 0) return;
    // Copies the tail of the input, because any samples that did not fit are its oldest.
    std::memcpy(m_buffer.data() + m_writeIndex, samples.data() + (count - stored),
                static_cast<std::size_t>(stored) * sizeof(float));
    m_writeIndex += stored;
}

// Room for the `following` samples is set aside in both limits, so the append that comes next does
// not push data out a second time.
void AudioStream::appendZeros(std::int64_t zeros, std::int64_t following) {
    const std::int64_t stored = makeRoom(zeros, m_capacity - following, keepCount() - following);
    if (stored <= 0) return;
    std::fill_n(m_buffer.begin() + m_writeIndex, stored, 0.0f);
    m_writeIndex += stored;
}

std::expected<void, AudioStreamError> AudioStream::writeTimed(std::span<const float> samples,
                                                              std::optional<double> time) {
    const auto count = static_cast<std::int64_t>(samples.size());
    if (time) {
        // `time` marks the end of the new samples, not their start. At 16000 Hz, from start 0 with
        // 16000 buffered and 1600 arriving, a time of 1.2 s gives a gap of 1600 zeros, while 1.05
        // s gives -800 and overwrites the newest 800.
        const auto target = samples_of(*time * m_sampleRate);
        const auto start = samples_of(m_bufferStartTime * m_sampleRate);
        if (!target || !start) return stream_failure(AudioStreamError::Kind::invalidTime, std::to_string(*time));
        const std::int64_t gap = *target - (*start + m_writeIndex + count);
        if (gap >= 1) {
            appendZeros(gap, count);  // the missing stretch becomes silence
        } else if (gap < 0) {
            m_writeIndex += gap;  // the new samples overwrite the newest buffered ones
            // The new samples begin before the buffer does. With 100 held and a gap of -300, the
            // start time moves back by 200 samples and the old contents are discarded.
            if (m_writeIndex < 0) {
                m_bufferStartTime += static_cast<double>(m_writeIndex) / m_sampleRate;
                m_writeIndex = 0;
            }
        }
    }
    appendSamples(samples);
    return {};
}

// Needs at least m_temporaryChunkSize samples in the buffer and the exclusive lock. With a fixed
// skip the chunk is the oldest stretch; otherwise it is the newest, and whatever older audio was
// waiting is passed over.
AudioStream::Chunk AudioStream::takeChunk() {
    const std::int64_t length = m_temporaryChunkSize;
    const std::int64_t first =
        m_chunkingStrategy == AudioStreamChunkingStrategy::useFixedSkip ? 0 : m_writeIndex - length;
    Chunk chunk{{m_buffer.begin() + first, m_buffer.begin() + first + length},
                m_bufferStartTime + static_cast<double>(first) / m_sampleRate};
    // Samples are dropped only after a full-size chunk. While chunk sizes are still growing, the
    // buffer is left whole so that the next, longer chunk can include the same audio again.
    if (length == m_chunkSize)
        dropLeading(m_chunkingStrategy == AudioStreamChunkingStrategy::useFixedSkip ? m_skipSize
                                                                                    : m_writeIndex - overlapSize());
    else
        m_temporaryChunkSize = std::min(m_chunkSize, length + m_skipSize);
    return chunk;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    // The test and the removal share one exclusive lock, so two readers cannot take the same
    // chunk. A true result from hasNewChunk is only a hint, since another reader may get there
    // first.
    std::unique_lock lock(m_mutex);
    if (m_writeIndex < m_temporaryChunkSize) return std::nullopt;
    return takeChunk();
}

// All samples are stored before any chunk is delivered, so a single write larger than the free
// space drops the oldest audio first. A handler error ends delivery, but the samples stay written
// and the failed chunk is not offered again.
std::expected<void, AudioStreamError> AudioStream::write(std::span<const float> samples, std::optional<double> time) {
    if (samples.empty()) return {};
    {
        std::unique_lock lock(m_mutex);
        if (auto written = writeTimed(samples, time); !written) return written;
    }
    for (;;) {
        // Fetched anew for each chunk, so a bind or unbind takes effect from the next one. The
        // shared pointer keeps the running handler alive even if it unbinds itself.
        std::shared_ptr<const ChunkHandler> handler;
        {
            std::shared_lock lock(m_mutex);
            handler = m_callback;
        }
        if (!handler) return {};
        std::optional<Chunk> chunk = readChunkIfAvailable();
        if (!chunk) return {};
        // Outside the lock: the handler may read, bind or unbind.
        if (auto handled = (*handler)(std::move(chunk->chunk), chunk->chunkStartTime); !handled)
            return stream_failure(AudioStreamError::Kind::handlerFailed, handled.error());
    }
}

std::expected<void, AudioStreamError> AudioStream::write(const PcmBuffer& buffer, std::optional<double> time) {
    // Conversion happens before the lock is taken, and if it fails the buffer is unchanged.
    auto samples = m_converter.resampleBuffer(buffer);
    if (!samples) return stream_failure(AudioStreamError::Kind::conversionFailed, samples.error().errorDescription());
    return write(std::span<const float>(*samples), time);
}

// An empty handler is stored as null and so acts like unbind. Binding delivers nothing by itself;
// chunks already waiting go out with the next non-empty write.
void AudioStream::bind(ChunkHandler handler) {
    auto stored = handler ? std::make_shared<const ChunkHandler>(std::move(handler)) : nullptr;
    std::unique_lock lock(m_mutex);
    m_callback = std::move(stored);
}

// A call already in progress on another thread is not waited for, so the handler may still be
// running when this returns.
void AudioStream::unbind() {
    std::unique_lock lock(m_mutex);
    m_callback.reset();
}

}  // namespace tessary::brenvale
