#pragma once

#include <time.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "TessaryProject/store_error.hpp"
#include "platform/atomic_write.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_stamp.hpp"

namespace tessary::project {

// Size limits of the store's bounded reads.
inline constexpr std::size_t kProjectFileLimit = 33'554'432;  // project.json, schema backups, requests
inline constexpr std::size_t kJournalLimit = 100'663'296;     // .tessary/pending.json, prepared operations
inline constexpr std::size_t kReceiptLimit = 4'096;           // one operation receipt

// The folder's write lock (.tessary/write.lock, an empty file never written or deleted), held for one
// operation. Taking it never waits: another holder, in this process or another, gives project_busy.
class ProjectLock {
public:
    // lock_failed when the file cannot be opened (a symbolic link included) or is not a regular file.
    [[nodiscard]] static Result<ProjectLock> acquire(const std::filesystem::path& directory);

    // Unlocks and closes; idempotent. Dropping a held lock does the same.
    void release() noexcept { m_lock.release(); }
    [[nodiscard]] int descriptor() const noexcept { return m_lock.is_held() ? m_lock.descriptor() : -1; }

private:
    explicit ProjectLock(platform::FileLock lock) noexcept : m_lock(std::move(lock)) {}
    platform::FileLock m_lock;
};

// True when a regular file is at the path, false when nothing is; a link, folder or other kind gives
// unsafe_path, a failed inspection read_failed. The path's last component is never followed.
[[nodiscard]] Result<bool> regularFileExists(const std::filesystem::path& path);

// Creates the missing ones of .tessary and its receipts, conflicts, cache and backups folders (mode 0700);
// an entry that is not a real directory (a link to one included) gives unsafe_path before anything else.
[[nodiscard]] Result<void> ensureMetadataFolders(const std::filesystem::path& directory);

// The whole file, refusing a link (read_failed), a non-regular file or one over `limit` bytes (invalid_file),
// and a file that grows past the limit while it is read.
[[nodiscard]] Result<std::string> readBounded(const std::filesystem::path& path, std::size_t limit,
                                              platform::ReadRoom room = platform::ReadRoom::exact);
// True when the file holds exactly `bytes`; fails as readBounded does, without holding the whole file.
[[nodiscard]] Result<bool> file_holds(const std::filesystem::path& path, std::string_view bytes, std::size_t limit);

// A file's bytes with the stamp that tells them, as readStamped gives them.
struct StampedBytes {
    std::string bytes;
    std::optional<platform::FileStamp> stamp;
};
// As readBounded, with the stamp the file bore throughout the read when it tells these bytes: when the file was last
// changed more than two seconds before it was read, any later change (within the coarsest times a file system
// keeps) gives it another stamp. None for a file changed since shortly before, or changed while it was read.
[[nodiscard]] Result<StampedBytes> readStamped(const std::filesystem::path& path, std::size_t limit,
                                               platform::ReadRoom room = platform::ReadRoom::exact);
// The stamp of the regular file at the path (its last component not followed); none for anything else, and when
// the path cannot be examined.
[[nodiscard]] std::optional<platform::FileStamp> regularFileStamp(const std::filesystem::path& path);

// Replaces the target whole and durably (temporary file, fsync, rename, folder fsync), mode 0600. A target that
// is a link or folder gives unsafe_path and is left alone; write_failed leaves the previous content in place;
// write_uncertain means the new content is in place but its folder could not be synchronised.
[[nodiscard]] Result<void> atomicWrite(std::string_view bytes, const std::filesystem::path& target);
// As atomicWrite, for content made piece by piece: `produce` hands each piece in order to the writer it is given,
// which appends it to the file at once, so a record far bigger than its pieces is never held whole. An error of
// `produce` itself is returned as it is; nothing is replaced unless `produce` succeeds.
using PieceWriter = std::function<Result<void>(std::string_view piece)>;
[[nodiscard]] Result<void> atomicWritePieces(const std::function<Result<void>(const PieceWriter&)>& produce,
                                             const std::filesystem::path& target);
// As atomicWritePieces, with `amend` called once every piece is written and before the file is flushed: it may write
// bytes again over ones written, at their offset from the start, for a value of fixed length that becomes known only
// while the pieces around it are written. Its error is returned as it is, and nothing is replaced.
using PlaceWriter = std::function<Result<void>(std::size_t offset, std::string_view bytes)>;
[[nodiscard]] Result<void> atomicWritePieces(const std::function<Result<void>(const PieceWriter&)>& produce,
                                             const std::function<Result<void>(const PlaceWriter&)>& amend,
                                             const std::filesystem::path& target);

// As atomicWrite, with the stamp of the file written, as found at the target right after: its modification time
// is set to one that no later write can give it, so a file still bearing this stamp holds these bytes. None when
// the stamp cannot tell (a file system keeping coarser times, or the file changed since).
[[nodiscard]] Result<std::optional<platform::FileStamp>> atomicWriteStamped(std::string_view bytes,
                                                                            const std::filesystem::path& target);

// atomicWriteStamped in two steps: the temporary file written and flushed first, which nobody sees and which can
// therefore be made beside other work, then renamed over the target. Dropped before it is finished, the temporary
// file is deleted and the target left as it was.
class PreparedStampedWrite {
public:
    PreparedStampedWrite(platform::AtomicFileWriter writer, std::filesystem::path target, timespec marked,
                         std::size_t size)
        : m_writer(std::move(writer)), m_target(std::move(target)), m_marked(marked), m_size(size) {}

private:
    friend Result<std::optional<platform::FileStamp>> finishStampedWrite(PreparedStampedWrite prepared);
    platform::AtomicFileWriter m_writer;
    std::filesystem::path m_target;
    timespec m_marked;
    std::size_t m_size;
};
// The first step: fails as atomicWrite does before its rename (unsafe_path, write_failed).
[[nodiscard]] Result<PreparedStampedWrite> prepareStampedWrite(std::string_view bytes,
                                                               const std::filesystem::path& target);
// The second: the target is looked at again (a link or folder put there since gives unsafe_path and is left
// alone), then replaced; results as atomicWriteStamped's.
[[nodiscard]] Result<std::optional<platform::FileStamp>> finishStampedWrite(PreparedStampedWrite prepared);

// fsync of a folder, without following a link; write_uncertain on failure.
[[nodiscard]] Result<void> syncDirectory(const std::filesystem::path& folder);

// Removes the file, then synchronises its folder.
[[nodiscard]] Result<void> removeAndSync(const std::filesystem::path& path);

}  // namespace tessary::project
