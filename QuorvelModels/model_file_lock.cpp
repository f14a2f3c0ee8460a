/*
 * Takes a lock file's lock, either in one attempt or by polling until it is free or a stop is
 * requested. The polling loop pauses through wait_for, which reports a stop so the loop can end as
 * cancelled.
 */
#include "QuorvelModels/model_file_lock.hpp"

#include "base/try.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>

#include <condition_variable>
#include <mutex>

namespace tessary::model_store {
namespace {

std::string lock_errno_text(int number) { return " (errno " + std::to_string(number) + ")"; }

}  // namespace

Result<std::optional<ModelFileLock>> ModelFileLock::tryAcquire(const std::filesystem::path& lockFile) {
    const std::string name = lockFile.filename().string();
    auto fd = platform::open_file(lockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd)
        return std::unexpected(
            ModelStoreError::unavailable("cannot open lock " + name + lock_errno_text(fd.error().code)));
    auto lock = platform::FileLock::try_acquire(std::move(*fd), lockFile);
    if (!lock)
        return std::unexpected(
            ModelStoreError::unavailable("cannot lock " + name + lock_errno_text(lock.error().code)));
    // A lock held elsewhere is a success with an empty optional, so acquire can retry it while TRY
    // passes real failures on at once.
    if (!lock->has_value()) return std::optional<ModelFileLock>{};
    return std::optional<ModelFileLock>(ModelFileLock(std::move(**lock)));
}

Result<ModelFileLock> ModelFileLock::acquire(const std::filesystem::path& lockFile, std::chrono::nanoseconds poll,
                                             const std::function<void()>& onWait, std::stop_token stop) {
    bool waited = false;
    for (;;) {
        // Tested before the first attempt, so a stop already requested wins even when the lock is
        // free.
        if (stop.stop_requested()) return std::unexpected(Error::cancelled());
        std::optional<ModelFileLock> lock = TRY(tryAcquire(lockFile));
        if (lock) return std::move(*lock);
        if (!waited) {
            waited = true;
            if (onWait) onWait();
        }
        if (!wait_for(poll, stop)) return std::unexpected(Error::cancelled());
    }
}

bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    // The mutex is local and guards nothing shared; the condition variable just needs a held lock
    // to wait with.
    std::unique_lock lock(mutex);
    // Nothing notifies this variable: only a stop request ends the wait early.
    (void)wake.wait_for(lock, stop, duration, [] { return false; });
    // Asked afresh after the wait, so a stop that arrives just as the time runs out still gives
    // false.
    return !stop.stop_requested();
}

}  // namespace tessary::model_store
