#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryProject/speech/ready_watcher.hpp"
#include "TessaryProject/speech/speech_error.hpp"
#include "TessaryProject/speech/speech_job_slot.hpp"
#include "TessaryProject/speech/speech_process.hpp"
#include "TessaryProject/speech/timer_queue.hpp"
#include "TessaryProject/speech/warm_speech_helper.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::speech {

// What one job on a pool's helper printed: its lines since the previous job as JSON objects, in order, up to
// and including its final line, and whether that final line came.
struct HelperJobLines {
    std::vector<platform::JsonValue> lines;
    bool sawFinal = false;
};

// How a pool keeps its helpers.
struct SpeechPoolLimits {
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(150);  // unused this long, a helper stops
    int maxJobsPerHelper = 64;                                          // then it is retired even when healthy
    std::chrono::milliseconds jobLimit = std::chrono::seconds(900);     // of one job on a helper
};

// The one owner of the warm speech helpers: at most one per helper and model, one job at a time through its
// slot, helpers kept warm between jobs and stopped when idle, failed or used up. Thread-safe.
class SpeechHelperPool {
public:
    explicit SpeechHelperPool(SpeechPoolLimits limits = {}, SandboxOptions sandbox = {}, HelperTimings timings = {});
    SpeechHelperPool(const SpeechHelperPool&) = delete;
    SpeechHelperPool& operator=(const SpeechHelperPool&) = delete;
    // Shuts down and waits for every helper to end.
    ~SpeechHelperPool();

    // The application's pool (150 s idle, 64 jobs, 900 s per job), its sandbox hiding $XDG_RUNTIME_DIR.
    [[nodiscard]] static const std::shared_ptr<SpeechHelperPool>& shared();

    // Makes sure a helper for the engine runs (launching it in the background band) and waits until it is
    // ready. A stop request cancels the wait and, unless a job took the helper meanwhile, stops the helper.
    [[nodiscard]] PrewarmOutcome prewarm(const SpeechEngine& engine, std::chrono::milliseconds loadTimeout,
                                         std::stop_token stop = {});

    // Runs one job on the engine's helper, warm or launched now: hands it the job's source file, writes the
    // request line (without its line feed) and collects the job's lines. The caller holds the slot. Fails with a
    // cancellation when the job is cancelled or the pool shut down, `speech_load_timeout`, `speech_timeout`,
    // `invalid_speech_result` (a line that is not a JSON object) or `speech_failed` (the helper ended without a line).
    // A warm helper gone before it took the job, or one that saw its model change, is replaced once.
    [[nodiscard]] SpeechResult<HelperJobLines> runJob(const SpeechEngine& engine, std::string_view request,
                                                      const std::filesystem::path& source, const std::string& jobID,
                                                      SpeechProcess& process, ReadyWatcher& watcher,
                                                      std::chrono::milliseconds loadTimeout);

    // Stops every helper (gently when ready) and refuses every later request.
    void shutdown();

    [[nodiscard]] SpeechJobSlot& slot() noexcept { return *m_slot; }
    [[nodiscard]] const SpeechPoolLimits& limits() const noexcept { return m_limits; }
    // Helpers launched so far, and those kept warm now.
    [[nodiscard]] int launches() const;
    [[nodiscard]] std::size_t warmHelpers() const;

private:
    using Key = std::pair<std::filesystem::path, std::filesystem::path>;
    using Helper = std::shared_ptr<WarmSpeechHelper>;

    [[nodiscard]] SpeechResult<std::pair<Helper, bool>> obtainHelper(const SpeechEngine& engine,
                                                                     WarmSpeechHelper::Prewarm prewarm,
                                                                     std::chrono::milliseconds loadTimeout);
    void retire(const Helper& helper);
    void stopIfIdle(const std::weak_ptr<WarmSpeechHelper>& weak);
    void scheduleIdleStop(const Helper& helper);
    void cancelIdleStop_locked(const WarmSpeechHelper& helper);
    void keepUntilEnded_locked(Helper helper);

    SpeechPoolLimits m_limits;
    SandboxOptions m_sandbox;
    HelperTimings m_timings;
    std::shared_ptr<SpeechJobSlot> m_slot;
    // Starts the helpers; each helper keeps it too, so its thread lasts as long as any helper it started.
    std::shared_ptr<platform::LastingSpawner> m_spawner;

    mutable std::mutex m_mutex;  // guards every member below; taken before any helper's lock
    std::map<Key, Helper> m_helpers;
    std::map<const WarmSpeechHelper*, TimerQueue::Token> m_idleStops;
    std::vector<Helper> m_stopping;  // stopped helpers, held until they have ended so no caller waits for them
    bool m_isShutDown = false;
    int m_launches = 0;

    TimerQueue m_timers;  // last: its thread is joined before the members its actions use go away
};

}  // namespace tessary::speech
