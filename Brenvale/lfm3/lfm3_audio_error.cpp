/*
 * Turns failures into text for people and converts them from and to the errors of the model
 * runtime and the model hub. fromModel and fromHub wrap a foreign error and put its description in
 * text. errorDescription builds the message by kind, and asHubError goes back to the hub's type,
 * using that message for failures that hold no hub error.
 */
#include "Brenvale/lfm3/lfm3_audio_error.hpp"

#include "Brenvale/model-hub/model_hub.hpp"

namespace tessary::brenvale {

std::string_view rawValue(LFM3AudioBackend backend) {
    return backend == LFM3AudioBackend::coreML ? "coreml" : "coreai";
}

std::optional<LFM3AudioBackend> lfm3AudioBackend(std::string_view text) {
    // Compares against rawValue, so the names are spelled in one place only.
    for (LFM3AudioBackend backend : kAllLFM3AudioBackends)
        if (rawValue(backend) == text) return backend;
    return std::nullopt;
}

LFM3AudioError LFM3AudioError::fromModel(const model_runtime::ModelError& error) {
    return passedThrough(Kind::modelFailed,
                         error.message + (error.detail.empty() ? std::string() : " (" + error.detail + ")"));
}

LFM3AudioError LFM3AudioError::fromHub(HubError error) {
    // The description is read before the error is moved into the shared pointer below.
    LFM3AudioError wrapped = passedThrough(Kind::downloadFailed, error.localizedDescription());
    wrapped.hubError = std::make_shared<const HubError>(std::move(error));
    return wrapped;
}

std::string LFM3AudioError::errorDescription() const {
    switch (kind) {
    case Kind::unsupportedPlatform: return text;
    case Kind::modelNotFound: return "LFM3-Audio model not found: " + text;
    case Kind::invalidModel: return "Invalid LFM3-Audio model: " + text;
    case Kind::contextFull:
        return "LFM3-Audio context full: " + std::to_string(needed) + " positions needed, " +
               std::to_string(available) + " available";
    case Kind::processingFailed: return "LFM3-Audio processing failed: " + text;
    case Kind::lowDiskSpace:
        // Whole decimal gigabytes, rounded down: 29,900,000,000 free bytes read as 29 GB.
        return "LFM3-Audio failed to load with " + std::to_string(freeBytes / 1'000'000'000) +
               " GB free disk; the system likely purged the compiled-model cache mid-load. Free at least 30 GB "
               "and retry: " +
               underlying;
    case Kind::speechNotLoaded: return "LFM3-Audio speech models are not loaded (load with includeSpeech: true)";
    case Kind::liveSessionActive: return "A LFM3-Audio live transcription session is active; finish it first";
    case Kind::noLiveSession: return "No LFM3-Audio live transcription session; call startLiveTranscription() first";
    case Kind::modelFailed:
    case Kind::fileFailed:
    case Kind::decodingFailed:
    case Kind::expressionFailed:
    case Kind::conversionFailed:
    case Kind::downloadFailed: return text;
    }
    return text;
}

HubError LFM3AudioError::asHubError() const {
    // A downloadFailed error made through passedThrough alone has no hubError and takes the
    // general path below.
    if (kind == Kind::downloadFailed && hubError) return *hubError;
    // The kind crosses as its number, so reordering the enumerators changes what the hub receives.
    return ModelHub::audioLanguageModelError(static_cast<int>(kind), preservesModelCache(), errorDescription());
}

}  // namespace tessary::brenvale
