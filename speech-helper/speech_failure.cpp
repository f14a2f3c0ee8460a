/*
 * Maps the kind of a failure to the fixed string that names it; a value outside the listed kinds
 * reads as "invalidInput".
 */
#include "speech-helper/speech_failure.hpp"

namespace tessary::speech_helper {

std::string_view SpeechFailure::code() const {
    switch (kind) {
    case Kind::invalidInput: return "invalidInput";
    case Kind::extraction: return "audioExtractionFailed";
    case Kind::engine: return "recognitionFailed";
    case Kind::integrity: return "modelIntegrity";
    case Kind::modelChanged: return "modelChanged";
    }
    return "invalidInput";
}

}  // namespace tessary::speech_helper
