/*
 * Serves ranges of float samples from memory or from an open file, behind one interface. A copy
 * request is first cut to the samples that exist, so callers may ask beyond the end. File data is
 * either raw floats read straight into the destination or 16-bit values converted block by block.
 * Reads use explicit offsets and change no member, and copies of a file source share one
 * descriptor holder.
 */
#include "Brenvale/audio/audio_sample_source.hpp"

#include "platform/bounded_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessary::brenvale {
namespace {

// The part of [offset, offset + count) inside [0, total): the clamped start and length (0: nothing to copy).
std::pair<std::int64_t, std::int64_t> clamp(std::int64_t offset, std::int64_t count, std::int64_t total) {
    // Moving a negative offset to 0 does not shorten the count: offset -5, count 4, total 10 gives
    // {0, 4}. The end is cut by comparing with total - offset, so offset + count, which could
    // overflow, is never formed: offset 7, count 10, total 10 gives {7, 3}.
    if (count <= 0 || total <= 0) return {0, 0};
    offset = std::max<std::int64_t>(offset, 0);
    if (offset >= total) return {0, 0};
    return {offset, std::min(count, total - offset)};
}

}  // namespace

std::expected<void, AudioSourceError> ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                                                          std::int64_t count) const {
    const auto [start, n] = clamp(offset, count, sampleCount());
    if (n > 0) std::memmove(destination, m_samples->data() + start, static_cast<std::size_t>(n) * sizeof(float));
    return {};
}

// Held through a shared_ptr so that sources can be copied; the descriptor lives until the last
// copy is gone.
struct DiskBackedAudioSampleSource::File {
    platform::UniqueFd fd;
};

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(platform::UniqueFd fd, Encoding encoding,
                                                         std::int64_t dataOffset, std::int64_t sampleCount,
                                                         std::optional<std::filesystem::path> temporaryFile)
    : m_file(std::make_shared<const File>(File{std::move(fd)})),
      m_encoding(encoding),
      m_dataOffset(dataOffset),
      m_sampleCount(sampleCount),
      m_temporaryFile(std::move(temporaryFile)) {}

std::expected<void, AudioSourceError> DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                                                               std::int64_t count) const {
    const auto [start, n] = clamp(offset, count, m_sampleCount);
    if (n == 0) return {};
    const auto unreadable = [&] {
        return std::unexpected(AudioSourceError{"Failed to read audio samples " + std::to_string(start) + "+" +
                                                std::to_string(n) + " from the audio file"});
    };
    if (m_encoding == Encoding::float32) {
        if (!platform::read_at(m_file->fd.get(), static_cast<std::uint64_t>(m_dataOffset + 4 * start), destination,
                               static_cast<std::size_t>(n) * sizeof(float)))
            return unreadable();
        return {};
    }
    // 16-bit samples arrive in blocks through a small buffer, converted as they come.
    constexpr std::int64_t kBlock = 8192;
    // With 8192 samples a block, a request for 20000 is read as 8192, 8192 and 3616. If a later
    // block fails, the earlier ones have already been written to the destination.
    std::int16_t block[kBlock];
    for (std::int64_t done = 0; done < n;) {
        const std::int64_t part = std::min(kBlock, n - done);
        if (!platform::read_at(m_file->fd.get(), static_cast<std::uint64_t>(m_dataOffset + 2 * (start + done)), block,
                               static_cast<std::size_t>(part) * 2))
            return unreadable();
        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        for (std::int64_t i = 0; i < part; ++i)
            destination[done + i] = static_cast<float>(block[i]) * (1.0f / 32768.0f);
        done += part;
    }
    return {};
}

// The path is kept after removal, so a repeated call just tries the unlink again and ignores its
// failure.
void DiskBackedAudioSampleSource::cleanup() const {
    if (!m_temporaryFile) return;
    (void)::unlink(m_temporaryFile->c_str());  // already gone is fine: nothing else to release
}

}  // namespace tessary::brenvale
