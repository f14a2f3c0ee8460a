#pragma once

#include <string>

namespace tessary::speech {

// A progress stage of a speech job, passed to the caller's callback.
struct SpeechStage {
    enum class Kind {
        usingFallback,         // an attempt on an engine other than the default one, with its reason
        preparingModel,        // the helper was not ready within a second of the attempt's start
        recognizing,           // the helper became ready after `preparingModel`
        awaitingDefaultModel,  // the default model is still downloading; the job goes to the fallback engine
    };
    Kind kind = Kind::preparingModel;
    std::string reason;  // usingFallback only

    friend bool operator==(const SpeechStage&, const SpeechStage&) = default;
};

}  // namespace tessary::speech
