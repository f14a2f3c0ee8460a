#pragma once

// What selects a voice-quality enhancer model (size, chunk length, processors) and the enhancer's errors.

#include "Brenvale/model-hub/speech_enums.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace tessary::brenvale {

// One of the four enhancer models and the processors it may run on.
struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    model_runtime::ComputeUnits computeUnits = model_runtime::ComputeUnits::cpu_only;

    // The larger model, 4,096 samples per call, on the CPU only.
    [[nodiscard]] static LocalVqeConfig defaultConfig() { return {}; }
    // The compiled model file this configuration selects.
    [[nodiscard]] std::string modelFile() const;
    // The variant key the repository is fetched with ("v1.3-256ms", ...).
    [[nodiscard]] std::string variantKey() const;
    friend bool operator==(const LocalVqeConfig&, const LocalVqeConfig&) = default;
};

// Failures of the enhancer, in this order of kinds; a cancellation, a model hub failure and an audio file
// failure follow them and carry the description of their own (the hub's and the converter's pass through).
struct LocalVqeError {
    enum class Kind {
        modelLoadingFailed,
        lengthMismatch,
        modelProcessingFailed,
        notInitialized,
        cancelled,
        downloadFailed,
        fileFailed,
        invalidAudio,
    };
    Kind kind = Kind::modelProcessingFailed;
    // modelLoadingFailed, modelProcessingFailed: why; downloadFailed, fileFailed, invalidAudio: description
    std::string text;
    std::int64_t mic = 0;  // lengthMismatch: sample counts of the two blocks
    std::int64_t reference = 0;

    [[nodiscard]] static LocalVqeError modelLoadingFailed(std::string why) {
        return {Kind::modelLoadingFailed, std::move(why), 0, 0};
    }
    [[nodiscard]] static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference) {
        return {Kind::lengthMismatch, {}, mic, reference};
    }
    [[nodiscard]] static LocalVqeError modelProcessingFailed(std::string why) {
        return {Kind::modelProcessingFailed, std::move(why), 0, 0};
    }
    [[nodiscard]] static LocalVqeError notInitialized() { return {Kind::notInitialized, {}, 0, 0}; }
    [[nodiscard]] static LocalVqeError cancelled() { return {Kind::cancelled, {}, 0, 0}; }
    [[nodiscard]] static LocalVqeError invalidAudio(std::string description) {
        return {Kind::invalidAudio, std::move(description), 0, 0};
    }
    [[nodiscard]] static LocalVqeError downloadFailed(std::string description) {
        return {Kind::downloadFailed, std::move(description), 0, 0};
    }
    [[nodiscard]] static LocalVqeError fileFailed(std::string description) {
        return {Kind::fileFailed, std::move(description), 0, 0};
    }

    // The message for people.
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const LocalVqeError&, const LocalVqeError&) = default;
};

template <class T> using LocalVqeResult = std::expected<T, LocalVqeError>;

}  // namespace tessary::brenvale
