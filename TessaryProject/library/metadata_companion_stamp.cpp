#include "TessaryProject/library/metadata_companion_stamp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::project {

namespace {

struct CompanionStatus {
    bool missing = false;
    std::string text;
};

// One companion's entry: "<ext>:error:<errno>" when lstat fails, else twelve fields joined by ':' (extension,
// device, inode, size, mode word, owner, group, modification seconds and nanoseconds, change seconds and
// nanoseconds, readability). Readability is 0 for a regular file access() lets us read, the errno of a refused
// access(), and -1 for anything that is not a regular file (a link is described as the link).
CompanionStatus statusOf(const std::filesystem::path& companion, const char* extension) {
    struct stat status {};
    if (::lstat(companion.c_str(), &status) != 0) {
        const int error = errno;
        return {error == ENOENT, std::string(extension) + ":error:" + std::to_string(error)};
    }
    int readable = -1;
    if (S_ISREG(status.st_mode)) readable = ::access(companion.c_str(), R_OK) == 0 ? 0 : errno;
    const auto field = [](auto value) { return ":" + std::to_string(value); };
    std::string text =
        std::string(extension) + field(static_cast<std::uint64_t>(status.st_dev)) +
        field(static_cast<std::uint64_t>(status.st_ino)) + field(static_cast<std::int64_t>(status.st_size)) +
        field(static_cast<std::uint32_t>(status.st_mode)) + field(static_cast<std::uint32_t>(status.st_uid)) +
        field(static_cast<std::uint32_t>(status.st_gid)) + field(static_cast<std::int64_t>(status.st_mtim.tv_sec)) +
        field(static_cast<std::int64_t>(status.st_mtim.tv_nsec)) +
        field(static_cast<std::int64_t>(status.st_ctim.tv_sec)) +
        field(static_cast<std::int64_t>(status.st_ctim.tv_nsec)) + field(readable);
    return {false, std::move(text)};
}

}  // namespace

MetadataCompanionStamp MetadataCompanionStamp::of(const std::filesystem::path& source) {
    const std::filesystem::path normal = source.lexically_normal();
    std::filesystem::path lower = normal;
    std::filesystem::path upper = normal;
    lower.replace_extension("srt");
    upper.replace_extension("SRT");
    CompanionStatus first = statusOf(lower, "srt");
    CompanionStatus second = statusOf(upper, "SRT");
    if (first.missing && second.missing) return {{"metadata-companions-v1", "none"}};
    return {{"metadata-companions-v1", normal.string(), std::move(first.text), std::move(second.text)}};
}

}  // namespace tessary::project
