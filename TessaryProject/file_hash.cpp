#include "TessaryProject/file_hash.hpp"

#include "platform/sha256.hpp"

namespace tessary::project {

namespace {
constexpr size_t kHashChunkBytes = 1024 * 1024;
}

StoreError storeError(const platform::Error& error) {
    if (error.is_cancelled()) return cancelledError();
    return StoreError{"file_error", error.message()};
}

StoreError cancelledError() { return StoreError{"cancelled", "The operation was cancelled."}; }

Result<std::string> fileHash(int fd, const std::filesystem::path& path, std::stop_token stop) {
    auto digest = platform::digest_stream(fd, path, stop, kHashChunkBytes);
    if (!digest) return std::unexpected(storeError(digest.error()));
    return std::move(digest->sha256);
}

}  // namespace tessary::project
