/*
 * Copies identity, size and times out of a stat result into fixed-width fields, so stamps compare
 * field by field.
 */
#include "platform/file_stamp.hpp"

namespace tessary::platform {

// Makes no system call: the stamp is only as fresh as the status passed in.
FileStamp FileStamp::from_status(const struct stat& status) noexcept {
    return FileStamp{
        .device = static_cast<std::uint64_t>(status.st_dev),
        .inode = static_cast<std::uint64_t>(status.st_ino),
        .size = static_cast<std::int64_t>(status.st_size),
        .modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
        .modifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_nsec),
        .changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec),
        .changedNanos = static_cast<std::int64_t>(status.st_ctim.tv_nsec),
    };
}

}  // namespace tessary::platform
