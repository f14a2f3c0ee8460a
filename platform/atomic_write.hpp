#pragma once

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform {

// Whether an atomic write also flushes the containing folder, so that the rename itself survives a crash.
enum class FolderSync { no, yes };

// Replaces `target` whole: the bytes go to a hidden temporary file in the same folder
// ("." + name + "." + UUID + ".tmp", created exclusively, links refused, with `mode`), which is flushed to
// stable storage, closed and renamed over the target. A reader sees the old file or the new one, never a mix.
// Failures, by step: `Operation::create` (temporary file; nothing left behind), `write`/`sync` (temporary file
// deleted), `rename` (temporary file deleted, target untouched), `sync_folder` (the new file is in place but
// may not survive a crash: callers report it distinctly).
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 mode_t mode, FolderSync sync);

// The temporary file of write_file_atomically, written in pieces, for content far bigger than any one piece (a
// record that is never held whole). `commit` renames it over the target; dropped before that, the temporary file
// is deleted and the target left as it was. Failures as write_file_atomically's, by step.
class AtomicFileWriter {
public:
    [[nodiscard]] static Result<AtomicFileWriter> create(const std::filesystem::path& target, mode_t mode);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    ~AtomicFileWriter();

    // Appends the bytes to the temporary file.
    [[nodiscard]] Result<void> write(std::string_view bytes);
    // Writes the bytes again over ones already written, at their offset from the start (`Operation::write`).
    [[nodiscard]] Result<void> write_at(std::uint64_t offset, std::string_view bytes);
    // Sets the temporary file's modification time, which the rename keeps (`Operation::attribute` on failure).
    [[nodiscard]] Result<void> set_modified(const timespec& time);
    // Flushes the temporary file to stable storage now (`Operation::sync`), so that `commit`, later, finds
    // little left to flush.
    [[nodiscard]] Result<void> sync();
    // Flushes the temporary file to stable storage, closes it and renames it over the target.
    [[nodiscard]] Result<void> commit(FolderSync sync) &&;

private:
    AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd) noexcept;
    void discard() noexcept;

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;  // empty once renamed or deleted
    UniqueFd m_fd;
};

// The name of the target that a temporary file of write_file_atomically was made for ("a.json" for
// ".a.json.<UUID>.tmp"); nothing for every other name. Lets an owner of a folder recognise the leftovers of a
// write that was killed, and nothing else.
[[nodiscard]] std::optional<std::string> atomic_write_target_name(std::string_view temporary_name);

// fsync(2) of a folder, making renames and creations inside it durable. Fails with `Operation::sync_folder`.
[[nodiscard]] Result<void> sync_folder(const std::filesystem::path& folder);

}  // namespace tessary::platform
