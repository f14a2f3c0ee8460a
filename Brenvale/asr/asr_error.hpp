#pragma once

#include "Brenvale/model-hub/hub_error.hpp"
#include "model-runtime/model_error.hpp"

#include <expected>
#include <memory>
#include <string>

namespace tessary::brenvale {

// The recognition core's errors. The first five kinds carry a text (for the two wrapping kinds the
// underlying error's description, and for `fileAccessFailed` the path as well). Model runtime errors and
// cancellation are passed on as the kinds `modelFailed` and `cancelled`, with their own descriptions; a failure
// of the model hub as `downloadFailed`, carrying the hub's error and its description.
struct ASRError {
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
        modelFailed,
        cancelled,
        downloadFailed,
    };
    Kind kind = Kind::processingFailed;
    std::string text;
    std::string path;
    std::shared_ptr<const HubError> hubError;  // downloadFailed

    [[nodiscard]] static ASRError processingFailed(std::string text) {
        return {Kind::processingFailed, std::move(text), {}, {}};
    }
    [[nodiscard]] static ASRError notInitialized() { return {Kind::notInitialized, {}, {}, {}}; }
    [[nodiscard]] static ASRError invalidAudioData() { return {Kind::invalidAudioData, {}, {}, {}}; }
    [[nodiscard]] static ASRError cancelled() { return {Kind::cancelled, {}, {}, {}}; }
    [[nodiscard]] static ASRError downloadFailed(HubError error) {
        std::string text = error.localizedDescription();
        return {Kind::downloadFailed, std::move(text), {}, std::make_shared<const HubError>(std::move(error))};
    }
    // A model runtime failure, unchanged: its sentence and, for logs, its detail.
    [[nodiscard]] static ASRError from_model(const model_runtime::ModelError& error) {
        return {Kind::modelFailed, error.message + (error.detail.empty() ? "" : " (" + error.detail + ")"), {}, {}};
    }

    // The message for people.
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const ASRError&, const ASRError&) = default;
};

template <class T> using AsrResult = std::expected<T, ASRError>;

// A model runtime result as a recognition result.
template <class T> [[nodiscard]] AsrResult<T> from_model(model_runtime::Result<T> result) {
    if (!result) return std::unexpected(ASRError::from_model(result.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(result).value();
}

}  // namespace tessary::brenvale
