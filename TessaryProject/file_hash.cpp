/*
 * Turns platform failures into the project layer's errors, and hashes an open file through the
 * platform's streaming digest with its failures translated the same way.
 */
#include "TessaryProject/file_hash.hpp"

#include "platform/sha256.hpp"

#include <cerrno>

namespace tessary::project {

namespace {

constexpr size_t kHashChunkBytes = 1024 * 1024;

std::string file_error_sentence(const platform::Error& error) {
    if (error.is_out_of_space()) return "The disk is full.";
    if (error.code == EACCES || error.code == EPERM) return "Permission to use a file was refused.";
    // Tested before the read-or-save split below, which would otherwise describe a lock failure as
    // a failed read or save.
    if (error.operation == platform::Operation::lock) return "A file is in use by another program.";
    return error.is_read() ? "A file could not be read." : "A file could not be saved.";
}

}  // namespace

StoreError store_error(const platform::Error& error) {
    // Cancellation is split off first, so a requested stop is not reported as a file error.
    if (error.is_cancelled()) return cancelled_error();
    return StoreError{"file_error", file_error_sentence(error), error.message()};
}

StoreError cancelled_error() { return StoreError{"cancelled", "The operation was cancelled."}; }

Result<std::string> fileHash(int fd, const std::filesystem::path& path, std::stop_token stop) {
    auto digest = platform::digest_stream(fd, path, stop, kHashChunkBytes);
    if (!digest) return std::unexpected(store_error(digest.error()));
    return std::move(digest->sha256);
}

}  // namespace tessary::project
