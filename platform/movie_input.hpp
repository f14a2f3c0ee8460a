#pragma once

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tessary::platform {

// The text of an FFmpeg error code ("Invalid data found when processing input").
[[nodiscard]] std::string ffmpeg_error_text(int code);

// A QuickTime/MPEG-4 movie demuxed by FFmpeg from a descriptor we opened ourselves: the demuxer is forced to
// "mov" (no format guessing), reads through a custom I/O context over the descriptor, and any attempt to open
// another file, URL or protocol (external data references) is refused. Move-only; owns the descriptor, the
// I/O context and the format context, released in that reverse order.
class MovieInput {
public:
    MovieInput(MovieInput&&) noexcept;
    MovieInput& operator=(MovieInput&&) noexcept;
    ~MovieInput();

    // Opens the regular file at `path` read-only and reads the movie's headers (no packets). Fails with
    // `Operation::open` for the file, or `Operation::media` with FFmpeg's code and text when the content is
    // not a readable movie. A stop request interrupts FFmpeg's reading, then and later (`Operation::cancelled`).
    [[nodiscard]] static Result<MovieInput> open(const std::filesystem::path& path, std::stop_token stop = {});
    // The same over a descriptor already open for reading at offset 0.
    [[nodiscard]] static Result<MovieInput> open(UniqueFd fd, const std::filesystem::path& path,
                                                 std::stop_token stop = {});

    // Opens a media file whose demuxer is found by probing its content; it must be one of `demuxers` (FFmpeg's
    // names, such as "wav" or "mov"). Any other demuxer, playlists included, is refused with `Operation::media`;
    // reading other files or protocols is refused as above.
    [[nodiscard]] static Result<MovieInput> open_probed(const std::filesystem::path& path,
                                                        std::span<const std::string_view> demuxers,
                                                        std::stop_token stop = {});

    [[nodiscard]] AVFormatContext* format() const noexcept;
    [[nodiscard]] int fd() const noexcept;

private:
    struct State;
    [[nodiscard]] static Result<MovieInput> open_with(UniqueFd fd, const std::filesystem::path& path,
                                                      std::stop_token stop, std::span<const std::string_view> demuxers);
    explicit MovieInput(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> m_state;
};

}  // namespace tessary::platform
