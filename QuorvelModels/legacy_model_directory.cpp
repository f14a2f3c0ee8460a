/*
 * Decides whether a folder holds nothing but what its description allows, and deletes it only
 * then. The check walks the folder, adding up file sizes, and stops at the first item that does
 * not fit; that item's text becomes the reason of the kept outcome. Only after a full match is the
 * folder renamed to a hidden sibling and removed, and then the parent is tidied. Nothing is
 * changed on disk before the whole check has passed.
 */
#include "QuorvelModels/legacy_model_directory.hpp"

#include "QuorvelModels/file_helpers.hpp"
#include "base/try.hpp"
#include "platform/directory_listing.hpp"
#include "platform/file_status.hpp"
#include "platform/random_uuid.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;

// Why the folder is not what the old application left: the text of a `kept` outcome.
struct Mismatch {
    std::string reason;
};

// A value, or the reason the folder must stay, so that a helper's reason can travel unchanged up
// to removeIfExactMatch.
template <class T> using Check = std::expected<T, Mismatch>;

Mismatch unexpected_item(const std::string& label) { return {"unexpected " + label}; }

Check<std::vector<std::string>> list(const fs::path& folder) {
    auto names = platform::list_directory(folder);
    // A folder that cannot be listed counts as a mismatch, with the system error's text as the
    // reason: what cannot be seen cannot be matched.
    if (!names) return std::unexpected(Mismatch{Error(names.error()).detail()});
    return *names;
}

// A missing path and a failed look both give nothing. Callers that need the item treat nothing as
// a refusal, while removeIfExactMatch reports it as absent.
std::optional<struct stat> status_of(const fs::path& path) {
    auto status = platform::inspect(path);
    if (!status || !*status) return std::nullopt;
    return **status;
}

// A folder that may hold only regular files of the user, each no larger than `largest` (and, when
// `allowed` is given, with one of its names); nothing deeper.
Check<int64_t> check_subfolder(const fs::path& folder, const std::string& label, int64_t largest,
                               const std::set<std::string>* allowed) {
    int64_t total = 0;
    for (const std::string& name : TRY(list(folder))) {
        const std::optional<struct stat> status = status_of(folder / name);
        // The type test is what forbids going deeper: a folder in here is not a regular file, so
        // it is refused like any stray item. A size equal to the limit passes.
        if (!status || !S_ISREG(status->st_mode) || status->st_uid != ::getuid() || status->st_size > largest ||
            (allowed != nullptr && !allowed->contains(name)))
            return std::unexpected(unexpected_item(label + "/" + name));
        total += status->st_size;
    }
    return total;
}

}  // namespace

LegacyModelDirectory::LegacyModelDirectory(const fs::path& parent, std::string name,
                                           std::map<std::string, int64_t> files, std::set<std::string> fileDirectories,
                                           std::set<std::string> stagingDirectories, std::set<std::string> stagingFiles)
    : m_parent(standard_path(parent)),
      m_name(std::move(name)),
      m_files(std::move(files)),
      m_fileDirectories(std::move(fileDirectories)),
      m_stagingDirectories(std::move(stagingDirectories)),
      m_stagingFiles(std::move(stagingFiles)) {}

namespace {

// Looks at the folder itself first, then at each item in it. The result is the sum of the file
// sizes, which the caller reports after the files are gone.
Check<int64_t> check_exact_match(const LegacyModelDirectory& legacy, const struct stat& folder_status) {
    if (!S_ISDIR(folder_status.st_mode)) return std::unexpected(Mismatch{"not a directory"});
    if (folder_status.st_uid != ::getuid()) return std::unexpected(Mismatch{"owned by another user"});
    // Refuses only a parent that was seen and is not a directory; when no status comes back, the
    // check goes on.
    if (const std::optional<struct stat> parent = status_of(legacy.parent()); parent && !S_ISDIR(parent->st_mode))
        return std::unexpected(Mismatch{"parent is not a directory"});

    // Resume and staging files have no listed sizes, so the largest listed one bounds them: sizes
    // 10 and 4 give a limit of 10. With no listed files the limit is 0 and only empty ones pass.
    int64_t largest = 0;
    for (const auto& [name, size] : legacy.files()) largest = std::max(largest, size);
    const fs::path folder = legacy.directory();
    int64_t total = 0;
    for (const std::string& name : TRY(list(folder))) {
        const std::optional<struct stat> status = status_of(folder / name);
        if (!status || status->st_uid != ::getuid()) return std::unexpected(Mismatch{"unreadable " + name});
        const bool is_folder = S_ISDIR(status->st_mode);
        // A listed name is settled in this branch: a folder bearing a file's name is refused here
        // and never reaches the folder branches.
        if (const auto known = legacy.files().find(name); known != legacy.files().end()) {
            if (!S_ISREG(status->st_mode) || status->st_size > known->second)
                return std::unexpected(unexpected_item(name));
            total += status->st_size;
        } else if (is_folder && legacy.fileDirectories().contains(name)) {
            // The null set means that any file name will do; type, owner and size still count.
            total += TRY(check_subfolder(folder / name, name, largest, nullptr));
        } else if (is_folder && legacy.stagingDirectories().contains(name)) {
            for (const std::string& child : TRY(list(folder / name))) {
                const std::string label = name + "/" + child;
                const std::optional<struct stat> child_status = status_of(folder / name / child);
                // Staging has one more level: each child must be a folder named by a UUID, and
                // only its files are held to the staging names.
                if (!platform::is_uuid_text(child) || !child_status || !S_ISDIR(child_status->st_mode))
                    return std::unexpected(unexpected_item(label));
                total += TRY(check_subfolder(folder / name / child, label, largest, &legacy.stagingFiles()));
            }
        } else {
            return std::unexpected(unexpected_item(name));
        }
    }
    return total;
}

// Removes the parent when the removal left it empty, or holding only a Finder leftover; failures change
// nothing that matters.
void tidy_parent(const fs::path& parent) {
    // The listing only decides whether to try. The rmdir at the end succeeds on an empty folder
    // alone, so an item that arrives in between keeps the parent in place.
    auto names = platform::list_directory(parent);
    if (!names) return;
    if (names->size() == 1 && names->front() == ".DS_Store")
        (void)::unlink((parent / ".DS_Store").c_str());
    else if (!names->empty())
        return;
    (void)::rmdir(parent.c_str());
}

}  // namespace

LegacyModelDirectory::Outcome LegacyModelDirectory::removeIfExactMatch() const {
    const std::optional<struct stat> status = status_of(directory());
    if (!status) return Outcome::absent();
    const Check<int64_t> total = check_exact_match(*this, *status);
    if (!total) return Outcome::kept(total.error().reason);

    // The new name has the same parent, so the rename stays within one folder, and the UUID keeps
    // it clear of earlier leftovers. If the removal stops halfway, the remains lie under the
    // hidden name and the original name is already free.
    const fs::path aside = m_parent / ("." + m_name + ".removing-" + platform::random_uuid());
    if (::rename(directory().c_str(), aside.c_str()) != 0)
        return Outcome::kept("could not move aside (errno " + std::to_string(errno) + ")");
    if (auto removed = removeTree(aside); !removed) return Outcome::kept("partly removed: " + removed.error().detail());
    tidy_parent(m_parent);
    return Outcome::removed(*total);
}

}  // namespace tessary::model_store
