#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TessaryProject/speech/helper_lines.hpp"
#include "TessaryProject/speech/helper_sandbox.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::speech {

// The helper and model paths of an engine: engines with the same two paths share a helper.
struct SpeechHelperKey {
    std::filesystem::path helper;
    std::filesystem::path model;
    friend bool operator==(const SpeechHelperKey&, const SpeechHelperKey&) = default;
};

// How waiting for a helper's model ended.
struct PrewarmOutcome {
    enum class Kind { ready, cancelled, failed };
    Kind kind = Kind::ready;
    std::optional<double> loadMs;  // ready: the ready line's modelLoadMs when it is a number
    std::string message;           // failed: the sentence for people
    friend bool operator==(const PrewarmOutcome&, const PrewarmOutcome&) = default;
};

// The bounds of stopping; tests shorten them.
struct HelperTimings {
    std::chrono::milliseconds forcedKillAfter = std::chrono::seconds(3);  // SIGTERM → SIGKILL
    std::chrono::milliseconds gentleTermAfter = std::chrono::seconds(5);  // input closed → SIGTERM
    std::chrono::milliseconds gentleKillAfter = std::chrono::seconds(8);  // input closed → SIGKILL
};

// One running speech helper in its sandbox: the lines it printed, whether its model is ready, the job that
// holds it and its deadlines. A watcher thread of its own reads its output, fires its deadlines, escalates
// its stopping and reaps it; every deadline stops the sandbox, and ending the sandbox ends its output, so
// every wait on a helper ends. Thread-safe.
class WarmSpeechHelper {
public:
    enum class Prewarm { no, yes };
    enum class Graceful { no, yes };

    // Starts the helper for the engine from the spawner's thread (the sandbox ends with the thread that
    // started it), keeping the spawner as long as the helper lives, and arms the load deadline. Fails with
    // `speech_failed` when the sandbox cannot be started.
    [[nodiscard]] static project::Result<std::shared_ptr<WarmSpeechHelper>> launch(
        std::shared_ptr<platform::LastingSpawner> spawner, const SpeechEngine& engine, Prewarm prewarm,
        std::chrono::milliseconds loadTimeout, const SandboxOptions& sandbox = {}, const HelperTimings& timings = {});

    WarmSpeechHelper(const WarmSpeechHelper&) = delete;
    WarmSpeechHelper& operator=(const WarmSpeechHelper&) = delete;
    // Stops the helper at once if it still runs and waits for its watcher, which reaps it.
    ~WarmSpeechHelper();

    [[nodiscard]] const SpeechHelperKey& key() const noexcept { return m_key; }

    // Blocks until the helper is ready, has ended, its load deadline fired or its prewarm was cancelled. A helper
    // that ended because its sandbox cannot be made here fails with the sentence saying why.
    [[nodiscard]] PrewarmOutcome waitUntilReady();
    // A job takes the helper; a helper not yet ready gets a fresh load deadline from now, and a prewarmed
    // helper leaves the background band where the system allows it (else that is logged).
    void adopt(std::chrono::milliseconds loadTimeout);
    // The job that took the helper left it without running (it was cancelled first): it is free again.
    void releaseAdoption();
    // The prewarm that launched the helper was cancelled: unless a job took the helper or it is already
    // ready, waiters return `cancelled` and the helper stops. Whether it did.
    bool cancelPrewarm();
    // Stops the helper once: gently by closing its input (SIGTERM and SIGKILL later if it stays), or at once.
    void stop(Graceful graceful);

    // Runs one job: hands the stored ready line to `watcher` first when an earlier job took it, hands the job's
    // source file (opened here, read-only) to the helper over its input channel, since the sandbox holds no
    // file of the user's, writes the request line, and collects the job's lines until its final line, the
    // helper's end, the time limit or the processor-time limit of its sandbox (both count as `timedOut`).
    // A source that cannot be opened is not handed over: the helper then reports it missing.
    [[nodiscard]] HelperJobOutput run(std::string_view request, const std::filesystem::path& source,
                                      const std::string& jobID, const std::function<void(std::string_view)>& watcher,
                                      std::chrono::milliseconds timeLimit);

    // Jobs finished that left the helper usable; the pool counts them.
    [[nodiscard]] int jobs() const;
    void finishedJob();
    [[nodiscard]] bool ended() const;
    // Whether the helper can take a job: its output has not ended, it is not stopping and it still runs.
    [[nodiscard]] bool alive() const;
    [[nodiscard]] bool ready() const;
    [[nodiscard]] bool adopted() const;
    [[nodiscard]] bool loadTimedOut() const;

private:
    using Clock = std::chrono::steady_clock;
    WarmSpeechHelper(std::shared_ptr<platform::LastingSpawner> spawner, SpeechHelperKey key,
                     platform::SpawnedChild child, platform::UniqueFd channel,
                     std::chrono::milliseconds jobProcessorTime, const HelperTimings& timings, bool background);

    [[nodiscard]] PrewarmOutcome wait_for_load();
    void watch(std::stop_token stop);
    void take_lines(std::vector<std::string> lines);
    // Stops the helper when the current job has used its processor time; else arms the next check.
    void check_processor_time(const std::string& job, std::chrono::milliseconds startedAt);
    void wake_watcher();
    [[nodiscard]] std::optional<Clock::time_point> next_due_locked() const;

    std::shared_ptr<platform::LastingSpawner> m_spawner;  // first: it outlasts the process it started
    SpeechHelperKey m_key;
    std::shared_ptr<platform::ChildProcess> m_process;
    HelperTimings m_timings;
    platform::UniqueFd m_output;
    platform::UniqueFd m_wake;  // an eventfd: deadlines changed or stopping began

    const std::chrono::milliseconds m_jobProcessorTime;

    std::mutex m_input_mutex;  // guards m_input and m_channel; writes may block, so it is not the state mutex
    platform::UniqueFd m_input;
    platform::UniqueFd m_channel;  // the helper's input channel: each job's source file goes over it

    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable m_condition;
    std::deque<std::string> m_lines;
    bool m_ended = false;
    bool m_ready = false;
    std::optional<std::string> m_readyLine;
    std::optional<double> m_loadMs;
    bool m_loadTimedOut = false;
    bool m_prewarmCancelled = false;
    bool m_adopted = false;
    bool m_background = false;  // started in the background band and not yet adopted
    int m_jobs = 0;
    std::optional<std::string> m_currentJob;
    bool m_jobTimedOut = false;
    bool m_stopping = false;
    std::optional<Clock::time_point> m_loadDeadline;
    std::optional<Clock::time_point> m_jobDeadline;
    std::optional<std::chrono::milliseconds> m_jobStartProcessor;  // the sandbox's processor time at the job's start
    std::optional<Clock::time_point> m_processorCheck;
    std::optional<Clock::time_point> m_termAt;
    std::optional<Clock::time_point> m_killAt;

    std::jthread m_watcher;  // last: stopped and joined first
};

}  // namespace tessary::speech
