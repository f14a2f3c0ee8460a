#include "QuorvelModels/retrying_install.hpp"

#include "QuorvelModels/model_file_lock.hpp"

namespace tessary::model_store {

Result<std::filesystem::path> install_with_retries(ModelInstaller& installer, const RetrySchedule& schedule,
                                                   std::stop_token stop, RetryWait wait, int maximumAttempts) {
    if (!wait)
        wait = [](std::chrono::milliseconds duration, std::stop_token token) { return wait_for(duration, token); };
    for (int failures = 0;;) {
        Result<std::filesystem::path> installed = installer.install(stop).get();
        if (installed || !installed.error().isTransient()) return installed;
        ++failures;
        if (maximumAttempts > 0 && failures >= maximumAttempts) return installed;
        if (!wait(schedule.wait(failures), stop)) return std::unexpected(Error::cancelled());
    }
}

}  // namespace tessary::model_store
