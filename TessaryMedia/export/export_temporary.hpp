#pragma once

#include <filesystem>

#include "TessaryMedia/media_render_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::media {

// The hidden ".tessary-export-<UUID>.mp4" an export writes beside its destination. It is created new (never
// through a link) and locked (flock) for as long as this owner lives, so that another export into the same folder
// can tell a file being written from one a killed export left; it is removed when the owner goes (after
// publication nothing is there any more).
class ExportTemporary {
public:
    // Removes what killed exports left in `folder` (see remove_abandoned_exports), then creates and locks a new
    // hidden file there: export_folder_refusal when it cannot be created.
    [[nodiscard]] static MediaResult<ExportTemporary> create(const std::filesystem::path& folder);
    ExportTemporary(ExportTemporary&& other) noexcept = default;
    ExportTemporary& operator=(ExportTemporary&&) = delete;
    ExportTemporary(const ExportTemporary&) = delete;
    ExportTemporary& operator=(const ExportTemporary&) = delete;
    ~ExportTemporary();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // The open, locked file: a writer writes through a duplicate of it, which shares the lock.
    [[nodiscard]] int descriptor() const { return m_fd.get(); }

private:
    ExportTemporary(std::filesystem::path path, platform::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    std::filesystem::path m_path;
    platform::UniqueFd m_fd;
};

// The refusal when an export's files cannot be written in `folder` for the system reason `errorNumber`, under
// file_error: the sentence says why (read-only, full, not there) and what to do; `file` is the folder and `detail`
// the path, the reason and its number ("(errno 28)").
[[nodiscard]] MediaRenderError export_folder_refusal(int errorNumber, const std::filesystem::path& folder,
                                                     const std::filesystem::path& path);

// Removes, from one folder, the hidden export files of ours that no running export holds: the exact hidden name
// with an upper-case UUID, a regular file (never a link) owned by this user, not locked by its writer, and
// either holding bytes or older than a minute (an export writes its first bytes soon after it creates the file).
// Anything else, including a user's file of a similar name, is left alone. Returns how many were removed.
int remove_abandoned_exports(const std::filesystem::path& folder);

}  // namespace tessary::media
