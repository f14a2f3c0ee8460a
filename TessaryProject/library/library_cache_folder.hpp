#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::project {

// Size limits of the cache records, refused beyond them when written and ignored when read.
inline constexpr std::size_t kAnalysisRecordLimit = 4'194'304;  // analysis.json
inline constexpr std::size_t kAudioRecordLimit = 8'388'608;     // audio.json
inline constexpr std::size_t kShotsRecordLimit = 16'777'216;    // shots.json, pictures.json

// The cache folder of one library source, ".tessary/cache/library/<library key>" inside the project, held open.
// Its files are read from others' hands later and trusted, so the chain is walked one component at a time
// relative to the previous folder without following links: a link swapped in anywhere cannot lead the reads
// elsewhere, and the records are opened relative to the open folder.
class LibraryCacheFolder {
public:
    // Opens the chain below the project folder, creating missing folders with mode 0700 (one made meanwhile by
    // another process counts as made). unsafe_path "The library index must remain inside this project." when the
    // project folder or a component is a link, a file or no folder; library_cache "The library index folder could
    // not be created." when a component cannot be made or inspected. `key` must be a single folder name.
    [[nodiscard]] static Result<LibraryCacheFolder> prepare(const std::filesystem::path& projectRoot,
                                                            std::string_view key);

    // The chain when it exists already, opened as prepare does; none when any part is missing or unsafe. For
    // readers: reading never makes folders.
    [[nodiscard]] static std::optional<LibraryCacheFolder> existing(const std::filesystem::path& projectRoot,
                                                                    std::string_view key);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

    // The whole record `name` when it is a regular file of at most `limit` bytes; none when it is missing, not a
    // regular file (a FIFO is never waited on), larger than the limit or grows past it while read. A record that
    // cannot be opened for any other reason (a symbolic link among them, never followed) gives library_cache "The
    // library index could not be opened safely."; a failed read gives read_failed. Nothing is ever deleted.
    [[nodiscard]] Result<std::optional<std::string>> read(std::string_view name, std::size_t limit) const;

    // As `read`, with every failure taken as no record: for records whose loss only means analysing again.
    [[nodiscard]] std::optional<std::string> read_if_sound(std::string_view name, std::size_t limit) const;

    // Replaces the record whole (a temporary file of the folder renamed over it), without forcing it to disk.
    // library_limit "Source analysis exceeded its storage limit." over `limit` bytes, writing nothing; a record
    // that is a link or folder gives unsafe_path and stays; write_failed (with atomicWrite's messages) leaves any
    // earlier record in place.
    [[nodiscard]] Result<void> write(std::string_view name, std::string_view bytes, std::size_t limit) const;

private:
    LibraryCacheFolder(std::filesystem::path path, platform::UniqueFd folder) noexcept
        : m_path(std::move(path)), m_folder(std::move(folder)) {}

    std::filesystem::path m_path;
    platform::UniqueFd m_folder;
};

}  // namespace tessary::project
