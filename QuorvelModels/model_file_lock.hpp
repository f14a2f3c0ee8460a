#pragma once

#include "QuorvelModels/model_store_error.hpp"
#include "platform/file_lock.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessary::model_store {

// The cross-process lock on one model's lock file (created empty with 0600, never written or deleted).
// Whoever holds the object holds the lock; dropping it releases the lock. Each acquisition opens its own
// descriptor, so holders exclude each other across processes and across threads of one process.
class ModelFileLock {
public:
    // Takes the lock without waiting; nothing when another holder has it. Fails with `unavailable`:
    // "cannot open lock <name> (errno N)" (a symbolic link in place of the file included) or
    // "cannot lock <name> (errno N)".
    [[nodiscard]] static Result<std::optional<ModelFileLock>> tryAcquire(const std::filesystem::path& lockFile);

    // Polls `tryAcquire` every `poll` until the lock is free, calling `onWait` (from this thread) once at the
    // first refusal. A stop request, before or while waiting, ends it with the cancellation error.
    [[nodiscard]] static Result<ModelFileLock> acquire(const std::filesystem::path& lockFile,
                                                       std::chrono::nanoseconds poll,
                                                       const std::function<void()>& onWait, std::stop_token stop);

    // Unlocks and closes; idempotent. A released lock is not taken again through this object.
    void release() noexcept { m_lock.release(); }
    // The descriptor the lock is held on, or -1 once released.
    [[nodiscard]] int descriptor() const noexcept { return m_lock.is_held() ? m_lock.descriptor() : -1; }

private:
    explicit ModelFileLock(platform::FileLock lock) noexcept : m_lock(std::move(lock)) {}
    platform::FileLock m_lock;
};

// Waits for `duration` or until `stop` is requested, whichever is first; false when stopped.
[[nodiscard]] bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop);

}  // namespace tessary::model_store
