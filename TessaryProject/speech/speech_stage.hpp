#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tessary::speech {

// A progress stage of a speech job, passed to the caller's callback.
struct SpeechStage {
    enum class Kind {
        usingFallback,         // an attempt on an engine other than the default one, with its reason
        preparingModel,        // the helper was not ready within a second of the attempt's start
        recognizing,           // the helper became ready after `preparingModel`
        awaitingDefaultModel,  // the default model is still downloading; the job goes to the fallback engine
        progressed,            // the helper recognised a larger share of the recording
    };
    SpeechStage(Kind kindValue = Kind::preparingModel, std::string reasonValue = {},
                std::optional<double> fractionValue = std::nullopt, bool builtin = false)
        : kind(kindValue), reason(std::move(reasonValue)), fraction(fractionValue), builtinRecognizer(builtin) {}

    Kind kind;
    std::string reason;              // usingFallback only
    std::optional<double> fraction;  // progressed only: the share recognised, 0 to 1
    bool builtinRecognizer;          // set by the service: the built-in English recogniser serves the job

    friend bool operator==(const SpeechStage&, const SpeechStage&) = default;
};

}  // namespace tessary::speech
