#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/speech/normalizer_runner.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_engine_failure.hpp"
#include "TessaryProject/speech/speech_error.hpp"
#include "TessaryProject/speech/speech_helper_pool.hpp"
#include "TessaryProject/speech/speech_stage.hpp"

namespace tessary::speech {

// The result of a speech job: the normalised transcript and what it left out.
using Recognition = project::SpeechService::Recognition;

// What one job transcribes: one audio track of an identified source, for one generation of its transcript.
struct SpeechJobInput {
    std::string assetId;
    std::string contentHash;  // as the asset stores it; the helper refuses a source that hashes otherwise
    std::filesystem::path source;
    std::string audioTrackId;
    std::uint64_t generation = 0;
};

// What a job hands back to the service: a recognition or the error it ended with, and the default engine's
// engine failure in this job, kept also when a later engine succeeded.
struct SpeechJobOutcome {
    std::optional<Recognition> recognition;
    std::optional<SpeechError> thrown;
    std::optional<SpeechEngineFailure> primaryFailure;
};

// How one attempt on one engine failed: an engine failure (the next engine may be tried), an error of the
// source or request, or a cancellation.
using SpeechAttemptError = std::variant<project::StoreError, Cancelled, SpeechEngineFailure>;

using StageCallback = std::function<void(const SpeechStage&)>;

// The job: the engines in order until one succeeds or a failure that is not the engine's ends it; on each
// engine one recognition, and up to three normaliser runs over it while the normaliser answers "invalidTiming"
// (the third lets it leave out words without a usable time). `usingFallback` precedes an engine other than the default
// one when a reason is known; only an engine's first attempt reports stages. Never fails itself: the outcome carries
// the error.
[[nodiscard]] SpeechJobOutcome performJob(const std::vector<SpeechEngine>& engines,
                                          const SpeechConfiguration& configuration,
                                          std::optional<std::string> fallbackReason, SpeechProcess& process,
                                          SpeechHelperPool& pool, const SpeechJobInput& input,
                                          const StageCallback& onStage, const NormalizerLimits& limits = {});

}  // namespace tessary::speech
