/*
 * Makes one ProjectOwner at a time the holder of a project folder, by locking a file in its
 * .tessary folder. acquire() resolves the path, checks the folder, makes .tessary if needed, then
 * opens, checks and locks the file, and each step relies on the one before. The descriptor then
 * lives in the returned object until close() or the destructor gives it up.
 */
#include "TessaryProject/project_owner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "TessaryProject/project_store.hpp"

namespace tessary::project {

namespace fs = std::filesystem;

namespace {

StoreError error(const char* code, const char* message) { return StoreError{code, message}; }

// The path standardised, with symbolic links resolved as far as the path exists.
fs::path resolved(const fs::path& path) {
    std::error_code code;
    fs::path absolute = fs::absolute(path, code);
    // Neither call throws. If the absolute path cannot be found the given one is used, and if
    // resolving fails the path is only tidied as text: "/a/b/../c" becomes "/a/c" without looking
    // at links.
    if (code) absolute = path;
    fs::path canonical = fs::weakly_canonical(absolute, code);
    return code ? absolute.lexically_normal() : canonical;
}

// A file the opening makes in the project folder could not be made: the folder's own refusal when the system's
// reason is one (read-only, full, gone), else `code` with `message`.
StoreError opening_refusal(int number, const char* code, const char* message, const fs::path& path) {
    const std::string detail = path.string() + ": " + std::strerror(number);
    if (const std::optional<FolderTrouble> trouble = folderTrouble(number))
        return folderError(*trouble, FolderMoment::opening, detail);
    return StoreError{code, message, detail};
}

// lstat() does not follow a final link, so a link to a directory gives false, as does a missing
// path.
bool is_real_directory(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

Result<std::unique_ptr<ProjectOwner>> ProjectOwner::acquire(const fs::path& directory, bool create) {
    fs::path folder = resolved(directory);
    if (create) {
        std::error_code code;
        fs::create_directories(folder, code);
        if (code)
            return std::unexpected(StoreError{"file_error", "The project folder could not be created.",
                                              folder.string() + ": " + code.message()});
        // The first pass could resolve links only in the part that existed; now that the whole
        // folder exists, the stored path is worked out again.
        folder = resolved(folder);
    }
    if (!is_real_directory(folder)) {
        struct stat status {};
        // Separates a path that is gone from one that exists but is not a directory, such as a
        // plain file, which gets the general message below.
        if (::lstat(folder.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return std::unexpected(folderError(FolderTrouble::missing, FolderMoment::opening, folder.string()));
        return std::unexpected(error("missing_project", "The project directory could not be found."));
    }
    if (!create && !ProjectStore::looksLikeProject(folder))
        return std::unexpected(error("missing_project", "This folder does not contain a Tessary project."));

    const fs::path metadata = folder / ".tessary";
    struct stat status {};
    if (::lstat(metadata.c_str(), &status) != 0) {
        if (errno != ENOENT) return std::unexpected(error("owner_lock", "Project ownership could not be inspected."));
        // EEXIST means that someone else made the entry after lstat(); the directory check that
        // follows decides whether it can be used.
        if (::mkdir(metadata.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(
                opening_refusal(errno, "file_error", "The project folder could not be created.", metadata));
    }
    if (!is_real_directory(metadata))
        return std::unexpected(error("unsafe_path", "Project metadata must use a real directory."));

    const fs::path lockPath = metadata / "owner.lock";
    // O_CLOEXEC matters for the lock: flock() belongs to the open file, so a started program that
    // inherited the descriptor could keep the project locked after this owner is gone.
    platform::UniqueFd descriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!descriptor.is_open())
        return std::unexpected(
            opening_refusal(errno, "owner_lock", "The project owner lock could not be opened.", lockPath));
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid())
        return std::unexpected(error("owner_lock", "The project owner lock is not an owner-controlled regular file."));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting, which is how a
    // second owner is told apart from a real locking error.
    if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::unexpected(error("project_owned", "This project is open in another Tessary process."));
        return std::unexpected(error("owner_lock", "The project owner lock could not be acquired."));
    }
    return std::unique_ptr<ProjectOwner>(new ProjectOwner(std::move(folder), std::move(descriptor)));
}

// The destructor calls this too, so a second call must be harmless: it finds the descriptor closed
// and returns. The mutex keeps isHeld() on another thread from reading the descriptor while it is
// replaced.
void ProjectOwner::close() noexcept {
    std::scoped_lock guard(m_lock);
    if (!m_descriptor.is_open()) return;
    (void)::flock(m_descriptor.get(), LOCK_UN);  // closing releases it as well; unlocking first is explicit
    m_descriptor = platform::UniqueFd();
}

bool ProjectOwner::isHeld() const {
    std::scoped_lock guard(m_lock);
    return m_descriptor.is_open();
}

}  // namespace tessary::project
