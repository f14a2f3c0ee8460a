#pragma once

#include "TessaryMedia/media_render_error.hpp"
#include "platform/file_stamp.hpp"
#include "platform/serial_executor.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::media {

// The stamp of a source file: the store's stamp type, shared.
using MediaSourceStamp = platform::FileStamp;

// The stamp of the regular file a path names, following symbolic links. file_unavailable "The linked source
// cannot be read. Locate the original file." when its status cannot be read; "The linked source is no longer a
// regular file." for anything but a regular file.
[[nodiscard]] MediaResult<MediaSourceStamp> media_source_stamp(const std::filesystem::path& path);
// The stamp of an open file; file_unavailable "The linked source could not be inspected while reading." when
// its status cannot be read.
[[nodiscard]] MediaResult<MediaSourceStamp> media_source_stamp(int fd);

// Who a linked source is: its standardised path (links not replaced), the SHA-256 of its whole content as 64
// lowercase hexadecimal digits, and the stamp that hash belongs to.
struct MediaSourceIdentity {
    std::string assetID;
    std::filesystem::path url;
    std::string hash;
    MediaSourceStamp stamp;
    friend bool operator==(const MediaSourceIdentity&, const MediaSourceIdentity&) = default;

    // Re-checks by stamp alone, in order, that each identity's file is still the file it was: cancelled, or
    // the first failure (file_unavailable, changed_source) carrying that identity's asset id. Reads no content.
    [[nodiscard]] static MediaResult<void> requireUnchanged(const std::vector<MediaSourceIdentity>& identities,
                                                            std::stop_token stop = {});
};

// The identities of source files, computed on the cache's own thread one request at a time, so that an
// unchanged file (equal stamp) is hashed once. Keeps the 128 paths used most recently, and for each pair of
// asset and path the hash first seen when no hash was expected. A failed request changes neither.
class MediaSourceIdentityCache {
public:
    // Called after each chunk is read while hashing, on the cache's thread: lets tests change a file mid-read.
    using ChunkObserver = std::function<void(const std::filesystem::path&)>;

    explicit MediaSourceIdentityCache(ChunkObserver observer = {});
    MediaSourceIdentityCache(const MediaSourceIdentityCache&) = delete;
    MediaSourceIdentityCache& operator=(const MediaSourceIdentityCache&) = delete;

    // The composition's cache, shared by every media composer; created on first use.
    [[nodiscard]] static MediaSourceIdentityCache& shared();

    // The identity of the file at `path` for `assetID`. With `expectedHash` the content must have exactly that
    // hash (letter case included); without, the same asset and path must keep the hash first seen. Fails with
    // changed_source when the file changes while read or a hash differs, with the stamp readers' errors, with
    // a platform read failure as file_unavailable, or cancelled; errors carry no asset id.
    [[nodiscard]] MediaResult<MediaSourceIdentity> identity(const std::filesystem::path& path,
                                                            const std::string& assetID,
                                                            const std::optional<std::string>& expectedHash,
                                                            std::stop_token stop = {});

    // requireUnchanged run on this cache's thread, after any hash in progress.
    [[nodiscard]] MediaResult<void> requireUnchanged(const std::vector<MediaSourceIdentity>& identities,
                                                     std::stop_token stop = {});

    // How many files this cache has read and hashed to the end (statistics and tests).
    [[nodiscard]] std::uint64_t hashesComputed();

    static constexpr std::size_t kCapacity = 128;

private:
    struct Entry {
        MediaSourceIdentity identity;
        std::uint64_t used = 0;
    };
    MediaResult<MediaSourceIdentity> computeIdentity(const std::filesystem::path& path, const std::string& assetID,
                                                     const std::optional<std::string>& expectedHash,
                                                     std::stop_token stop);

    // Touched only on m_executor's thread.
    std::map<std::string, Entry> m_cache;
    std::map<std::string, std::string> m_pendingBindings;
    std::uint64_t m_generation = 0;
    std::uint64_t m_hashes = 0;
    ChunkObserver m_observer;
    platform::SerialExecutor m_executor;  // last: its thread stops before the state goes
};

// The proof that a source was verified against its recorded hash, and the cache that computed it.
struct MediaSourceVerification {
    MediaSourceIdentity identity;
    MediaSourceIdentityCache* cache = nullptr;  // process-wide, never released

    // The identity re-checked by stamp on its cache; errors carry the asset id.
    [[nodiscard]] MediaResult<void> check(std::stop_token stop = {}) const;
};

struct MediaSourceValidation {
    // The library's verification cache; created on first use, independent of the composition's.
    [[nodiscard]] static MediaSourceIdentityCache& cache();
    // Verifies the file against `expectedHash` on the verification cache; errors pass through sourceFailure.
    [[nodiscard]] static MediaResult<MediaSourceVerification> verify(const std::filesystem::path& path,
                                                                     const std::string& assetID,
                                                                     const std::string& expectedHash,
                                                                     std::stop_token stop = {});
};

}  // namespace tessary::media
