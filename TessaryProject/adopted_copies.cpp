/*
 * Stamps a project's id on a file as an extended attribute, and after a commit unlinks old image
 * files whose content-addressed twin has taken their place. The clean-up compares the snapshot
 * from before the commit with the one the store now holds, and pairs assets by id. It then checks
 * both files of a pair through one folder descriptor. The order matters: statuses are taken first,
 * then each file is opened and hashed, and the old name is looked up once more just before it is
 * unlinked. A failed check skips to the next asset.
 */
#include "TessaryProject/adopted_copies.hpp"

#include "TessaryProject/file_hash.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace tessary::project {

namespace {

std::optional<struct stat> regularFileStatus(const std::string& name, int folder) {
    struct stat status {};
    // With AT_SYMLINK_NOFOLLOW a link reports its own type, so it fails S_ISREG just as a folder
    // does. A missing name gives nothing too.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status;
}

// An inode number is unique only within its device, so both must match. Two hard links to one file
// count as the same file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens name in the folder without following a link and proves it is still `expected` and holds `hash`.
bool is_proven_file(int folder, const std::string& name, const struct stat& expected, const std::string& hash,
                    const std::optional<std::string>& markedFor) {
    // The checks below all go through this one descriptor, so they concern a single file even if
    // the name is given to another meanwhile.
    platform::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) return false;
    struct stat status {};
    // The name may have been replaced between the caller's fstatat and the open; device and inode
    // tie the opened file to the one seen earlier.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !same_file(status, expected)) return false;
    // Only the old copy is checked for the mark. The replacement is passed std::nullopt, so it
    // need not carry one.
    if (markedFor && !AdoptedCopy::isMarked(fd.get(), *markedFor)) return false;
    auto actual = fileHash(fd.get(), name, {});
    return actual && *actual == hash;
}

}  // namespace

namespace {

Result<void> marked(int status, std::string_view projectId, int error) {
    if (status == 0) return {};
    return std::unexpected(StoreError{"adopted_mark", "The pasted file could not be marked as a Tessary copy.",
                                      projectId.empty() ? "empty project id" : std::strerror(error)});
}

}  // namespace

Result<void> AdoptedCopy::mark(const std::filesystem::path& path, std::string_view projectId) {
    // No system call is made for an empty id; the -1 leads to the error, and the 0 is not used
    // because the detail then reads "empty project id".
    if (projectId.empty()) return marked(-1, projectId, 0);
    const int status = ::lsetxattr(path.c_str(), kAttribute, projectId.data(), projectId.size(), 0);
    return marked(status, projectId, errno);
}

Result<void> AdoptedCopy::mark(int descriptor, std::string_view projectId) {
    if (projectId.empty()) return marked(-1, projectId, 0);
    const int status = ::fsetxattr(descriptor, kAttribute, projectId.data(), projectId.size(), 0);
    return marked(status, projectId, errno);
}

bool AdoptedCopy::isMarked(const std::filesystem::path& path, std::string_view projectId) {
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return file.is_open() && isMarked(file.get(), projectId);
}

bool AdoptedCopy::isMarked(int descriptor, std::string_view projectId) {
    if (projectId.empty()) return false;
    // One byte more than the id lets a slightly longer value show its length. For "project-1" the
    // buffer has 10 bytes: a stored "project-10" returns 10, not 9, and anything longer fails with
    // -1.
    std::string value(projectId.size() + 1, '\0');
    const ssize_t size = ::fgetxattr(descriptor, kAttribute, value.data(), value.size());
    // The size is compared first, so a -1 never becomes the length of the view.
    return size == ssize_t(projectId.size()) && std::string_view(value.data(), size_t(size)) == projectId;
}

std::optional<std::string> collectedFileName(std::string_view relativePath) {
    const size_t slash = relativePath.find('/');
    if (slash == std::string_view::npos || relativePath.substr(0, slash) != "assets") return std::nullopt;
    const std::string_view name = relativePath.substr(slash + 1);
    // A name without a further slash, "." or ".." keeps the later calls relative to the folder
    // descriptor inside that folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

void removeSupersededCopies(const model::Snapshot& before, const std::filesystem::path& projectDirectory,
                            CollectionStore& store) {
    const model::Snapshot committed = store.committedSnapshot();
    const std::string& projectId = committed.project.id;
    const std::vector<model::Asset>& newAssets = committed.project.assets;
    std::set<std::string, std::less<>> referenced;
    for (const model::Asset& asset : newAssets) {
        if (asset.locator.kind == "relative") referenced.insert(asset.locator.path);
    }

    platform::UniqueFd folder(
        ::open((projectDirectory / "assets").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open() || before.project.assets.empty()) return;
    // Set by the first deletion, so the folder is synced once after the loop and not at all when
    // nothing went.
    bool deleted = false;
    for (const model::Asset& old : before.project.assets) {
        if (old.kind != "image" || old.locator.kind != "relative" || !old.contentHash) continue;
        const std::string& hash = *old.contentHash;
        // A path that any committed asset still uses keeps its file, even when that asset is not
        // the one that had it before.
        if (referenced.contains(old.locator.path)) continue;
        const auto oldName = collectedFileName(old.locator.path);
        // A name that starts with the hash is already content-addressed. With hash "ab12",
        // "holiday.png" goes on to the next checks and "ab12.png" is skipped.
        if (!oldName || oldName->starts_with(hash)) continue;
        const model::Asset* replacement = nullptr;
        for (const model::Asset& asset : newAssets) {
            if (asset.id == old.id) {
                replacement = &asset;
                break;
            }
        }
        if (!replacement || replacement->contentHash != old.contentHash || replacement->locator.kind != "relative")
            continue;
        const auto newName = collectedFileName(replacement->locator.path);
        if (!newName || *newName == *oldName || !newName->starts_with(hash)) continue;
        const auto s1 = regularFileStatus(*oldName, folder.get());
        const auto s2 = regularFileStatus(*newName, folder.get());
        // If both names are hard links to one file there is no separate replacement, so the old
        // name stays.
        if (!s1 || !s2 || same_file(*s1, *s2)) continue;
        if (!is_proven_file(folder.get(), *oldName, *s1, hash, projectId)) continue;
        if (!is_proven_file(folder.get(), *newName, *s2, hash, std::nullopt)) continue;
        // Hashing can take long, and unlinkat works on a name, not on the descriptor that was
        // checked; the name must still lead to the same file.
        const auto s3 = regularFileStatus(*oldName, folder.get());
        if (!s3 || !same_file(*s3, *s1)) continue;
        if (::unlinkat(folder.get(), oldName->c_str(), 0) == 0) deleted = true;
    }
    if (deleted) (void)::fsync(folder.get());  // best effort: a lost deletion only leaves a superseded copy
}

}  // namespace tessary::project
