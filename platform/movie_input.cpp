/*
 * Opens a movie through FFmpeg while keeping file access in the application's own hands. The open
 * functions all end in open_with, which wraps the descriptor in a custom I/O context, picks or
 * probes the demuxer and reads the headers. FFmpeg then calls back into read_packet and seek
 * through a pointer to the IoSource held in State, so that state must outlive the format context.
 * The same IoSource carries the stop token that ends reading early.
 */
#include "platform/movie_input.hpp"

#include "platform/ffmpeg_owners.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tessary::platform {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// What the I/O callbacks read from: the descriptor and the stop request that ends a long read.
struct IoSource {
    // Borrowed: the owner is the `fd` member of State.
    int fd = -1;
    std::stop_token stop;
};

// Checks for a stop before reading, so a stop takes effect at the next call. A short read is
// returned as it is, while end of file needs its own code because FFmpeg does not take 0 to mean
// the end.
int read_packet(void* opaque, std::uint8_t* buffer, int size) {
    const auto& source = *static_cast<IoSource*>(opaque);
    if (source.stop.stop_requested()) return AVERROR_EXIT;
    const int fd = source.fd;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<IoSource*>(opaque)->fd;
    // A size query, not a move: it answers with the file's length and leaves the offset alone.
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return AVERROR(errno);
        return status.st_size;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Data references and other side files would let a movie make us read a file the user never chose.
int refuse_other_files(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

std::string ffmpeg_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) != 0) return "FFmpeg error " + std::to_string(code);
    return text;
}

// Lives on the heap, so moving a MovieInput hands over only the pointer and the address FFmpeg
// holds for `source` stays valid.
struct MovieInput::State {
    UniqueFd fd;
    IoSource source;  // the I/O callbacks' view of `fd`, at a stable address while the state lives
    IoContextPtr io;
    FormatInputPtr format;

    ~State() {
        format.reset();  // the demuxer reads through `io` until it is closed
        io.reset();
    }
};

MovieInput::MovieInput(std::unique_ptr<State> state) noexcept : m_state(std::move(state)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// State to delete it.
MovieInput::MovieInput(MovieInput&&) noexcept = default;
MovieInput& MovieInput::operator=(MovieInput&&) noexcept = default;
MovieInput::~MovieInput() = default;

// Still owned by this object, so callers must not free it. A moved-from MovieInput has no state
// and must not be asked.
AVFormatContext* MovieInput::format() const noexcept { return m_state->format.get(); }
int MovieInput::fd() const noexcept { return m_state->source.fd; }

Result<MovieInput> MovieInput::open(const std::filesystem::path& path, std::stop_token stop) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return open(std::move(*fd), path, std::move(stop));
}

Result<MovieInput> MovieInput::open(UniqueFd fd, const std::filesystem::path& path, std::stop_token stop) {
    return open_with(std::move(fd), path, std::move(stop), {});
}

Result<MovieInput> MovieInput::open_probed(const std::filesystem::path& path,
                                           std::span<const std::string_view> demuxers, std::stop_token stop) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return open_with(std::move(*fd), path, std::move(stop), demuxers);
}

// Without demuxer names the demuxer is "mov"; with them it is probed and must be one of them.
Result<MovieInput> MovieInput::open_with(UniqueFd fd, const std::filesystem::path& path, std::stop_token stop,
                                         std::span<const std::string_view> demuxers) {
    // FFmpeg's own log goes to standard error; its failures reach callers as error values instead.
    static std::once_flag quiet;
    // The level is global to the process, so once is enough, however many movies are opened.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    auto state = std::make_unique<State>();
    // The number must be read before the next line moves the descriptor away and leaves `fd`
    // empty.
    state->source = IoSource{fd.get(), std::move(stop)};
    state->fd = std::move(fd);
    // A stop surfaces as some FFmpeg code, so the token is asked first and cancellation wins over
    // the media error.
    auto media_error = [&](int code) -> std::unexpected<Error> {
        if (state->source.stop.stop_requested()) return std::unexpected(cancelled_error());
        return std::unexpected(Error{Operation::media, code, path.string() + ": " + ffmpeg_error_text(code)});
    };

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return media_error(AVERROR(ENOMEM));
    // The 0 and the null callback make the context read-only.
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, &state->source, read_packet, nullptr, seek);
    if (!io) {
        // The context takes over the buffer only when it is created; until then it must be freed
        // here.
        av_free(buffer);
        return media_error(AVERROR(ENOMEM));
    }
    state->io.reset(io);

    AVFormatContext* format = avformat_alloc_context();
    if (!format) return media_error(AVERROR(ENOMEM));
    format->pb = io;
    // Marks `pb` as the caller's, so closing the format leaves the I/O context for State to
    // release.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuse_other_files;
    // FFmpeg polls this during blocking work, and a nonzero answer aborts it. The lambda captures
    // nothing, so it converts to a C function pointer.
    format->interrupt_callback.callback = [](void* opaque) {
        return static_cast<IoSource*>(opaque)->stop.stop_requested() ? 1 : 0;
    };
    format->interrupt_callback.opaque = &state->source;
    const AVInputFormat* demuxer = nullptr;
    if (demuxers.empty()) {
        demuxer = av_find_input_format("mov");
        assert(demuxer && "FFmpeg is built with the mov demuxer");
    } else {
        // Success may be a positive score, so only negative values are errors. The probed bytes
        // stay buffered, so the demuxer still starts at the beginning.
        if (int code = av_probe_input_buffer2(io, &demuxer, nullptr, nullptr, 0, 0); code < 0) {
            // Not yet owned by `state`, so each early return from here must free it.
            avformat_free_context(format);
            return media_error(code);
        }
        // FFmpeg names a demuxer by a comma-separated list of aliases ("mov,mp4,m4a,3gp,3g2,mj2").
        const std::string_view names = demuxer->name;
        // Compares whole aliases: in "mov,mp4", "mp4" matches on the second pass, but "mp" never
        // does. After the last alias `start` passes the end and the loop stops.
        const bool allowed = std::ranges::any_of(demuxers, [&](std::string_view wanted) {
            for (std::size_t start = 0; start <= names.size();) {
                const std::size_t end = std::min(names.find(',', start), names.size());
                if (names.substr(start, end - start) == wanted) return true;
                start = end + 1;
            }
            return false;
        });
        if (!allowed) {
            avformat_free_context(format);
            return std::unexpected(Error{Operation::media, AVERROR_DEMUXER_NOT_FOUND,
                                         path.string() + ": unsupported container " + std::string(names)});
        }
    }
    // avformat_open_input frees the context itself when it fails.
    if (int code = avformat_open_input(&format, nullptr, demuxer, nullptr); code < 0) return media_error(code);
    // Ownership moves only after success; an earlier owner would free the context a second time
    // when opening fails.
    state->format.reset(format);
    return MovieInput(std::move(state));
}

}  // namespace tessary::platform
