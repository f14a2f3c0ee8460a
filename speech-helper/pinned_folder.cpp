/*
 * Compares a model folder with a list of pins and records what each file looked like, so a later
 * check can notice changes without hashing again. verify_pinned_folder walks the tree and hands
 * each regular, pinned file to verify_pinned_file, which hashes it and returns its fingerprint.
 * The resulting map is the input of require_unchanged_files, which only takes a new status of each
 * path.
 */
#include "speech-helper/pinned_folder.hpp"

#include "base/try.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tessary::speech_helper {

namespace fs = std::filesystem;

FileFingerprint FileFingerprint::of(const struct stat& status) {
    return {platform::FileStamp::from_status(status), std::uint32_t(status.st_mode)};
}

// Uses lstat, so a link put in a file's place shows its own mode and inode and compares as
// different.
std::optional<FileFingerprint> FileFingerprint::at(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return of(status);
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return FileFingerprint::of(a) == FileFingerprint::of(b); }

HelperError integrity(std::string message) { return SpeechFailure::integrity(std::move(message)); }

}  // namespace

HelperResult<std::optional<FileFingerprint>> verify_pinned_file(const fs::path& path, std::int64_t bytes,
                                                                std::string_view sha256) {
    // A missing file, a link or a file that may not be opened gives none, not an error; only a
    // failure while reading is an error.
    const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return std::nullopt;
    const platform::UniqueFd fd(raw);
    struct stat before {};
    // The status comes from the open descriptor, so it describes the very file that is hashed.
    // These cheap tests run first, so a file of the wrong size is never read.
    if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size != bytes || bytes <= 0 ||
        sha256.size() != 64)
        return std::nullopt;
    auto digest = platform::digest_stream(fd.get(), path, {});
    if (!digest)
        return std::unexpected(HelperError::other("The model file could not be read: " + digest.error().message()));
    if (digest->bytes != bytes || digest->sha256 != sha256) return std::nullopt;
    struct stat after {};
    // Catches a file that was modified while it was being hashed.
    if (::fstat(fd.get(), &after) != 0 || !same_file(before, after)) return std::nullopt;
    // The descriptor stays on the old file if another is renamed over the path, so the path itself
    // is looked up again.
    const std::optional<FileFingerprint> named = FileFingerprint::at(path);
    if (!named || *named != FileFingerprint::of(before)) return std::nullopt;
    return FileFingerprint::of(before);
}

HelperResult<std::map<std::string, FileFingerprint>> verify_pinned_folder(const fs::path& directory,
                                                                          std::span<const PinnedFile> pins,
                                                                          const PinnedFolderWords& words) {
    std::error_code error;
    const fs::path root = fs::canonical(directory, error);
    if (error || !fs::is_directory(root, error)) return std::unexpected(integrity(words.missing));
    // The keys are views into the pins' text. Duplicate paths collapse into one entry, which is
    // why the final count uses this map and not the span.
    std::map<std::string_view, const PinnedFile*> pinned;
    for (const PinnedFile& file : pins) pinned.emplace(file.path, &file);

    // The walk visits entries in name order, each folder's contents right after the folder (pre-order), so the
    // first offending entry is the same on every run.
    std::map<std::string, FileFingerprint> verified;
    std::set<std::string> seen;
    // The trailing slash keeps a sibling such as /m/pack-old from counting as inside /m/pack.
    const std::string prefix = root.string() + "/";
    std::vector<std::vector<fs::path>> stack;
    // Each level of the stack is one folder's remaining entries. `error` is shared with the
    // enclosing function and ends the loop as soon as opening or advancing fails, so a partial
    // listing is never returned.
    const auto listed = [&](const fs::path& folder) -> HelperResult<std::vector<fs::path>> {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        if (error)
            return std::unexpected(HelperError::other("The model directory could not be read: " + error.message()));
        std::sort(entries.rbegin(), entries.rend());  // popped from the back: ascending
        return entries;
    };
    stack.push_back(TRY(listed(root)));
    while (!stack.empty()) {
        if (stack.back().empty()) {
            stack.pop_back();
            continue;
        }
        // Moved out by value: pushing a subfolder's listing may reallocate the stack, and a
        // reference into it would dangle.
        const fs::path entry = std::move(stack.back().back());
        stack.back().pop_back();
        // Does not follow links, so a link to a folder is refused below instead of being entered.
        const fs::file_status status = fs::symlink_status(entry, error);
        if (error)
            return std::unexpected(HelperError::other("The model directory could not be read: " + error.message()));
        const bool link = fs::is_symlink(status);
        if (fs::is_directory(status) && !link) {
            stack.push_back(TRY(listed(entry)));
            continue;
        }
        std::string name;
        if (link) {
            name = entry.filename().string();
        } else {
            // With root /m, the entry /m/Decoder.mlmodelc/model.mil becomes
            // "Decoder.mlmodelc/model.mil", the form the pins use.
            const std::string path = entry.lexically_normal().string();
            if (!path.starts_with(prefix)) return std::unexpected(integrity(words.unexpectedPath));
            name = path.substr(prefix.size());
        }
        const auto pin = pinned.find(name);
        // `link` is tested separately because a link's bare file name may equal a pinned path, as
        // with README.md.
        if (link || !fs::is_regular_file(status) || pin == pinned.end())
            return std::unexpected(integrity(words.unpinned(name)));
        const std::optional<FileFingerprint> fingerprint =
            TRY(verify_pinned_file(entry, pin->second->bytes, pin->second->sha256));
        if (!fingerprint) return std::unexpected(integrity(words.mismatched(name)));
        verified.emplace(entry.string(), *fingerprint);
        seen.insert(name);
    }
    // Every name in `seen` was found among the pins, so comparing counts is enough: 18 of 19 means
    // one is absent.
    if (seen.size() != pinned.size()) return std::unexpected(integrity(words.incomplete));
    return verified;
}

// Stops at the first difference in path order; an empty map succeeds.
HelperResult<void> require_unchanged_files(const std::map<std::string, FileFingerprint>& verified,
                                           std::string_view message) {
    for (const auto& [path, fingerprint] : verified) {
        const std::optional<FileFingerprint> now = FileFingerprint::at(path);
        if (!now || *now != fingerprint) return std::unexpected(SpeechFailure::modelChanged(std::string(message)));
    }
    return {};
}

}  // namespace tessary::speech_helper
