#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_helper_pool.hpp"
#include "TessaryProject/speech/speech_job.hpp"
#include "project-model/asset.hpp"

namespace tessary::speech {

// How a service finds its configuration when it was given none: resolved afresh for every job.
using ConfigurationSource = std::function<project::Result<SpeechConfiguration>()>;

// The installed configuration: the process environment, the resources folder and the shared model store.
[[nodiscard]] project::Result<SpeechConfiguration> installed_speech_configuration();

// One project's speech service: turns one audio track of an identified source into a transcript, one job at
// a time, through the pool's slot (so one job at a time across every project sharing the pool). It chooses
// the engines of a job, falls back from a failing default engine, and disables the default engine for its
// own life after three engine failures in a row or one failed model-integrity check. Thread-safe.
class SpeechService final : public project::SpeechService {
public:
    // Without a configuration every job resolves the installed one through `installed`; without a pool the
    // service uses the shared pool, or with a configuration a pool of its own.
    explicit SpeechService(std::optional<SpeechConfiguration> configuration = std::nullopt,
                           std::shared_ptr<SpeechHelperPool> pool = nullptr,
                           ConfigurationSource installed = installed_speech_configuration);

    // Transcribes the track: `speech_busy` while a job of this service is active, `unidentified_source`
    // without a content hash, `speech_model_unavailable` when only the default model will do and it is not
    // ready, `speech_model_downloading` when it is still downloading and there is no fallback, else the job's
    // error; a cancellation when `stop` is requested or `cancel()` is called, waiting or running. Stage
    // callbacks may come from any thread.
    [[nodiscard]] SpeechResult<Recognition> recognizeWithStages(const model::Asset& asset,
                                                                const std::filesystem::path& source,
                                                                const std::string& audioTrackID,
                                                                std::uint64_t generation, bool defaultModelOnly,
                                                                const StageCallback& onStage, std::stop_token stop);

    // As above for the import coordinator: stages without reasons, a cancellation as code "cancelled".
    [[nodiscard]] project::Result<Recognition> recognize(const model::Asset& asset, const std::filesystem::path& source,
                                                         const std::string& audioTrackID, std::uint64_t generation,
                                                         bool defaultModelOnly,
                                                         const std::function<void(Stage)>& onStage,
                                                         std::stop_token stop) override;

    // As recognize, with the share of the recording recognised where the engine reports it and whether the
    // built-in recogniser serves the job.
    [[nodiscard]] project::Result<Recognition> recognizeWithProgress(
        const model::Asset& asset, const std::filesystem::path& source, const std::string& audioTrackID,
        std::uint64_t generation, bool defaultModelOnly, const std::function<void(const Progress&)>& onProgress,
        std::stop_token stop) override;

    // The transcript alone, from any engine, without stages.
    [[nodiscard]] SpeechResult<model::Transcript> transcribe(const model::Asset& asset,
                                                             const std::filesystem::path& source,
                                                             const std::string& audioTrackID, std::uint64_t generation,
                                                             std::stop_token stop = {});

    // Cancels the active job, waiting or running; nothing without one.
    void cancel() override;

    // False once the default engine is disabled, when the configuration does not resolve, or while the default
    // model is still downloading.
    [[nodiscard]] bool defaultModelReady() const override;

    // Starts (and waits for) a warm helper of the installed default engine; nothing when the configuration
    // does not resolve or the default model is still downloading.
    [[nodiscard]] static std::optional<PrewarmOutcome> prewarmDefaultModel(
        SpeechHelperPool& pool, const ConfigurationSource& installed = installed_speech_configuration,
        std::stop_token stop = {});

    // Why the default engine is disabled for this service's life, if it is.
    [[nodiscard]] std::optional<std::string> primaryUnavailableReason() const;

private:
    [[nodiscard]] project::Result<SpeechConfiguration> resolve() const;
    void recordPrimaryResult(const std::optional<SpeechEngineFailure>& failure, bool primaryAttempted);  // locked

    const std::optional<SpeechConfiguration> m_configuration;
    const std::shared_ptr<SpeechHelperPool> m_pool;
    const ConfigurationSource m_installed;

    mutable std::mutex m_mutex;  // guards every member below
    std::shared_ptr<SpeechProcess> m_active;
    std::optional<std::string> m_primaryUnavailableReason;
    std::int64_t m_consecutivePrimaryFailures = 0;
};

}  // namespace tessary::speech
