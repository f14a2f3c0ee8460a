/*
 * Turns one audio track into a checked transcript by trying engines in order, each in two steps: a
 * recognition on a pooled helper, then normaliser runs over the recognised text. Each step returns
 * its value or a SpeechAttemptError, and the kind of error steers the job: an engine failure moves
 * on to the next engine, while a store error or a cancellation ends it. The recognition passes
 * between the steps as one JSON text holding the job's identity and the helper's result. What the
 * helper and the normaliser print is treated as outside input and compared with the job before it
 * is used.
 */
#include "TessaryProject/speech/speech_job.hpp"

#include <algorithm>
#include <limits>

#include "TessaryProject/speech/helper_lines.hpp"
#include "TessaryProject/speech/speech_request.hpp"
#include "platform/json/json_value.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/model_json.hpp"

namespace tessary::speech {
namespace {

using platform::JsonValue;
using project::StoreError;

// One message for every malformed answer; where a more exact reason is known, it goes into the
// third field of the StoreError.
constexpr const char* kIncompleteResult = "The local speech helper returned an incomplete result.";

// An engine failure that is not permanent, so the next engine gets its turn. A plain StoreError
// with the same code ends the job instead.
SpeechEngineFailure incomplete_result() { return {StoreError{"invalid_speech_result", kIncompleteResult}, false}; }

// The first error or fatal line of the helper ends the attempt: the engine's failure when fatal or coded as
// one, else an error of the source or request.
std::optional<SpeechAttemptError> helper_failure(const std::vector<JsonValue>& lines) {
    for (const JsonValue& line : lines) {
        const std::string* type = string_member(line, "type");
        // Lines without a string `type` are passed over, not treated as failures.
        if (!type || (*type != "error" && *type != "fatal")) continue;
        const std::string* code = string_member(line, "code");
        const std::string* message = string_member(line, "message");
        StoreError error{code ? *code : "speech_failed", message ? *message : "Transcription failed."};
        if (*type == "fatal" || is_engine_failure_code(error.code)) {
            // Read before the next line moves `error` away. Only this code marks a failure as
            // permanent.
            const bool permanent = error.code == "modelIntegrity";
            return SpeechEngineFailure{std::move(error), permanent};
        }
        return error;
    }
    return std::nullopt;
}

// Every value is taken from the job and the engine's configuration, none from the helper's answer.
// The asset and generation written here are the ones that read_normalizer later expects back in
// the transcript.
JsonValue identity_document(const std::string& jobID, const SpeechJobInput& input, const SpeechEngine& engine) {
    JsonValue::Object identity;
    identity["jobId"] = JsonValue(jobID);
    identity["assetId"] = JsonValue(input.assetId);
    identity["generation"] = JsonValue(input.generation);
    identity["contentHash"] = JsonValue(input.contentHash);
    identity["audioTrackId"] = JsonValue(input.audioTrackId);
    identity["engine"] = JsonValue(engine.engineIdentity);
    identity["model"] = JsonValue(engine.modelIdentity);
    identity["configuration"] = JsonValue(engine.configuration);
    identity["boundaryPolicy"] = JsonValue(SpeechConfiguration::boundaryPolicy);
    return JsonValue(std::move(identity));
}

// The count only informs, so a bad one never costs the transcript: missing or not an integer gives
// 0, -3 gives 0, and an unsigned value above the signed 64-bit maximum is cut to that maximum.
std::int64_t omitted_words(const JsonValue& output) {
    const JsonValue* count = output.find("omittedUntimedWords");
    if (!count || !count->is_integer()) return 0;
    if (count->is_unsigned())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(count->as_uint64(), std::numeric_limits<std::int64_t>::max()));
    return std::max<std::int64_t>(count->as_int64(), 0);
}

// The normaliser's verdict: the recognition when it delivered a transcript of this asset and generation, else
// its code (or "unsafe_word_timing") with the unaligned-words message.
std::expected<Recognition, SpeechAttemptError> read_normalizer(const NormalizerOutput& answer,
                                                               const SpeechJobInput& input) {
    // Parsed whatever the exit status, since a normaliser that exits with an error may still name
    // its code in the output. Unreadable output is an invalid result only after exit status 0;
    // otherwise it falls through to the default code below.
    auto parsed = platform::parse_json(answer.output);
    if (answer.exit_status == 0 && !parsed)
        return std::unexpected(StoreError{"invalid_speech_result", kIncompleteResult, parsed.error().message});
    // Points into `parsed`, which therefore has to stay alive until the transcript has been
    // written out.
    const JsonValue* transcript = nullptr;
    if (answer.exit_status == 0 && parsed->is_object()) {
        const JsonValue* ok = parsed->find("ok");
        const JsonValue* result = parsed->find("result");
        if (ok && ok->is_bool() && ok->as_bool() && result && result->is_object())
            transcript = result->find("transcript");
    }
    // Covers a failed exit, an `ok` that is not true and a result without a transcript. An answer
    // with {"error":{"code":"invalidTiming"}} yields that code, which performJob takes as the sign
    // to run the normaliser again.
    if (!transcript) {
        std::string code = "unsafe_word_timing";
        if (parsed && parsed->is_object()) {
            const JsonValue* error = parsed->find("error");
            if (error && error->is_object())
                if (const std::string* named = string_member(*error, "code")) code = *named;
        }
        return std::unexpected(StoreError{std::move(code), std::string(unalignedWordsMessage)});
    }
    // The model decoder reads text, so the transcript's part of the answer is written out again on
    // its own.
    auto text = platform::write_json(*transcript, platform::JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"invalid_speech_result", kIncompleteResult, text.error().message});
    auto decoded = model::decode<model::Transcript>(*text);
    if (!decoded)
        return std::unexpected(StoreError{"invalid_speech_result", kIncompleteResult,
                                          "transcript: " + decoded.error().path + ": " + decoded.error().message});
    // Outside input: a transcript of another asset or generation must never be attached to this one.
    if (decoded->assetId != input.assetId || decoded->generation != input.generation)
        return std::unexpected(StoreError{
            "invalid_speech_result", kIncompleteResult,
            "transcript of asset " + decoded->assetId + " generation " + std::to_string(decoded->generation)});
    // The omitted words are counted at the top level of the answer, beside `result`, not inside
    // the transcript.
    return Recognition{std::move(*decoded), omitted_words(*parsed), false};
}

// One recognition on a helper of the pool: the helper's result checked (one result of this engine, for this job
// and this source) and put with the job's identity into the normaliser's input.
std::expected<std::string, SpeechAttemptError> recognise(SpeechProcess& process, SpeechHelperPool& pool,
                                                         const SpeechEngine& engine, const SpeechJobInput& input,
                                                         std::chrono::milliseconds loadTimeout, ReadyWatcher& watcher) {
    // A new id for each recognition, so a result that answers any other job fails the id check
    // below.
    const std::string jobID = platform::random_uuid();
    const std::string request = speech_request_line(jobID, input.source, input.audioTrackId, input.contentHash);
    auto ran = pool.runJob(engine, request, input.source, jobID, process, watcher, loadTimeout);
    if (!ran) {
        if (is_cancelled(ran.error())) return std::unexpected(Cancelled{});
        StoreError error = *store_error(ran.error());
        // A broken protocol counts against the engine and lets the next one try. Other pool
        // errors, such as a timeout whose code is not listed as an engine failure, stay store
        // errors and end the job.
        if (is_engine_failure_code(error.code) || error.code == "invalid_speech_result")
            return std::unexpected(SpeechEngineFailure{std::move(error), false});
        return std::unexpected(std::move(error));
    }
    // Must come before the result checks: an error answer has no result line and would otherwise
    // be reported as an incomplete result, losing the helper's own code and message.
    if (auto failure = helper_failure(ran->lines)) return std::unexpected(std::move(*failure));

    const JsonValue* result = nullptr;
    // Counted because `result` keeps the last match; it is used only when there was exactly one.
    int results = 0;
    for (const JsonValue& line : ran->lines) {
        const std::string* type = string_member(line, "type");
        if (type && *type == "result") {
            result = &line;
            ++results;
        }
    }
    if (!ran->sawFinal || results != 1) return std::unexpected(incomplete_result());
    const std::string* engineName = string_member(*result, "engine");
    const std::string* modelName = string_member(*result, "model");
    // A helper that reports another engine or model is an engine failure, so the next engine is
    // tried. The check of job id and source hash below returns a store error, which ends the job.
    if (!engineName || *engineName != engine.engineIdentity || !modelName || *modelName != engine.modelIdentity)
        return std::unexpected(incomplete_result());
    const std::string* id = string_member(*result, "id");
    const std::string* sourceHash = string_member(*result, "sourceSha256");
    if (!id || *id != jobID || !sourceHash || *sourceHash != input.contentHash)
        return std::unexpected(StoreError{"invalid_speech_result", kIncompleteResult});

    JsonValue::Object document;
    document["identity"] = identity_document(jobID, input, engine);
    document["result"] = *result;
    auto text = platform::write_json(JsonValue(std::move(document)), platform::JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"invalid_speech_result", kIncompleteResult, text.error().message});
    return std::move(*text);
}

// The normaliser over one recognition, and its transcript decoded and checked.
std::expected<Recognition, SpeechAttemptError> normalise(SpeechProcess& process,
                                                         const std::filesystem::path& normalizer,
                                                         const std::string& recognised, const SpeechJobInput& input,
                                                         bool omitFloatingUntimed, const NormalizerLimits& limits) {
    std::vector<std::string> arguments;
    // The option is added only when asked for; without it the normaliser runs with no arguments.
    if (omitFloatingUntimed) arguments.emplace_back(kOmitFloatingUntimed);
    auto answer = runNormalizer(normalizer, arguments, recognised, process, limits);
    // Failures of the run itself. Neither these nor the verdicts of read_normalizer are ever
    // engine failures, so trouble in the normaliser does not lead to another engine.
    if (!answer) {
        if (is_cancelled(answer.error())) return std::unexpected(Cancelled{});
        return std::unexpected(*store_error(answer.error()));
    }
    return read_normalizer(*answer, input);
}

}  // namespace

SpeechJobOutcome performJob(const std::vector<SpeechEngine>& engines, const SpeechConfiguration& configuration,
                            std::optional<std::string> fallbackReason, SpeechProcess& process, SpeechHelperPool& pool,
                            const SpeechJobInput& input, const StageCallback& onStage, const NormalizerLimits& limits) {
    SpeechJobOutcome outcome;
    // Seconds to whole milliseconds, with the rest cut off: 1.5 becomes 1500 and 0.0015 becomes 1.
    const auto loadTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(configuration.loadTimeout * 1000.0));
    for (std::size_t index = 0; index < engines.size(); ++index) {
        const SpeechEngine& engine = engines[index];
        // Both must match: the default engine's identity run through a different helper counts as
        // a fallback.
        const bool isDefault = engine.engineIdentity == configuration.primary.engineIdentity &&
                               engine.helper == configuration.primary.helper;
        // The reason is the caller's for the first engine, and from then on the message of the
        // engine that failed just before.
        if (!isDefault && fallbackReason && onStage)
            onStage(SpeechStage{SpeechStage::Kind::usingFallback, *fallbackReason, {}, false});

        // Recognition gives the same words every time: it runs once, only the normaliser is asked again.
        std::expected<Recognition, SpeechAttemptError> attempt;
        ReadyWatcher watcher(onStage);
        auto recognised = recognise(process, pool, engine, input, loadTimeout, watcher);
        // Called on success and failure alike, so the watcher is finished before the normaliser
        // starts or the next engine announces its fallback.
        watcher.finish();
        if (!recognised) attempt = std::unexpected(std::move(recognised).error());
        // Runs 1 and 2 insist on a usable time for each word and run 3 may leave words out. Two
        // answers of "invalidTiming" thus lead to run 3, whose answer stands whatever it is. After
        // a failed recognition the loop is skipped and `attempt` keeps that error.
        for (int number = 1; recognised && number <= 3; ++number) {
            attempt = normalise(process, configuration.normalizer, *recognised, input, number == 3, limits);
            // Null on success and on a cancellation, which both leave the loop, as does any other
            // error code.
            const auto* error = attempt ? nullptr : std::get_if<StoreError>(&attempt.error());
            if (!error || error->code != "invalidTiming") break;
        }
        if (attempt) {
            outcome.recognition = std::move(*attempt);
            return outcome;
        }
        if (auto* failure = std::get_if<SpeechEngineFailure>(&attempt.error())) {
            if (isDefault) outcome.primaryFailure = *failure;
            // Only a failure with another engine still to come is passed over; its message becomes
            // the reason given for the fallback. The last engine's failure is thrown as its plain
            // store error.
            if (index + 1 < engines.size()) {
                fallbackReason = failure->error.message;
                continue;
            }
            outcome.thrown = SpeechError(failure->error);
            return outcome;
        }
        if (std::holds_alternative<Cancelled>(attempt.error()))
            outcome.thrown = SpeechError(Cancelled{});
        else
            outcome.thrown = SpeechError(std::get<StoreError>(attempt.error()));
        return outcome;
    }
    // Reached only when `engines` is empty; the outcome then holds neither a recognition nor an
    // error.
    return outcome;
}

}  // namespace tessary::speech
