#include "TessaryMedia/export/export_temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/random_uuid.hpp"

namespace tessary::media {
namespace {

constexpr std::string_view kPrefix = ".tessary-export-";
constexpr std::string_view kSuffix = ".mp4";
// An empty file younger than this may be one a running export has created but not yet locked.
constexpr time_t kEmptyGraceSeconds = 60;

bool is_export_name(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    const std::string_view uuid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    for (char c : uuid)
        if (c >= 'a' && c <= 'f') return false;  // ours are written in upper case
    return platform::is_uuid_text(uuid);
}

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { (void)::closedir(directory); }
};

}  // namespace

MediaRenderError export_folder_refusal(int errorNumber, const std::filesystem::path& folder,
                                       const std::filesystem::path& path) {
    std::string sentence;
    switch (errorNumber) {
    case EROFS:
    case EACCES:
    case EPERM:
        sentence =
            "The video can\u2019t be saved in this folder because it is read-only. Choose another folder, or "
            "make this one writable, then export again.";
        break;
    case ENOSPC:
    case EDQUOT:
        sentence =
            "The video can\u2019t be saved in this folder because its disk is full. Free some space, or choose "
            "another folder, then export again.";
        break;
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
        sentence =
            "The folder to save the video in is not there any more. Choose an existing folder, then export "
            "again.";
        break;
    default:
        sentence =
            "The video can\u2019t be saved in this folder. Check the folder and its drive, or choose another "
            "folder, then export again.";
    }
    return MediaRenderError{
        "file_error", std::move(sentence), std::nullopt,
        path.string() + ": " + std::strerror(errorNumber) + " (errno " + std::to_string(errorNumber) + ")",
        folder.string()};
}

MediaResult<ExportTemporary> ExportTemporary::create(const std::filesystem::path& folder) {
    (void)remove_abandoned_exports(folder);  // what cannot be removed is no reason to refuse this export
    const std::filesystem::path path = folder / (std::string(kPrefix) + platform::random_uuid() + std::string(kSuffix));
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.is_open()) return std::unexpected(export_folder_refusal(errno, folder, path));
    // Never contended: the name is new. Only a file system without locks refuses, and then the file is merely
    // unprotected from a sweep during its first minute.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    return ExportTemporary(path, std::move(fd));
}

ExportTemporary::~ExportTemporary() {
    if (!m_path.empty()) (void)::unlink(m_path.c_str());  // nothing there (published) is no failure
}

int remove_abandoned_exports(const std::filesystem::path& folder) {
    platform::UniqueFd directoryFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directoryFd.is_open()) return 0;
    const int listed = ::fcntl(directoryFd.get(), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return 0;
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listed));
    if (!directory) {
        (void)::close(listed);
        return 0;
    }
    int removed = 0;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(directory.get())) {
        if (!is_export_name(entry->d_name)) continue;
        platform::UniqueFd file(
            ::openat(directoryFd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.is_open()) continue;
        struct stat status {};
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
        if (status.st_size == 0 && now - status.st_mtime < kEmptyGraceSeconds) continue;
        // Held by a running export: its writer keeps the lock until the file is published or removed.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The name must still lead to the file examined (not one put there meanwhile).
        struct stat again {};
        if (::fstatat(directoryFd.get(), entry->d_name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
            again.st_ino != status.st_ino || again.st_dev != status.st_dev)
            continue;
        if (::unlinkat(directoryFd.get(), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace tessary::media
