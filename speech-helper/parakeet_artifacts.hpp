#pragma once

#include "platform/file_stamp.hpp"
#include "speech-helper/speech_failure.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

inline constexpr std::size_t kPinnedFileCount = 19;

// The one model build a helper loads: the identities it reports and its 19 files. A table whose values are not
// recorded (size 0, empty digest) matches no file, so nothing unknown ever loads.
struct PinnedModel {
    std::string_view engine;
    std::string_view model;
    std::array<PinnedFile, kPinnedFileCount> files;
};

// The pinned model of the shipping helper (the published TorchScript pack).
[[nodiscard]] const PinnedModel& shipping_parakeet_model();

namespace ParakeetArtifacts {

// The fingerprint of the file when it is a regular file (opened without following a link) of exactly `bytes`
// bytes whose SHA-256 is `sha256`, read while it did not change and still named by the path; none otherwise.
// A read error is passed on.
[[nodiscard]] HelperResult<std::optional<FileFingerprint>> verifyFile(const std::filesystem::path& path,
                                                                      std::int64_t bytes, std::string_view sha256);

// Checks that the folder (links in its own path resolved) holds exactly the pinned files, byte for byte, and
// nothing else but folders; gives each file's fingerprint by its path. Fails with an integrity failure naming
// the first offending entry in walk order.
[[nodiscard]] HelperResult<std::map<std::string, FileFingerprint>> verify(const std::filesystem::path& directory,
                                                                          const PinnedModel& pins);

}  // namespace ParakeetArtifacts
}  // namespace tessary::speech_helper
