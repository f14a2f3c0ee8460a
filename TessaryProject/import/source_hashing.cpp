/*
 * Computes file digests and ties a digest to one state of the file. hash_unchanged_file wraps
 * hash_regular_file in two stamp comparisons, and verify_linked_content compares its result with
 * the digest stored in the asset.
 */
#include "TessaryProject/import/source_hashing.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "base/try.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tessary::project {
namespace {

// Turns a stop request into the cancelled error, so that TRY_VOID can end the caller with it.
Result<void> check_hashing_stop(std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return {};
}

}  // namespace

Result<std::string> hash_regular_file(const std::filesystem::path& path, std::stop_token stop) {
    // The type is checked on the open descriptor and not on the path, so the file that gets hashed
    // is the one that was checked, even if the path is replaced in between.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(
            StoreError{"missing_source", "The linked recording is not an accessible regular file.", path.string()});
    return fileHash(fd.get(), path, stop);
}

Result<std::string> hash_unchanged_file(const std::filesystem::path& source, const SourceStamp& stamp,
                                        std::stop_token stop) {
    TRY_VOID(check_hashing_stop(stop));
    if (TRY(source_stamp_of(source)) != stamp) return std::unexpected(recording_changed());
    const std::string hash = TRY(hash_regular_file(source, stop));
    // Catches a write or replacement during the read, when the digest could mix old and new bytes.
    if (TRY(source_stamp_of(source)) != stamp) return std::unexpected(recording_changed());
    // A stop that arrived while hashing discards the finished digest.
    TRY_VOID(check_hashing_stop(stop));
    return hash;
}

Result<void> verify_linked_content(const model::Asset& asset, const std::filesystem::path& source,
                                   const SourceStamp& stamp, std::stop_token stop) {
    if (!asset.contentHash) return {};
    if (TRY(hash_unchanged_file(source, stamp, stop)) != *asset.contentHash)
        return std::unexpected(
            StoreError{"changed_source", "The linked file changed. Locate the original source before using it again."});
    return {};
}

}  // namespace tessary::project
