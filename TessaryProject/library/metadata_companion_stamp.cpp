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

CompanionStatus statusOf(const std::filesystem::path& companion, const char* extension) {
    struct stat status {};
    if (::lstat(companion.c_str(), &status) != 0) {
        const int error = errno;
        return {error == ENOENT, std::string(extension) + ":error=" + std::to_string(error)};
    }
    const bool readable = ::access(companion.c_str(), R_OK) == 0;
    std::string text = std::string(extension) + ":device=" + std::to_string(static_cast<std::uint64_t>(status.st_dev)) +
                       ",inode=" + std::to_string(static_cast<std::uint64_t>(status.st_ino)) +
                       ",size=" + std::to_string(static_cast<std::int64_t>(status.st_size)) +
                       ",mode=" + std::to_string(static_cast<std::uint32_t>(status.st_mode)) +
                       ",modified=" + std::to_string(status.st_mtim.tv_sec) + "." +
                       std::to_string(status.st_mtim.tv_nsec) + ",changed=" + std::to_string(status.st_ctim.tv_sec) +
                       "." + std::to_string(status.st_ctim.tv_nsec) + ",readable=" + (readable ? "1" : "0");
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
