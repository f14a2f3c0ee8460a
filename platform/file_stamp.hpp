#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace tessary::platform {

// The cheap identity of a regular file as the file system reports it: which file (the full 64-bit device and
// the inode), how large, and when its contents and its status last changed, to the nanosecond. Equal only when
// all seven fields are equal, so a rewrite, a touch, a permission change, a new hard link or a replacement by
// an identical copy all make a fresh stamp differ. The one stamp of the store and the media layer.
struct FileStamp {
    std::uint64_t device = 0;  // st_dev whole: 32 bits would confuse files of two devices
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanos = 0;

    // The fields copied from a status already queried (no check of the file's type).
    [[nodiscard]] static FileStamp from_status(const struct stat& status) noexcept;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace tessary::platform
