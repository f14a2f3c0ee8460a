#pragma once

// The file primitives every writer of the model store goes through. Paths are inspected without following
// a final symbolic link, and files are opened with links refused.

#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store_error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::model_store {

// "." and ".." resolved in the text, no trailing separator; links are not resolved.
[[nodiscard]] std::filesystem::path standard_path(const std::filesystem::path& path);

// Creates `folder` and its missing parents below `root` with 0700, component by component, and gives its
// standard path. The root (and its missing parents) is created first when absent; the root alone may be a
// link to a folder. Fails with `unsafePath` for a folder outside the root or a component that is a link or
// not a folder, and with `unavailable` ("cannot create <name>...") when a folder cannot be made.
[[nodiscard]] Result<std::filesystem::path> createPrivateDirectories(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& root);

// Removes a file tree without following links (a link is removed itself); a missing item is no error.
// Fails with the listing's platform error or `unavailable` "cannot remove <name>".
[[nodiscard]] Result<void> removeTree(const std::filesystem::path& path);

// Renames the item into `trash` as "<name>.<UUID>" (creating the trash folder when needed) and removes it
// there, so nothing is seen half-deleted under its own name. A missing item is no error. Fails with
// `unavailable` "cannot move <name> aside" (the item stays), or as `removeTree` (the rest stays in the trash).
[[nodiscard]] Result<void> moveAside(const std::filesystem::path& item, const std::filesystem::path& trash);

// Relative path ("a/b") of every non-folder item below a folder, with its file-type bits (S_IFMT).
using FileTypeMap = std::map<std::string, uint16_t>;

// Adds every non-folder item below `folder` to `map`, hidden ones included; links are recorded, not
// followed; items that vanish meanwhile are skipped. Fails with the listing's error, or with `unsafePath`
// at a folder 32 levels below the start. Start with an empty prefix and depth 0.
[[nodiscard]] Result<void> walkFiles(const std::filesystem::path& folder, const std::string& prefix, int depth,
                                     FileTypeMap& map);

// The whole of a small regular file, or nothing when no file is there. Fails with `invalidRecord` <name>
// for a link, a folder or other non-regular item, a file larger than `limit` or one that cannot be opened;
// a read error (or a transient open failure: EMFILE, ENFILE, EIO, ENOMEM) is passed on as platform error.
[[nodiscard]] Result<std::optional<std::string>> readBoundedFile(const std::filesystem::path& path, size_t limit);

// Replaces `target` through a hidden temporary file in its folder (the folder is not flushed). Fails with
// `unavailable` "cannot write <name>" (temporary not creatable) or "cannot replace <name>" (rename), or the
// platform error of writing or flushing; the target is unchanged on failure and no temporary is left.
[[nodiscard]] Result<void> writeFileAtomically(std::string_view bytes, const std::filesystem::path& target,
                                               mode_t mode);

// Marks a folder as not to be backed up (the freedesktop attribute "user.xdg.robots.backup" = "false"),
// unless it already is. A file system without user attributes is left as it is. Fails with `unavailable`
// "cannot exclude <name> from backup".
[[nodiscard]] Result<void> excludeFromBackup(const std::filesystem::path& folder);

// The byte count and SHA-256 (lowercase hexadecimal) of a file's contents.
struct FileDigest {
    int64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Reads a regular file in 4 MiB chunks with bounded memory, checking `stop` once per chunk. Fails with
// `unsafePath` <path> for a missing or non-regular item, `unavailable` "cannot read <name>" when it cannot
// be opened, a read's platform error, or cancellation.
[[nodiscard]] Result<FileDigest> digestFile(const std::filesystem::path& path, std::stop_token stop = {});

// Checks a file against its pinned size and digest. Fails with `integrity` <file.path> only on a proven
// mismatch (missing, not a regular file, wrong size, wrong digest); a failure to read passes on as itself.
[[nodiscard]] Result<void> verifyFile(const std::filesystem::path& path, const ModelFile& file,
                                      std::stop_token stop = {});

}  // namespace tessary::model_store
