/*
 * Fills a temporary file beside the target and swaps it in with a rename. `create` opens the file
 * and hands it to a writer, the writing methods work through its one descriptor, and `commit`
 * flushes, closes and renames, in that order. A non-empty `m_temporary` means there is still a
 * file to delete: `discard`, run by the destructor and by move assignment, unlinks it, so an early
 * error return cleans up by itself. `atomic_write_target_name` undoes `temporary_name`, and the
 * two must change together.
 */
#include "platform/atomic_write.hpp"

#include "base/try.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessary::platform {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// The one spelling of a temporary name, shared by the writer and atomic_write_target_name.
std::string temporary_name(const std::string& target_name) {
    return "." + target_name + "." + random_uuid() + std::string(kTemporarySuffix);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd) noexcept
    : m_target(std::move(target)), m_temporary(std::move(temporary)), m_fd(std::move(fd)) {}

// A moved-from path has an unspecified value, so the exchange empties it explicitly; otherwise the
// source's destructor could unlink the file this writer now owns.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_fd(std::move(other.m_fd)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        // The unfinished file held so far must go before its name is overwritten, or it would stay
        // in the folder. Without the self-check this would delete the writer's own file.
        discard();
        m_target = std::move(other.m_target);
        m_temporary = std::exchange(other.m_temporary, {});
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() noexcept {
    m_fd.reset();
    // A failed write's own error is the one worth reporting: a failed deletion adds nothing to it.
    if (!m_temporary.empty()) (void)::unlink(m_temporary.c_str());
    m_temporary.clear();
}

Result<AtomicFileWriter> AtomicFileWriter::create(const std::filesystem::path& target, mode_t mode) {
    const std::filesystem::path folder = target.parent_path();
    std::filesystem::path temporary = folder / temporary_name(target.filename().string());
    UniqueFd fd = TRY(open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    // The writer takes ownership before the permissions are set, so a failing fchmod deletes the
    // new file on return.
    AtomicFileWriter writer(target, std::move(temporary), std::move(fd));
    // The umask must not narrow the permissions the caller asked for.
    if (::fchmod(writer.m_fd.get(), mode) != 0)
        return std::unexpected(errno_error(Operation::change_mode, writer.m_temporary.string()));
    return writer;
}

Result<void> AtomicFileWriter::write(std::string_view bytes) {
    return write_all(m_fd.get(), bytes.data(), bytes.size(), m_temporary);
}

// pwrite leaves the descriptor's position alone, so a later `write` still appends at the end. A
// short write goes on where it stopped: 10 bytes at offset 100 of which 4 are taken leave 6 for
// offset 104.
Result<void> AtomicFileWriter::write_at(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(m_fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return std::unexpected(errno_error(Operation::write, m_temporary.string()));
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

// Belongs after the last `write` or `write_at`, since writing more bytes sets the modification
// time anew.
Result<void> AtomicFileWriter::set_modified(const timespec& time) {
    // The access time is left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    if (::futimens(m_fd.get(), times) != 0)
        return std::unexpected(errno_error(Operation::attribute, m_temporary.string()));
    return {};
}

Result<void> AtomicFileWriter::sync() { return sync_file(m_fd.get(), m_temporary); }

Result<void> AtomicFileWriter::commit(FolderSync sync) && {
    // The flush comes before the rename: the other way round, a crash could leave the target's
    // name on a file whose bytes never reached the disk.
    TRY_VOID(sync_file(m_fd.get(), m_temporary));
    TRY_VOID(close_file(std::move(m_fd), m_temporary));
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return std::unexpected(errno_error(Operation::rename, m_target.string()));
    m_temporary.clear();  // the file is the target now
    if (sync == FolderSync::yes) {
        const std::filesystem::path folder = m_target.parent_path();
        // A bare name such as "a.json" has an empty parent path, which cannot be opened, so the
        // current folder stands in.
        return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    }
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                                   FolderSync sync) {
    AtomicFileWriter writer = TRY(AtomicFileWriter::create(target, mode));
    TRY_VOID(writer.write(bytes));
    return std::move(writer).commit(sync);
}

std::optional<std::string> atomic_write_target_name(std::string_view temporary_name) {
    constexpr std::size_t kUuidLength = 36;
    // "." + at least one character + "." + UUID + ".tmp"
    if (temporary_name.size() < 2 + 1 + kUuidLength + kTemporarySuffix.size()) return std::nullopt;
    if (temporary_name.front() != '.' || !temporary_name.ends_with(kTemporarySuffix)) return std::nullopt;
    // Counted from the end, because the target's name may hold dots itself. ".a.json.<UUID>.tmp"
    // has 48 characters, so the UUID starts at 48 - 4 - 36 = 8, the dot before it is at 7, and the
    // name is the 6 characters from 1. The length check above keeps these subtractions from
    // wrapping.
    const std::size_t uuid_start = temporary_name.size() - kTemporarySuffix.size() - kUuidLength;
    if (temporary_name[uuid_start - 1] != '.' || !is_uuid_text(temporary_name.substr(uuid_start, kUuidLength)))
        return std::nullopt;
    return std::string(temporary_name.substr(1, uuid_start - 2));
}

Result<void> sync_folder(const std::filesystem::path& folder) {
    auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(Error{Operation::sync_folder, fd.error().code, folder.string()});
    while (::fsync(fd->get()) != 0) {
        if (errno != EINTR) return std::unexpected(errno_error(Operation::sync_folder, folder.string()));
    }
    return {};
}

}  // namespace tessary::platform
