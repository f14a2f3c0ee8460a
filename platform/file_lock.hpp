#pragma once

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <filesystem>
#include <optional>

namespace tessary::platform {

// Holds an exclusive advisory whole-file lock (flock) on an open descriptor; the lock lasts while the
// descriptor is open. Each holder opens its own descriptor, so two holders exclude each other whether they
// live in two processes or in two threads of one.
class FileLock {
public:
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock() { release(); }

    // Takes the lock without waiting. Nothing when another holder has it (the descriptor is closed);
    // fails with `Operation::lock` for any other refusal.
    [[nodiscard]] static Result<std::optional<FileLock>> try_acquire(UniqueFd fd, const std::filesystem::path& path);

    // Unlocks and closes; idempotent.
    void release() noexcept;
    [[nodiscard]] bool is_held() const noexcept { return m_fd.is_open(); }
    [[nodiscard]] int descriptor() const noexcept { return m_fd.get(); }

private:
    explicit FileLock(UniqueFd fd) noexcept : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

}  // namespace tessary::platform
