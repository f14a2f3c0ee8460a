#pragma once

#include "QuorvelModels/model_installer.hpp"
#include "QuorvelModels/retry_schedule.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace tessary::model_store {

// Waits the given time unless `stop` is requested first; false when stopped.
using RetryWait = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// Installs through `installer`; after a transient failure it waits `schedule.wait(failures so far)` with
// `wait` (a real wait when none is given) and tries again. A permanent failure or a cancellation ends it
// at once, as does the last of `maximumAttempts` (0: no limit). Blocks the calling thread.
[[nodiscard]] Result<std::filesystem::path> install_with_retries(ModelInstaller& installer,
                                                                 const RetrySchedule& schedule, std::stop_token stop,
                                                                 RetryWait wait = {}, int maximumAttempts = 0);

}  // namespace tessary::model_store
