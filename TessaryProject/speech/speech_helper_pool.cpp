/*
 * Keeps started helper processes and lends them to jobs, so that a job can skip the launch and the
 * model load. prewarm() and runJob() both go through obtainHelper(), which reuses a live helper
 * with the same helper and model paths or launches one; afterwards the helper is put on an idle
 * timer or retired. m_mutex guards the maps, the stopping list and the launch count, and functions
 * ending in _locked need it held. After shutdown(), obtainHelper() answers Cancelled.
 */
#include "TessaryProject/speech/speech_helper_pool.hpp"

#include <cstdlib>

#include "TessaryProject/speech/speech_engine_failure.hpp"
#include "TessaryProject/speech/speech_log.hpp"

namespace tessary::speech {
namespace {

using platform::JsonValue;

project::StoreError pool_error(const char* code, const char* message) { return {code, message}; }

// A final line after which the helper may take the next job: a result, or an error about this request alone
// (it names the job and has a code of its own, not an engine failure's).
bool leaves_helper_usable(const JsonValue& line) {
    const std::string* type = string_member(line, "type");
    if (!type) return false;
    if (*type == "result") return true;
    if (*type != "error" || !line.find("id")) return false;
    const std::string* code = string_member(line, "code");
    // An error that names its job but has the code "helperFailure" gives false, and so does one
    // without a code.
    return code && !is_engine_failure_code(*code);
}

}  // namespace

SpeechHelperPool::SpeechHelperPool(SpeechPoolLimits limits, SandboxOptions sandbox, HelperTimings timings)
    : m_limits(limits),
      m_sandbox(std::move(sandbox)),
      m_timings(timings),
      m_slot(std::make_shared<SpeechJobSlot>()),
      m_spawner(std::make_shared<platform::LastingSpawner>()) {}

// shutdown() may have run already; a second run finds nothing to stop, because obtainHelper() adds
// no helper once the flag is set.
SpeechHelperPool::~SpeechHelperPool() { shutdown(); }

const std::shared_ptr<SpeechHelperPool>& SpeechHelperPool::shared() {
    static const std::shared_ptr<SpeechHelperPool> pool = std::make_shared<SpeechHelperPool>();
    return pool;
}

int SpeechHelperPool::launches() const {
    const std::scoped_lock lock(m_mutex);
    return m_launches;
}

std::size_t SpeechHelperPool::warmHelpers() const {
    const std::scoped_lock lock(m_mutex);
    return m_helpers.size();
}

// Holds a reference until the process has ended, so that letting go of a helper doesn't block its
// caller. obtainHelper() clears out the ended ones.
void SpeechHelperPool::keepUntilEnded_locked(Helper helper) { m_stopping.push_back(std::move(helper)); }

SpeechResult<std::pair<SpeechHelperPool::Helper, bool>> SpeechHelperPool::obtainHelper(
    const SpeechEngine& engine, WarmSpeechHelper::Prewarm prewarm, std::chrono::milliseconds loadTimeout) {
    // Must stay above the lock: locals are destroyed in reverse order, so the mutex is released
    // first.
    std::vector<Helper> finished;  // dropped after the lock: dropping waits for the helper's watcher
    const std::scoped_lock lock(m_mutex);
    std::erase_if(m_stopping, [&](Helper& helper) {
        if (!helper->ended()) return false;
        finished.push_back(std::move(helper));
        return true;
    });
    if (m_isShutDown) return std::unexpected(Cancelled{});
    // Engines with the same two paths share a helper, whatever their identities.
    const Key key{engine.helper, engine.model};
    if (const auto found = m_helpers.find(key); found != m_helpers.end()) {
        Helper helper = found->second;
        if (helper->alive()) {
            cancelIdleStop_locked(*helper);
            // Adopted while the lock is held, so a timer that has fired and is waiting in
            // stopIfIdle() sees the adoption and leaves the helper alone.
            if (prewarm == WarmSpeechHelper::Prewarm::no) helper->adopt(loadTimeout);
            return std::pair{std::move(helper), false};
        }
        // Ended or exited while idle: a new one replaces it.
        m_helpers.erase(found);
        cancelIdleStop_locked(*helper);
        helper->stop(WarmSpeechHelper::Graceful::no);
        keepUntilEnded_locked(std::move(helper));
    }
    // Launched under the lock, so two callers wanting the same engine can't both start a helper;
    // the second waits and finds the first one's.
    auto launched = WarmSpeechHelper::launch(m_spawner, engine, prewarm, loadTimeout, m_sandbox, m_timings);
    if (!launched) return std::unexpected(std::move(launched).error());
    Helper helper = std::move(*launched);
    ++m_launches;
    if (prewarm == WarmSpeechHelper::Prewarm::no) helper->adopt(loadTimeout);
    m_helpers[key] = helper;
    return std::pair{std::move(helper), true};
}

void SpeechHelperPool::retire(const Helper& helper) {
    {
        const std::scoped_lock lock(m_mutex);
        const auto found = m_helpers.find(Key{helper->key().helper, helper->key().model});
        // The pointer is compared because a newer helper may hold the key by now, and retiring the
        // old one must not evict it.
        if (found != m_helpers.end() && found->second == helper) m_helpers.erase(found);
        cancelIdleStop_locked(*helper);
        keepUntilEnded_locked(helper);
    }
    // Can run twice for one helper: from prewarm()'s stop callback, and again when the outcome
    // turns out not to be ready.
    helper->stop(WarmSpeechHelper::Graceful::no);
}

void SpeechHelperPool::stopIfIdle(const std::weak_ptr<WarmSpeechHelper>& weak) {
    const Helper helper = weak.lock();
    if (!helper) return;
    {
        const std::scoped_lock lock(m_mutex);
        m_idleStops.erase(helper.get());
        const auto found = m_helpers.find(Key{helper->key().helper, helper->key().model});
        // Before this lock was taken, the helper may have been retired, replaced or adopted by a
        // job; in each case it is not this timer's to stop.
        if (found == m_helpers.end() || found->second != helper || helper->adopted()) return;
        m_helpers.erase(found);
        keepUntilEnded_locked(helper);
    }
    helper->stop(WarmSpeechHelper::Graceful::yes);
}

void SpeechHelperPool::scheduleIdleStop(const Helper& helper) {
    const std::scoped_lock lock(m_mutex);
    // Leaves one timer per helper: a new call starts the idle time afresh.
    cancelIdleStop_locked(*helper);
    if (m_isShutDown) return;
    // The timer holds the helper weakly: a helper dropped meanwhile is simply gone.
    m_idleStops[helper.get()] = m_timers.schedule(
        m_limits.idleTimeout, [this, weak = std::weak_ptr<WarmSpeechHelper>(helper)] { stopIfIdle(weak); });
}

void SpeechHelperPool::cancelIdleStop_locked(const WarmSpeechHelper& helper) {
    const auto found = m_idleStops.find(&helper);
    if (found == m_idleStops.end()) return;
    m_timers.cancel(found->second);
    m_idleStops.erase(found);
}

PrewarmOutcome SpeechHelperPool::prewarm(const SpeechEngine& engine, std::chrono::milliseconds loadTimeout,
                                         std::stop_token stop) {
    if (stop.stop_requested()) return {PrewarmOutcome::Kind::cancelled, std::nullopt, {}};
    auto obtained = obtainHelper(engine, WarmSpeechHelper::Prewarm::yes, loadTimeout);
    if (!obtained) {
        if (const project::StoreError* error = store_error(obtained.error()))
            return {PrewarmOutcome::Kind::failed, std::nullopt, error->message};
        return {PrewarmOutcome::Kind::cancelled, std::nullopt, {}};
    }
    const Helper helper = obtained->first;
    PrewarmOutcome outcome;
    {
        // Runs on the thread that requests the stop, or here at once if that has already happened.
        // Its destructor waits for a callback in progress, so after this block no retire() from it
        // is still under way.
        const std::stop_callback cancelling(stop, [this, &helper] {
            if (helper->cancelPrewarm()) retire(helper);
        });
        outcome = helper->waitUntilReady();
    }
    // A helper that a job has adopted meanwhile gets no timer here; runJob() sees to it when the
    // job ends.
    if (outcome.kind != PrewarmOutcome::Kind::ready)
        retire(helper);
    else if (!helper->adopted())
        scheduleIdleStop(helper);
    return outcome;
}

SpeechResult<HelperJobLines> SpeechHelperPool::runJob(const SpeechEngine& engine, std::string_view request,
                                                      const std::filesystem::path& source, const std::string& jobID,
                                                      SpeechProcess& process, ReadyWatcher& watcher,
                                                      std::chrono::milliseconds loadTimeout) {
    if (process.cancelled()) return std::unexpected(Cancelled{});
    const auto observe = [&](std::string_view line) { watcher.observe(line); };
    // Runs at most twice, as the one `continue` below needs firstAttempt.
    for (bool firstAttempt = true;; firstAttempt = false) {
        auto obtained = obtainHelper(engine, WarmSpeechHelper::Prewarm::no, loadTimeout);
        if (!obtained) return std::unexpected(std::move(obtained).error());
        const auto [helper, launched] = std::move(*obtained);
        // A refusal is treated as a cancellation. The helper has not been given the request, so
        // its adoption is undone and it stays warm.
        if (!process.adopt(helper)) {
            helper->releaseAdoption();
            scheduleIdleStop(helper);
            return std::unexpected(Cancelled{});
        }
        // Every exit from here on detaches the helper from the job.
        struct Detach {
            SpeechProcess& process;
            const WarmSpeechHelper& helper;
            // Runs at the end of each round, `continue` included, so a replaced helper is detached
            // before the next one is obtained.
            ~Detach() { process.detach(helper); }
        } const detach{process, *helper};

        HelperJobOutput output = helper->run(request, source, jobID, observe, m_limits.jobLimit);
        // Asked first, because a cancelled job may also look like a timeout or a dead helper and
        // must not be reported as a failure.
        if (process.cancelled()) {
            retire(helper);
            return std::unexpected(Cancelled{});
        }
        if (helper->loadTimedOut()) {
            retire(helper);
            return std::unexpected(pool_error("speech_load_timeout", "The speech model took too long to load."));
        }
        if (output.timedOut) {
            retire(helper);
            return std::unexpected(pool_error(
                "speech_timeout",
                "Local transcription exceeded its time limit. The recording was preserved; retry transcription."));
        }
        if (output.unreadable) {
            retire(helper);
            return std::unexpected(
                pool_error("invalid_speech_result", "The local speech helper returned an unreadable output."));
        }

        // Two cases earn a second try: a final line with the code modelChanged, even from a new
        // helper, and a reused helper that gave neither a final line nor an acknowledgement, such
        // as one that died while idle. A newly launched helper that stops in silence is not
        // replaced, since another would likely do the same.
        if (firstAttempt) {
            const char* replacing = nullptr;
            if (output.finalLine) {
                const std::string* code = string_member(*output.finalLine, "code");
                if (code && *code == "modelChanged") replacing = "saw its model change";
            } else if (!launched && !output.acknowledged) {
                replacing = "was gone";
            }
            if (replacing) {
                retire(helper);
                speech_log(std::string("Replacing a speech helper that ") + replacing);
                if (process.cancelled()) return std::unexpected(Cancelled{});
                continue;
            }
        }

        if (output.finalLine && leaves_helper_usable(*output.finalLine)) {
            helper->finishedJob();
            // At the limit even a working helper is retired, and the next job gets a new process.
            if (helper->jobs() >= m_limits.maxJobsPerHelper)
                retire(helper);
            else
                scheduleIdleStop(helper);
        } else {
            retire(helper);
            // Lines that came before the helper stopped are still returned, marked as having no
            // final line; only complete silence is an error here. An engine failure reported in a
            // final line also goes back as a value.
            if (!output.finalLine && output.lines.empty())
                return std::unexpected(
                    pool_error("speech_failed", "The local speech helper stopped without a result."));
        }
        return HelperJobLines{std::move(output.lines), output.finalLine.has_value()};
    }
}

void SpeechHelperPool::shutdown() {
    std::vector<Helper> helpers;
    {
        const std::scoped_lock lock(m_mutex);
        // Set under the lock, so a caller waiting in obtainHelper() gets Cancelled and doesn't
        // launch a helper after the map has been emptied.
        m_isShutDown = true;
        for (auto& [key, helper] : m_helpers) {
            cancelIdleStop_locked(*helper);
            keepUntilEnded_locked(helper);
            helpers.push_back(std::move(helper));
        }
        m_helpers.clear();
    }
    // Stopped after the lock is released; a helper that isn't ready yet gets no graceful stop.
    for (const Helper& helper : helpers)
        helper->stop(helper->ready() ? WarmSpeechHelper::Graceful::yes : WarmSpeechHelper::Graceful::no);
}

}  // namespace tessary::speech
