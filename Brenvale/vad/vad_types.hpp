#pragma once

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Settings of a voice activity manager.
struct VadConfig {
    // A chunk at or above it is voice; also the speech threshold of streaming and segmentation when they set
    // no lower threshold of their own.
    float defaultThreshold = 0.85f;
    bool debugMode = false;  // carried along; nothing reads it
    model_runtime::ComputeUnits computeUnits = model_runtime::ComputeUnits::cpu_and_neural_engine;

    [[nodiscard]] static VadConfig defaultConfig() { return {}; }
    // Why the settings are out of range (`defaultThreshold` outside 0 … 1, or NaN); nothing when they are in.
    [[nodiscard]] std::optional<std::string> rangeError() const;
    friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

// The model state carried from one chunk to the next.
struct VadState {
    static constexpr std::size_t contextLength = 64;
    std::vector<float> hiddenState;  // 128 values
    std::vector<float> cellState;    // 128 values
    std::vector<float> context;      // the last 64 samples of the previous chunk

    // Zeros throughout.
    [[nodiscard]] static VadState initial();
    friend bool operator==(const VadState&, const VadState&) = default;
};

// One chunk's speech probability and the state to feed with the next chunk.
struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;  // probability at or above the manager's threshold
    double processingTime = 0;   // seconds
    VadState outputState;
};

// Why voice activity detection failed: its own kinds (audio with values that are no samples, and settings out
// of their ranges, among them), or the model hub's or the audio converter's error passed on.
struct VadError {
    enum class Kind {
        modelProcessingFailed,
        notInitialized,
        modelLoadingFailed,
        hubFailed,
        audioConversionFailed,
        invalidAudio,
        invalidConfiguration,
    };
    Kind kind = Kind::modelProcessingFailed;
    std::string message;                            // modelProcessingFailed, invalidAudio, invalidConfiguration
    std::shared_ptr<const HubError> hubError;       // hubFailed
    std::optional<AudioConverterError> audioError;  // audioConversionFailed

    [[nodiscard]] static VadError modelProcessingFailed(std::string message) {
        return {Kind::modelProcessingFailed, std::move(message), {}, {}};
    }
    [[nodiscard]] static VadError invalidAudio(std::string message) {
        return {Kind::invalidAudio, std::move(message), {}, {}};
    }
    [[nodiscard]] static VadError invalidConfiguration(std::string message) {
        return {Kind::invalidConfiguration, std::move(message), {}, {}};
    }
    [[nodiscard]] static VadError notInitialized() { return {Kind::notInitialized, {}, {}, {}}; }
    [[nodiscard]] static VadError modelLoadingFailed() { return {Kind::modelLoadingFailed, {}, {}, {}}; }
    [[nodiscard]] static VadError hubFailed(HubError error) {
        return {Kind::hubFailed, {}, std::make_shared<const HubError>(std::move(error)), {}};
    }
    [[nodiscard]] static VadError audioConversionFailed(AudioConverterError error) {
        return {Kind::audioConversionFailed, {}, {}, std::move(error)};
    }

    // "Model processing failed: <message>", "VAD system not initialized", "Failed to load VAD model", the
    // audio's own sentence, "Invalid VAD configuration: <message>", or the passed-on error's own description.
    [[nodiscard]] std::string errorDescription() const;
};

template <class T> using VadResultOr = std::expected<T, VadError>;

// Tuning of streaming voice activity and of segmentation. Durations in seconds.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;  // infinity: no limit
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    // Durations longer than this many seconds (about 31 years) are no settings: their sample counts would not
    // fit the arithmetic. `maxSpeechDuration` may instead be infinite (no limit).
    static constexpr double kLongestDuration = 1e9;

    [[nodiscard]] static VadSegmentationConfig defaultConfig() { return {}; }
    // Why a value is out of its range, naming it and its range: durations finite from 0 to `kLongestDuration`
    // (`maxSpeechDuration` above 0, or infinite), thresholds and the offset within 0 … 1, no NaN. Nothing when
    // every value is in range. Streaming and segmentation refuse a configuration with one.
    [[nodiscard]] std::optional<std::string> rangeError() const;
    [[nodiscard]] bool isValid() const { return !rangeError(); }
    // The speech threshold: the lower threshold plus the offset (at most 1) when a lower threshold is set,
    // else `defaultThreshold`.
    [[nodiscard]] float speechThreshold(float defaultThreshold) const;
    // The lower threshold of the hysteresis: the one set, else the base less the offset (0.01 at least).
    [[nodiscard]] float effectiveNegativeThreshold(float baseThreshold) const;
};

// A stretch of speech in seconds from the start of a recording.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    [[nodiscard]] double duration() const { return endTime - startTime; }
    // Times in samples, truncated toward zero.
    [[nodiscard]] std::int64_t startSample(int sampleRate) const;
    [[nodiscard]] std::int64_t endSample(int sampleRate) const;
    [[nodiscard]] std::int64_t sampleCount(int sampleRate) const {
        return endSample(sampleRate) - startSample(sampleRate);
    }
    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

// The caller-owned state of one live stream.
struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;                     // speech in progress
    std::optional<std::int64_t> tempEndSample;  // sample count at the end of the pending silence's first chunk
    std::int64_t processedSamples = 0;          // samples received so far
    // The length of the chunk that opened the pending silence, so an end is placed at that chunk's start
    // whatever the lengths of the chunks after it.
    std::int64_t tempEndChunkLength = 0;

    [[nodiscard]] static VadStreamState initial() { return {}; }
    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

// A padded start or end of speech in a stream.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;  // never negative
    std::optional<double> time;    // seconds, when asked for
    [[nodiscard]] bool isStart() const { return kind == Kind::speechStart; }
    [[nodiscard]] bool isEnd() const { return kind == Kind::speechEnd; }
    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

// One streamed chunk's outcome.
struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

}  // namespace tessary::brenvale
