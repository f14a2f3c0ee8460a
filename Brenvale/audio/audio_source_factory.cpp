/*
 * Opens an audio file as a sample source that reads from disk. A file with a .wav extension is
 * tried first: its chunks are walked, and if the format already fits, the opened descriptor goes
 * straight into the source. Otherwise the audio is decoded in batches into a temporary float file
 * whose descriptor becomes the source. The temporary file must be unlinked before decoding starts,
 * since the later error paths do no removal of their own.
 */
#include "Brenvale/audio/audio_source_factory.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "platform/bounded_read.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace tessary::brenvale {
namespace {

// Building the value from single bytes makes it independent of host byte order and alignment. The
// casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
std::uint32_t le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

// An empty result means only that the file cannot be served in place; a failed header read counts
// the same, and the caller then falls back to decoding.
std::optional<AudioSourceFactory::Layout> AudioSourceFactory::inPlaceWavLayout(int fd, std::int64_t length,
                                                                               std::int64_t targetSampleRate) {
    std::uint8_t header[12];
    if (length < 12 || !platform::read_at(fd, 0, header, 12)) return std::nullopt;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return std::nullopt;
    if (length < 20) return std::nullopt;
    // Stays false until a suitable "fmt " chunk has been seen, so a "data" chunk that comes first
    // is refused.
    bool qualifies = false;
    for (std::int64_t h = 12;;) {
        if (h + 8 > length) return std::nullopt;
        std::uint8_t chunk[8];
        if (!platform::read_at(fd, static_cast<std::uint64_t>(h), chunk, 8)) return std::nullopt;
        // Widened to 64 bits so that a declared size near 4 GiB cannot wrap the position
        // arithmetic below.
        const std::int64_t size = le32(chunk + 4);
        const std::int64_t body = h + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t format[26];
            if (body + 16 > length || !platform::read_at(fd, static_cast<std::uint64_t>(body), format, 16))
                return std::nullopt;
            std::uint16_t tag = le16(format);
            // 0xFFFE marks the extensible format, whose real tag is the first two bytes of the
            // sub-format field, 24 bytes into the body. If those bytes are absent or unreadable,
            // the tag stays 0xFFFE and the file does not qualify.
            if (tag == 0xFFFE && size >= 40 && body + 26 <= length &&
                platform::read_at(fd, static_cast<std::uint64_t>(body + 16), format + 16, 10))
                tag = le16(format + 24);
            qualifies =
                tag == 1 && le16(format + 2) == 1 && le32(format + 4) == targetSampleRate && le16(format + 14) == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!qualifies) return std::nullopt;
            // The declared size may exceed what the file holds: 1000 declared with 6 bytes left
            // gives 3 samples. The division also drops an odd trailing byte.
            return Layout{body, std::min(length - body, size) / 2};
        }
        // Chunks are padded to even length, and the pad byte is not in the declared size: a 3-byte
        // body starting at 20 puts the next chunk at 24.
        h = body + size + (size % 2);
        if (h + 8 > length) return std::nullopt;
    }
}

std::expected<AudioSourceFactory::Made, AudioSourceError> AudioSourceFactory::makeDiskBackedSource(
    const std::filesystem::path& path, std::int64_t targetSampleRate, std::stop_token stop) const {
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Logs the failure as well as building the error, so a caller that returns through it needs no
    // log line of its own.
    const auto wrapped = [&](const std::string& description) {
        const std::string message = "Streaming audio source creation failed: " + description;
        m_logger.error(message);
        return std::unexpected(AudioSourceError{message});
    };
    std::string extension = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".wav") {
        auto fd = platform::open_file(path, O_RDONLY);
        if (!fd) return wrapped(fd.error().message());
        struct stat status {};
        if (::fstat(fd->get(), &status) != 0) return wrapped(path.string() + ": " + std::strerror(errno));
        if (const auto layout = inPlaceWavLayout(fd->get(), status.st_size, targetSampleRate)) {
            m_logger.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
            DiskBackedAudioSampleSource source(std::move(*fd), DiskBackedAudioSampleSource::Encoding::pcm16,
                                               layout->dataOffset, layout->sampleCount, std::nullopt);
            return Made{std::move(source), elapsed()};
        }
    }

    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return wrapped("no temporary folder: " + error.message());
    const std::filesystem::path temporary = folder / ("brenvale-streaming-" + platform::random_uuid() + ".raw");
    // Exclusive and not through a link: a name planted in the shared temporary folder cannot redirect it.
    auto fd = platform::open_file(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd)
        return std::unexpected(AudioSourceError{"Failed to create temporary audio buffer at " + temporary.string()});
    // Unnamed at once, before a single sample is written: only the descriptor holds the samples from here on, so
    // a crash or a kill at any point leaves nothing in the temporary folder (and nothing needs removing later).
    if (::unlink(temporary.c_str()) != 0) return wrapped(temporary.string() + ": " + std::strerror(errno));
    const AudioConverter converter(static_cast<int>(targetSampleRate));
    std::int64_t written = 0;
    // The count grows only after a whole batch is written, and it later becomes the source's
    // sample count. A write error is turned into the converter's error type so that it can travel
    // back through decodeAudioFile.
    const auto write = [&](std::span<const float> samples) -> AudioResult<void> {
        if (auto done = platform::write_all(fd->get(), samples.data(), samples.size_bytes(), temporary); !done)
            return std::unexpected(
                AudioConverterError{AudioConverterError::Kind::fileFailed, done.error().message(), 0});
        written += static_cast<std::int64_t>(samples.size());
        return {};
    };
    if (auto converted = converter.decodeAudioFile(path, write, std::move(stop)); !converted) {
        m_logger.error("Streaming conversion failed before file mapping: " + converted.error().errorDescription());
        return wrapped(converted.error().errorDescription());
    }
    m_logger.debug("Streaming audio temp file size=" + std::to_string(written * 4) + " bytes");
    m_logger.debug("Streaming audio total samples=" + std::to_string(written));
    // The file has no header, so samples begin at offset 0. The descriptor that wrote them is
    // handed over for reading, which is why it was opened O_RDWR.
    DiskBackedAudioSampleSource source(std::move(*fd), DiskBackedAudioSampleSource::Encoding::float32, 0, written,
                                       std::nullopt);
    return Made{std::move(source), elapsed()};
}

}  // namespace tessary::brenvale
