/*
 * Turns an error's kind into its message, adding the carried text or path where the kind has one.
 */
#include "Brenvale/asr/asr_error.hpp"

namespace tessary::brenvale {

std::string ASRError::errorDescription() const {
    switch (kind) {
    case Kind::processingFailed: return "ASR processing failed: " + text;
    case Kind::unsupportedPlatform: return text;
    case Kind::streamingConversionFailed: return "Streaming audio conversion failed: " + text;
    // The one message that uses path as well as text.
    case Kind::fileAccessFailed: return "Failed to access audio file at " + path + ": " + text;
    case Kind::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + text;
    case Kind::notInitialized: return "AsrManager not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
    case Kind::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
    case Kind::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
    // The text was completed by ASRError::from_model, detail included, so no prefix is added.
    case Kind::modelFailed: return text;
    case Kind::cancelled: return "The operation was cancelled.";
    case Kind::downloadFailed: return text;
    }
    // Each enumerator returns inside the switch; this line serves a kind holding some other value.
    return text;
}

}  // namespace tessary::brenvale
