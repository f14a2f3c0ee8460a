/*
 * Establishes which content a linked source file has, by a SHA-256 hash and a stamp taken from its
 * file status, and detects later changes. A request is queued on the cache's executor and the
 * caller waits for it; the job compares stamps and hashes the file only if no cached entry
 * matches. The hash is then held against the caller's expected one or the one first seen for that
 * asset and path. Later checks compare stamps alone, without reading content. The cache's maps and
 * counters are touched only inside executor jobs, so a new method must go through the executor
 * too.
 */
#include "TessaryMedia/media_source_identity.hpp"

#include "base/try.hpp"
#include "platform/open_file.hpp"
#include "platform/sha256.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

namespace tessary::media {
namespace {

// The read size handed to digest_stream, one mebibyte.
constexpr std::size_t kChunkBytes = 1024 * 1024;

// These three errors carry no asset id. requireUnchanged and verify add it through sourceFailure.
MediaRenderError unreadable_source() {
    return MediaRenderError{"file_unavailable", "The linked source cannot be read. Locate the original file."};
}
MediaRenderError not_regular() {
    return MediaRenderError{"file_unavailable", "The linked source is no longer a regular file."};
}
MediaRenderError changed() {
    return MediaRenderError{
        "changed_source",
        "A linked source changed. Relink the original file or import the changed recording as a new clip."};
}

// Folders, devices and pipes are refused here, so a stamp exists only for a regular file.
MediaResult<MediaSourceStamp> regular_file_stamp(const struct stat& status) {
    if ((status.st_mode & S_IFMT) != S_IFREG || status.st_size < 0) return std::unexpected(not_regular());
    return MediaSourceStamp::from_status(status);
}

// The path in standard form: absolute, "." and ".." and empty parts removed; links kept.
std::filesystem::path standardized(const std::filesystem::path& path) {
    // If the absolute path cannot be found, for instance because the working directory is gone,
    // the given path is tidied as it is instead of failing.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    return absolute.lexically_normal();
}

// Blocks until the job has finished. T must be a MediaResult, since an abandoned job is returned
// as a cancellation.
template <class T> T await(std::future<T> future) {
    try {
        return future.get();
    } catch (const std::future_error&) {  // the cache went away with the job queued
        return std::unexpected(cancelled_error());
    }
}

}  // namespace

MediaResult<MediaSourceStamp> media_source_stamp(const std::filesystem::path& path) {
    struct stat status {};
    int result;
    do {
        // Flag 0 follows symbolic links, so the stamp is that of the target. A call interrupted by
        // a signal is repeated.
        result = ::fstatat(AT_FDCWD, path.c_str(), &status, 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::unexpected(unreadable_source());
    return regular_file_stamp(status);
}

// Describes the file that is open, even if its path has since come to name another one.
MediaResult<MediaSourceStamp> media_source_stamp(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(
            MediaRenderError{"file_unavailable", "The linked source could not be inspected while reading."});
    return regular_file_stamp(status);
}

MediaResult<void> MediaSourceIdentity::requireUnchanged(const std::vector<MediaSourceIdentity>& identities,
                                                        std::stop_token stop) {
    // Ends at the first file that fails. An empty list succeeds.
    for (const MediaSourceIdentity& identity : identities) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        auto stamp = media_source_stamp(identity.url);
        if (!stamp) return std::unexpected(sourceFailure(stamp.error(), identity.assetID));
        if (*stamp != identity.stamp) return std::unexpected(sourceFailure(changed(), identity.assetID));
    }
    return {};
}

MediaSourceIdentityCache::MediaSourceIdentityCache(ChunkObserver observer) : m_observer(std::move(observer)) {}

MediaSourceIdentityCache& MediaSourceIdentityCache::shared() {
    static MediaSourceIdentityCache* cache = new MediaSourceIdentityCache();  // never released: lives with the process
    return *cache;
}

MediaResult<MediaSourceIdentity> MediaSourceIdentityCache::identity(const std::filesystem::path& path,
                                                                    const std::string& assetID,
                                                                    const std::optional<std::string>& expectedHash,
                                                                    std::stop_token stop) {
    // The arguments can be captured by reference because await keeps the caller here until the job
    // is over.
    return await(m_executor.submit([&, stop](std::stop_token own) {
        // One token that stops on the caller's request or on the cache's own (it is going away).
        std::stop_source both;
        // A callback whose token has already stopped runs at once, so an early request is not
        // lost. The joint source is declared first, so that it outlives both callbacks.
        std::stop_callback caller(stop, [&] { both.request_stop(); });
        std::stop_callback cache(own, [&] { both.request_stop(); });
        return computeIdentity(path, assetID, expectedHash, both.get_token());
    }));
}

MediaResult<void> MediaSourceIdentityCache::requireUnchanged(const std::vector<MediaSourceIdentity>& identities,
                                                             std::stop_token stop) {
    return await(m_executor.submit(
        [&, stop](std::stop_token) { return MediaSourceIdentity::requireUnchanged(identities, stop); }));
}

// Counts completed hashes, not lookups. It is read in a job because jobs change it.
std::uint64_t MediaSourceIdentityCache::hashesComputed() {
    return m_executor.submit([this](std::stop_token) { return m_hashes; }).get();
}

MediaResult<MediaSourceIdentity> MediaSourceIdentityCache::computeIdentity(
    const std::filesystem::path& given, const std::string& assetID, const std::optional<std::string>& expectedHash,
    std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    const std::filesystem::path path = standardized(given);
    const MediaSourceStamp first = TRY(media_source_stamp(path));
    ++m_generation;  // wraps by the rules of unsigned arithmetic
    const std::string key = path.string();

    MediaSourceIdentity result;
    // An equal stamp stands for equal content, so the stored hash is reused. The asset id is
    // replaced, since the entry may have been made for another asset using the same file.
    if (auto entry = m_cache.find(key); entry != m_cache.end() && entry->second.identity.stamp == first) {
        result = entry->second.identity;
        result.assetID = assetID;
    } else {
        auto fd = platform::open_file(path, O_RDONLY);
        if (!fd) return std::unexpected(unreadable_source());
        // The path could have been given to another file between the first stamp and the opening.
        if (TRY(media_source_stamp(fd->get())) != first) return std::unexpected(changed());
        auto digest = platform::digest_stream(fd->get(), path, stop, kChunkBytes, [&] {
            if (m_observer) m_observer(path);
        });
        if (!digest) return std::unexpected(digest.error().is_cancelled() ? cancelled_error() : unreadable_source());
        // The open file's stamp reveals writing during the hash; the path's stamp reveals that
        // another file took its place. Without both, the hash could be stored under a stamp it
        // does not belong to.
        if (TRY(media_source_stamp(fd->get())) != first || TRY(media_source_stamp(path)) != first)
            return std::unexpected(changed());
        ++m_hashes;
        result = MediaSourceIdentity{assetID, path, std::move(digest->sha256), first};
    }

    // The zero byte cannot occur in a path and keeps the two parts apart. Without it, asset "a"
    // with "/b/c" and asset "a/b" with "/c" would give the same key.
    const std::string binding = assetID + std::string(1, '\0') + key;
    // An expected hash decides alone and ends the provisional binding. Without one, the first hash
    // seen is remembered and later calls must match it: if the file gave H1 at first and gives H2
    // now, the answer is "changed_source". A mismatch returns before the cache is updated.
    if (expectedHash) {
        if (*expectedHash != result.hash) return std::unexpected(changed());
        m_pendingBindings.erase(binding);
    } else if (auto pending = m_pendingBindings.find(binding); pending != m_pendingBindings.end()) {
        if (pending->second != result.hash) return std::unexpected(changed());
    } else {
        m_pendingBindings.emplace(binding, result.hash);
    }

    // Also done on a hit, to renew the entry's mark of last use.
    m_cache.insert_or_assign(key, Entry{result, m_generation});
    // A call adds at most one entry, so removing the one with the lowest generation restores the
    // limit.
    if (m_cache.size() > kCapacity) {
        auto oldest = m_cache.begin();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        m_cache.erase(oldest);
    }
    return result;
}

MediaResult<void> MediaSourceVerification::check(std::stop_token stop) const {
    return cache->requireUnchanged({identity}, stop);
}

// A separate instance from MediaSourceIdentityCache::shared(), so the two share neither entries
// nor bindings.
MediaSourceIdentityCache& MediaSourceValidation::cache() {
    static MediaSourceIdentityCache* cache = new MediaSourceIdentityCache();  // never released: lives with the process
    return *cache;
}

MediaResult<MediaSourceVerification> MediaSourceValidation::verify(const std::filesystem::path& path,
                                                                   const std::string& assetID,
                                                                   const std::string& expectedHash,
                                                                   std::stop_token stop) {
    MediaSourceIdentityCache& verifier = cache();
    auto identity = verifier.identity(path, assetID, expectedHash, stop);
    if (!identity) return std::unexpected(sourceFailure(identity.error(), assetID));
    // The result keeps a pointer to the cache for its later check, which relies on the cache never
    // being released.
    return MediaSourceVerification{std::move(*identity), &verifier};
}

}  // namespace tessary::media
