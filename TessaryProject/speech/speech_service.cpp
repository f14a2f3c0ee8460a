/*
 * Runs one transcription at a time for its owner and chooses the engines for it: the primary, the
 * fallback or both in that order. The public variants narrow down to recognizeWithStages(), which
 * picks engines under m_mutex, waits for the pool's slot, performs the job unlocked and then
 * records how the primary did. That record outlives the job: repeated or permanent failures
 * disable the primary, and later choices read it. m_active marks the running job; it makes a
 * second call fail as busy and gives cancel() its target.
 */
#include "TessaryProject/speech/speech_service.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/speech/speech_log.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::speech {
namespace {

using project::StoreError;

constexpr int kFailuresBeforeDisabling = 3;

// A pool passed in wins. Otherwise a service with a fixed configuration gets a pool of its own,
// and one that looks up the installed configuration uses the shared pool and so competes for its
// slot.
std::shared_ptr<SpeechHelperPool> pool_for(const std::optional<SpeechConfiguration>& configuration,
                                           std::shared_ptr<SpeechHelperPool> pool) {
    if (pool) return pool;
    if (!configuration) return SpeechHelperPool::shared();
    return std::make_shared<SpeechHelperPool>();
}

project::SpeechService::Stage coordinator_stage(const SpeechStage& stage) {
    using Stage = project::SpeechService::Stage;
    switch (stage.kind) {
    case SpeechStage::Kind::usingFallback: return Stage::usingFallback;
    case SpeechStage::Kind::preparingModel: return Stage::preparingModel;
    case SpeechStage::Kind::recognizing:
    case SpeechStage::Kind::progressed: return Stage::recognizing;
    case SpeechStage::Kind::awaitingDefaultModel: return Stage::awaitingDefaultModel;
    }
    // There is no default label, so a compiler can warn about an unhandled kind; a value that no
    // case covers is reported as recognizing.
    return Stage::recognizing;
}

}  // namespace

project::Result<SpeechConfiguration> installed_speech_configuration() {
    const Environment environment = process_environment();
    return SpeechConfiguration::installed(environment, SpeechConfiguration::resourcesFolder(),
                                          SpeechModelStore::defaultModelPlace());
}

// pool_for() reads the member because the parameter has been moved from by then, so
// m_configuration must stay declared before m_pool.
SpeechService::SpeechService(std::optional<SpeechConfiguration> configuration, std::shared_ptr<SpeechHelperPool> pool,
                             ConfigurationSource installed)
    : m_configuration(std::move(configuration)),
      m_pool(pool_for(m_configuration, std::move(pool))),
      m_installed(std::move(installed)) {}

project::Result<SpeechConfiguration> SpeechService::resolve() const {
    if (m_configuration) return *m_configuration;
    // Asked afresh on every call, so a model that has become ready since the last job is noticed
    // by the next one.
    return m_installed();
}

SpeechResult<Recognition> SpeechService::recognizeWithStages(const model::Asset& asset,
                                                             const std::filesystem::path& source,
                                                             const std::string& audioTrackID, std::uint64_t generation,
                                                             bool defaultModelOnly, const StageCallback& onStage,
                                                             std::stop_token stop) {
    std::shared_ptr<SpeechProcess> job;
    SpeechConfiguration configuration;
    std::vector<SpeechEngine> engines;
    std::optional<std::string> reason;
    bool awaiting = false;
    bool primaryAttempted = true;
    {
        // The test of m_active and its setting share this lock, so two simultaneous calls cannot
        // both pass. It is released before the wait for the slot, since cancel() needs it to reach
        // the job. The installed source runs under it, so that source must not call a method here
        // that locks m_mutex.
        const std::scoped_lock lock(m_mutex);
        if (m_active) return std::unexpected(StoreError{"speech_busy", "A transcription is already running."});
        // The hash is dereferenced for the job's input below, so an asset without one has to stop
        // here.
        if (!asset.contentHash)
            return std::unexpected(StoreError{"unidentified_source", "Identify the source before transcription."});
        auto resolved = resolve();
        if (!resolved) return std::unexpected(std::move(resolved).error());
        configuration = std::move(*resolved);
        awaiting = configuration.awaitingDefaultModel;
        const bool disabled = m_primaryUnavailableReason.has_value();
        // A caller that insists on the default model gets an error and not the fallback's
        // transcript.
        if (defaultModelOnly) {
            if (awaiting || disabled)
                return std::unexpected(
                    StoreError{"speech_model_unavailable", "The accurate speech model isn’t available right now."});
            engines = {configuration.primary};
        } else if ((awaiting || disabled) && configuration.fallback) {
            // The primary is skipped, and primaryAttempted keeps this job's result from resetting
            // or raising its failure count.
            engines = {*configuration.fallback};
            primaryAttempted = false;
        } else if (awaiting) {
            return std::unexpected(
                StoreError{"speech_model_downloading",
                           "The speech model is still downloading. Retry transcription once it’s ready."});
        } else {
            // Here the model is in place, and the primary is either enabled or has no fallback. A
            // disabled primary is therefore still tried when it is the only engine.
            engines = {configuration.primary};
            if (configuration.fallback && !disabled) engines.push_back(*configuration.fallback);
        }
        // A job that skipped a downloading default model says so once and names no other reason.
        if (!awaiting) reason = m_primaryUnavailableReason;
        job = std::make_shared<SpeechProcess>();
        m_active = job;
    }
    // Stages of the built-in recogniser say so, until a job falls back to another engine.
    StageCallback stages;
    if (onStage)
        stages = [&onStage, builtin = configuration.builtinRecognizer](SpeechStage stage) mutable {
            if (stage.kind == SpeechStage::Kind::usingFallback) builtin = false;
            stage.builtinRecognizer = builtin;
            onStage(stage);
        };
    if (awaiting && stages) stages(SpeechStage{SpeechStage::Kind::awaitingDefaultModel, {}, {}, false});

    // If stop was requested already, the constructor cancels the job at once, before the slot is
    // asked for. The captured pointer keeps the job alive for the callback.
    const std::stop_callback cancelling(stop, [job] { job->cancel(); });
    // The slot was not obtained, so it is not released, but m_active must be cleared or each later
    // call would fail as busy.
    if (auto acquired = m_pool->slot().acquire(*job); !acquired) {
        const std::scoped_lock lock(m_mutex);
        m_active.reset();
        return std::unexpected(std::move(acquired).error());
    }
    const SpeechJobInput input{asset.id, *asset.contentHash, source, audioTrackID, generation};
    SpeechJobOutcome outcome = performJob(engines, configuration, reason, *job, *m_pool, input, stages);
    m_pool->slot().release();
    {
        const std::scoped_lock lock(m_mutex);
        // Recorded before the outcome is examined, so a primary failure counts whether the job
        // ends in an error or with a transcript from another engine.
        recordPrimaryResult(outcome.primaryFailure, primaryAttempted);
        m_active.reset();
    }
    // An error takes precedence over a recognition; an outcome with neither becomes
    // speech_unavailable.
    if (outcome.thrown) return std::unexpected(std::move(*outcome.thrown));
    if (!outcome.recognition)
        return std::unexpected(StoreError{"speech_unavailable", "Local transcription isn’t available."});
    outcome.recognition->awaitedDefaultModel = awaiting;
    return std::move(*outcome.recognition);
}

project::Result<Recognition> SpeechService::recognize(const model::Asset& asset, const std::filesystem::path& source,
                                                      const std::string& audioTrackID, std::uint64_t generation,
                                                      bool defaultModelOnly, const std::function<void(Stage)>& onStage,
                                                      std::stop_token stop) {
    std::function<void(const Progress&)> progress;
    // Without onStage the callback stays empty, which the inner calls test for. The local function
    // is passed on by reference and lives until the recognition returns.
    if (onStage)
        progress = [&onStage](const Progress& report) {
            if (!report.fraction) onStage(report.stage);  // a share is news only to those who ask for it
        };
    return recognizeWithProgress(asset, source, audioTrackID, generation, defaultModelOnly, progress, std::move(stop));
}

project::Result<Recognition> SpeechService::recognizeWithProgress(
    const model::Asset& asset, const std::filesystem::path& source, const std::string& audioTrackID,
    std::uint64_t generation, bool defaultModelOnly, const std::function<void(const Progress&)>& onProgress,
    std::stop_token stop) {
    StageCallback stages;
    if (onProgress)
        stages = [&onProgress](const SpeechStage& stage) {
            onProgress(Progress{coordinator_stage(stage), stage.fraction, stage.builtinRecognizer});
        };
    auto recognition =
        recognizeWithStages(asset, source, audioTrackID, generation, defaultModelOnly, stages, std::move(stop));
    if (recognition) return std::move(*recognition);
    // The wider result type can also hold a cancellation, which is not a StoreError; whatever
    // store_error() does not recognise is turned into the project's cancelled error.
    if (const StoreError* error = store_error(recognition.error())) return std::unexpected(*error);
    return std::unexpected(project::cancelled_error());
}

SpeechResult<model::Transcript> SpeechService::transcribe(const model::Asset& asset,
                                                          const std::filesystem::path& source,
                                                          const std::string& audioTrackID, std::uint64_t generation,
                                                          std::stop_token stop) {
    // No stages are reported, and the fallback is allowed because defaultModelOnly is false.
    auto recognition = recognizeWithStages(asset, source, audioTrackID, generation, false, {}, std::move(stop));
    if (!recognition) return std::unexpected(std::move(recognition).error());
    return std::move(recognition->transcript);
}

void SpeechService::cancel() {
    std::shared_ptr<SpeechProcess> job;
    {
        // Only the pointer is taken under the lock. The job remains active until
        // recognizeWithStages() has wound it up, so a new call made straight after a cancel can
        // still be refused as busy.
        const std::scoped_lock lock(m_mutex);
        job = m_active;
    }
    if (job) job->cancel();
}

bool SpeechService::defaultModelReady() const {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_primaryUnavailableReason) return false;
    }
    const auto configuration = resolve();
    // A configuration that cannot be resolved counts as not ready; its error is not passed on.
    return configuration && !configuration->awaitingDefaultModel;
}

std::optional<PrewarmOutcome> SpeechService::prewarmDefaultModel(SpeechHelperPool& pool,
                                                                 const ConfigurationSource& installed,
                                                                 std::stop_token stop) {
    const auto configuration = installed();
    // Nothing is loaded without a usable configuration or while the default model is still
    // awaited.
    if (!configuration || configuration->awaitingDefaultModel) return std::nullopt;
    // Seconds become whole milliseconds with the rest cut off: 2.5 gives 2500, and 0.0004 gives 0.
    const auto loadTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(configuration->loadTimeout * 1000.0));
    return pool.prewarm(configuration->primary, loadTimeout, std::move(stop));
}

std::optional<std::string> SpeechService::primaryUnavailableReason() const {
    const std::scoped_lock lock(m_mutex);
    return m_primaryUnavailableReason;
}

// The caller must hold m_mutex; this method changes the count and the reason without locking.
void SpeechService::recordPrimaryResult(const std::optional<SpeechEngineFailure>& failure, bool primaryAttempted) {
    if (!primaryAttempted) return;
    if (!failure) {
        m_consecutivePrimaryFailures = 0;
        return;
    }
    // Only failures in a row count: fail, fail, success, fail leaves 1, while three failures
    // running reach the limit of 3. A permanent failure disables the primary at the first one.
    ++m_consecutivePrimaryFailures;
    const std::string code = "(" + failure->error.code + ")";
    if (failure->permanent || m_consecutivePrimaryFailures >= kFailuresBeforeDisabling) {
        // Disabled for good: a later success only resets the count.
        if (!m_primaryUnavailableReason) m_primaryUnavailableReason = failure->error.message;
        speech_log("Default speech model disabled for this session " + code + ": " + failure->error.message);
    } else {
        speech_log("Default speech model failed for one job " + code +
                   "; the next job retries it: " + failure->error.message);
    }
}

}  // namespace tessary::speech
