#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media {

// What an export was rendered from, as far as publishing it cares: every file the composition reads (the
// composition itself lives a layer above).
struct MediaExportSources {
    std::vector<std::filesystem::path> sources;

    friend bool operator==(const MediaExportSources&, const MediaExportSources&) = default;
};

// A finished export waiting to be published: the hidden temporary file beside its destination, written and
// flushed by the exporter, and what publishing it must never overwrite.
struct MediaExportPublication {
    // What a publication gives back once its file is at the destination.
    struct Result {
        std::string id;

        friend bool operator==(const Result&, const Result&) = default;
    };

    std::string id;
    std::filesystem::path temporary;
    std::filesystem::path destination;
    MediaExportSources media;
    bool replacingExisting = false;                     // an existing file at the destination may be replaced
    std::vector<std::filesystem::path> protectedPaths;  // files and folders never to be overwritten

    // Moves the temporary file onto the destination, or replaces an existing file there in one step.
    // cancelled when `stop` was requested (nothing touched); export_is_source when the composition reads the
    // destination or the destination is the same file (same device and inode, or the same path once links are
    // resolved) as any path of protectedPaths or `protecting`; export_exists when a file is there and may not be
    // replaced, when what is there is not a regular file or link, or when a file appears there while moving.
    // Other failures are file_error with the system's diagnostic; the temporary file is then left in place.
    // export_is_source when the destination is, or lies inside, what publish would refuse as a source or a
    // protected path; lets an export refuse such a destination before it encodes anything.
    [[nodiscard]] std::expected<void, MediaRenderError> refuseProtected(
        const std::vector<std::filesystem::path>& protecting) const;

    [[nodiscard]] std::expected<Result, MediaRenderError> publish(const std::vector<std::filesystem::path>& protecting,
                                                                  std::stop_token stop = {}) const;

    friend bool operator==(const MediaExportPublication&, const MediaExportPublication&) = default;
};

}  // namespace tessary::media
