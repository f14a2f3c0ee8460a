#include "TessaryProject/safe_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "TessaryProject/file_hash.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"

namespace tessary::project {

namespace {

namespace fs = std::filesystem;

// The file opened for a bounded read: no link, a regular file, at most `limit` bytes when it was opened.
Result<platform::UniqueFd> open_bounded(const fs::path& path, std::size_t limit) {
    auto fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(StoreError{"read_failed", "The project file could not be read safely."});
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > limit)
        return std::unexpected(
            StoreError{"invalid_file", "The project file is not a regular file within the size limit."});
    return std::move(*fd);
}

// The store's account of a failed atomic write, by the step that failed.
StoreError write_error(const platform::Error& error) {
    // The folder's own refusals (read-only, full, gone) say why and what to do; the platform's account of the step
    // goes to the detail.
    if (!error.is_library_code())
        if (const std::optional<FolderTrouble> trouble = folderTrouble(error.code))
            return folderError(*trouble, FolderMoment::saving, error.message());
    switch (error.operation) {
    case platform::Operation::create:
        return StoreError{"write_failed", "Could not write the project. Check free space and folder access."};
    case platform::Operation::write:
        return StoreError{"write_failed", "The project could not be saved. Check available disk space."};
    case platform::Operation::sync_folder:
        return StoreError{"write_uncertain", "The saved directory could not be synchronized."};
    default:
        return StoreError{"write_failed", "The project could not be saved safely. Your previous version is intact."};
    }
}

// A step of a file's writing, its failure in the store's words.
Result<void> stored(const platform::Result<void>& step) {
    if (!step) return std::unexpected(write_error(step.error()));
    return {};
}

// The writer of a new file for `target`, which is a regular file or none (unsafe_path otherwise).
Result<platform::AtomicFileWriter> open_writer(const fs::path& target) {
    (void)TRY(regularFileExists(target));
    auto writer = platform::AtomicFileWriter::create(target, 0600);
    if (!writer) return std::unexpected(write_error(writer.error()));
    return std::move(*writer);
}

Result<void> write_pieces(const std::function<Result<void>(const PieceWriter&)>& produce,
                          const std::function<Result<void>(const PlaceWriter&)>* amend, const fs::path& target) {
    platform::AtomicFileWriter writer = TRY(open_writer(target));
    TRY_VOID(produce([&](std::string_view piece) { return stored(writer.write(piece)); }));
    if (amend != nullptr)
        TRY_VOID((*amend)([&](std::size_t at, std::string_view bytes) { return stored(writer.write_at(at, bytes)); }));
    return stored(std::move(writer).commit(platform::FolderSync::yes));
}

}  // namespace

Result<ProjectLock> ProjectLock::acquire(const fs::path& directory) {
    const fs::path path = directory / ".tessary" / "write.lock";
    // O_NOFOLLOW: a link planted in place of the lock file must not make us create or lock a file elsewhere.
    auto fd = platform::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    // The sentence is fixed; the path and the system's reason (a read-only folder, a planted link) go to the detail.
    if (!fd) {
        if (const std::optional<FolderTrouble> trouble = folderTrouble(fd.error().code))
            return std::unexpected(folderError(*trouble, FolderMoment::saving, fd.error().message()));
        return std::unexpected(
            StoreError{"lock_failed", "The project lock could not be opened.", fd.error().message()});
    }
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(StoreError{"lock_failed", "The project lock is not a regular file."});
    auto lock = platform::FileLock::try_acquire(std::move(*fd), path);
    if (!lock || !lock->has_value())
        return std::unexpected(
            StoreError{"project_busy", "Another Tessary process is updating this project. Try again shortly."});
    return ProjectLock(std::move(**lock));
}

Result<bool> regularFileExists(const fs::path& path) {
    auto status = platform::inspect(path);
    if (!status) return std::unexpected(StoreError{"read_failed", "The project file could not be inspected."});
    if (!status->has_value()) return false;
    if (platform::is_regular_file(**status)) return true;
    return std::unexpected(
        StoreError{"unsafe_path", "Project files must be ordinary files, not links or directories."});
}

Result<void> ensureMetadataFolders(const fs::path& directory) {
    const fs::path root = directory / ".tessary";
    const std::array<fs::path, 5> folders{root, root / "receipts", root / "conflicts", root / "cache",
                                          root / "backups"};
    for (const fs::path& folder : folders) {
        auto status = platform::inspect(folder);
        if (!status) return std::unexpected(StoreError{"read_failed", "Project metadata could not be inspected."});
        if (!status->has_value()) {
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                const platform::Error error = platform::errno_error(platform::Operation::make_folder, folder.string());
                if (const std::optional<FolderTrouble> trouble = folderTrouble(error.code))
                    return std::unexpected(folderError(*trouble, FolderMoment::saving, error.message()));
                return std::unexpected(store_error(error));
            }
            continue;
        }
        if (!platform::is_folder(**status))
            return std::unexpected(
                StoreError{"unsafe_path", "Project metadata must use ordinary directories inside its folder."});
    }
    return {};
}

Result<std::string> readBounded(const fs::path& path, std::size_t limit, platform::ReadRoom room) {
    const platform::UniqueFd fd = TRY(open_bounded(path, limit));
    // One byte more than the limit allows is asked for, so a file that grew since fstat is caught.
    auto bytes = platform::read_bounded(fd.get(), limit + 1, path, room);
    if (!bytes) return std::unexpected(store_error(bytes.error()));
    if (bytes->size() > limit)
        return std::unexpected(StoreError{"invalid_file", "The project file exceeds the size limit."});
    return std::move(*bytes);
}

Result<bool> file_holds(const fs::path& path, std::string_view bytes, std::size_t limit) {
    const platform::UniqueFd fd = TRY(open_bounded(path, limit));
    // Read through to the end in a buffer of fixed size, as readBounded would read it, and compare as it comes.
    constexpr std::size_t kChunk = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    std::size_t total = 0;
    bool same = true;
    while (total <= limit) {
        const ssize_t got = ::read(fd.get(), buffer.get(), std::min(kChunk, limit + 1 - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(store_error(platform::errno_error(platform::Operation::read, path.string())));
        }
        if (got == 0) break;
        const auto count = static_cast<std::size_t>(got);
        same = same && total + count <= bytes.size() && bytes.compare(total, count, {buffer.get(), count}) == 0;
        total += count;
    }
    if (total > limit) return std::unexpected(StoreError{"invalid_file", "The project file exceeds the size limit."});
    return same && total == bytes.size();
}

std::optional<platform::FileStamp> regularFileStamp(const fs::path& path) {
    struct stat status {};
    if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return platform::FileStamp::from_status(status);
}

Result<StampedBytes> readStamped(const fs::path& path, std::size_t limit, platform::ReadRoom room) {
    // Taken before anything is looked at: a change after it sets the file's times to this tick or later, or, where a
    // file system keeps coarser times, to at most two seconds (FAT's granule) before it.
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) now = {};
    const std::optional<platform::FileStamp> first = regularFileStamp(path);
    StampedBytes read{TRY(readBounded(path, limit, room)), std::nullopt};
    const auto settled = [&](std::int64_t seconds) { return seconds < std::int64_t{now.tv_sec} - 2; };
    if (first && first == regularFileStamp(path) && settled(first->modifiedSeconds) && settled(first->changedSeconds) &&
        static_cast<std::size_t>(first->size) == read.bytes.size())
        read.stamp = first;
    return read;
}

Result<void> atomicWrite(std::string_view bytes, const fs::path& target) {
    return atomicWritePieces([&](const PieceWriter& write) { return write(bytes); }, target);
}

Result<void> atomicWritePieces(const std::function<Result<void>(const PieceWriter&)>& produce, const fs::path& target) {
    return write_pieces(produce, nullptr, target);
}

Result<void> atomicWritePieces(const std::function<Result<void>(const PieceWriter&)>& produce,
                               const std::function<Result<void>(const PlaceWriter&)>& amend, const fs::path& target) {
    return write_pieces(produce, &amend, target);
}

Result<PreparedStampedWrite> prepareStampedWrite(std::string_view bytes, const fs::path& target) {
    // Every later change of the file's contents sets its modification time to the clock's time then, never earlier
    // than the coarse clock's present tick: one nanosecond before that tick no later write can give, however
    // quickly it follows and whatever it writes.
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) now = {};
    const timespec marked =
        now.tv_nsec > 0 ? timespec{now.tv_sec, now.tv_nsec - 1} : timespec{now.tv_sec - 1, 999'999'999};
    platform::AtomicFileWriter writer = TRY(open_writer(target));
    TRY_VOID(stored(writer.write(bytes)));
    TRY_VOID(stored(writer.set_modified(marked)));
    TRY_VOID(stored(writer.sync()));
    return PreparedStampedWrite(std::move(writer), target, marked, bytes.size());
}

Result<std::optional<platform::FileStamp>> finishStampedWrite(PreparedStampedWrite prepared) {
    const fs::path& target = prepared.m_target;
    (void)TRY(regularFileExists(target));
    TRY_VOID(stored(std::move(prepared.m_writer).commit(platform::FolderSync::yes)));
    // Looked at by name after the rename: a file there that no longer bears the time set (a file system keeping
    // coarser times, or a writer who came in between) gets no stamp, and its readers read it.
    const timespec& marked = prepared.m_marked;
    struct stat status {};
    if (::fstatat(AT_FDCWD, target.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != prepared.m_size || status.st_mtim.tv_sec != marked.tv_sec ||
        status.st_mtim.tv_nsec != marked.tv_nsec)
        return std::nullopt;
    return platform::FileStamp::from_status(status);
}

Result<std::optional<platform::FileStamp>> atomicWriteStamped(std::string_view bytes, const fs::path& target) {
    return finishStampedWrite(TRY(prepareStampedWrite(bytes, target)));
}

Result<void> syncDirectory(const fs::path& folder) {
    auto fd = platform::open_file(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) return std::unexpected(StoreError{"write_uncertain", "The saved directory could not be synchronized."});
    if (::fsync(fd->get()) != 0)
        return std::unexpected(StoreError{"write_uncertain", "The saved directory could not be synchronized."});
    return {};
}

Result<void> removeAndSync(const fs::path& path) {
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(store_error(platform::errno_error(platform::Operation::unlink, path.string())));
    return syncDirectory(path.parent_path());
}

}  // namespace tessary::project
