#pragma once

#include "platform/file_stamp.hpp"
#include "speech-helper/speech_failure.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::speech_helper {

// The identity of a file at one moment, from its own status record (a link is described itself): the file
// system's stamp (the whole 64-bit device, inode, size, both times to the nanosecond) and its type and
// permission bits.
struct FileFingerprint {
    platform::FileStamp stamp;
    std::uint32_t mode = 0;
    friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;

    [[nodiscard]] static FileFingerprint of(const struct stat& status);
    // lstat of the path; none when it fails.
    [[nodiscard]] static std::optional<FileFingerprint> at(const std::filesystem::path& path);
};

// One pinned model file: its path below the model folder, exact size and SHA-256 (64 lowercase hex digits).
struct PinnedFile {
    std::string_view path;
    std::int64_t bytes = 0;
    std::string_view sha256;
};

// The sentences a folder check fails with, for one model: the named ones take the offending entry's name.
struct PinnedFolderWords {
    std::string missing;                                      // the folder cannot be walked
    std::string unexpectedPath;                               // an entry resolves outside the folder
    std::function<std::string(std::string_view)> unpinned;    // a link, a non-regular file or one not pinned
    std::function<std::string(std::string_view)> mismatched;  // a pinned file of other bytes
    std::string incomplete;                                   // a pinned file is absent
};

// The fingerprint of the file when it is a regular file (opened without following a link) of exactly `bytes`
// bytes whose SHA-256 is `sha256`, read while it did not change and still named by the path; none otherwise.
// A read error is passed on.
[[nodiscard]] HelperResult<std::optional<FileFingerprint>> verify_pinned_file(const std::filesystem::path& path,
                                                                              std::int64_t bytes,
                                                                              std::string_view sha256);

// Checks that the folder (links in its own path resolved) holds exactly the pinned files, byte for byte, and
// nothing else but folders; gives each file's fingerprint by its path. Fails with an integrity failure worded by
// `words`, naming the first offending entry in walk order (names ascending, each folder's contents right after
// it). A pin whose size or digest is not recorded (0, empty) matches no file.
[[nodiscard]] HelperResult<std::map<std::string, FileFingerprint>> verify_pinned_folder(
    const std::filesystem::path& directory, std::span<const PinnedFile> pins, const PinnedFolderWords& words);

// Fails with `modelChanged` and the message when a verified file is gone or its fingerprint differs; the
// contents are not read again.
[[nodiscard]] HelperResult<void> require_unchanged_files(const std::map<std::string, FileFingerprint>& verified,
                                                         std::string_view message);

}  // namespace tessary::speech_helper
