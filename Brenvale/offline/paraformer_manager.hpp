#pragma once

// Offline recognition of Chinese speech by a Paraformer model set: feature frames, encoder rows, one weight per
// frame, continuous integrate-and-fire into one embedding per token, and one decoder prediction for all
// tokens; as text or as timed segments. Audio the models cannot take whole is refused, never cut.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/offline/paraformer_models.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tessary::brenvale {

struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;
    friend bool operator==(const TimestampedSegment&, const TimestampedSegment&) = default;
};

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models) : m_models(std::move(models)) {}
    ParaformerManager(const ParaformerManager&) = delete;
    ParaformerManager& operator=(const ParaformerManager&) = delete;

    [[nodiscard]] static AsrResult<std::unique_ptr<ParaformerManager>> load(ParaformerPrecision precision,
                                                                            const ProgressHandler& progressHandler = {},
                                                                            std::stop_token stop = {});

    // Refused with `processingFailed` for more than 512 feature frames or more than 128 fired tokens.
    [[nodiscard]] AsrResult<std::string> transcribe(std::span<const float> audio);
    [[nodiscard]] AsrResult<std::string> transcribe(const std::filesystem::path& audioURL);
    [[nodiscard]] AsrResult<std::vector<TimestampedSegment>> transcribeWithTimestamps(std::span<const float> audio);
    [[nodiscard]] AsrResult<std::vector<TimestampedSegment>> transcribeWithTimestamps(
        const std::filesystem::path& audioURL);

    // Integrate and fire: one embedding per token from rows and their weights.
    [[nodiscard]] static std::vector<std::vector<float>> cifFire(const std::vector<std::vector<float>>& hidden,
                                                                 std::span<const float> alphas);
    // The same over `hidden` rows of `width` values laid one after another.
    [[nodiscard]] static std::vector<std::vector<float>> cifFire(std::span<const float> hidden, std::int64_t width,
                                                                 std::span<const float> alphas);
    [[nodiscard]] static std::string decodeText(const model_runtime::MultiArray& logits, std::int64_t tokenCount,
                                                const std::map<std::int64_t, std::string>& vocabulary);
    [[nodiscard]] static std::vector<TimestampedSegment> buildTimestampedSegments(
        const model_runtime::MultiArray& logits, std::int64_t tokenCount, std::span<const float> alphas,
        std::span<const float> audio, const std::map<std::int64_t, std::string>& vocabulary);

private:
    struct Decoded {
        std::optional<model_runtime::MultiArray> logits;  // absent when nothing fired
        std::int64_t tokenCount = 0;
        std::vector<float> alphas;
    };
    [[nodiscard]] AsrResult<Decoded> run(std::span<const float> audio) const;

    std::mutex m_mutex;  // one call at a time
    ParaformerModels m_models;
};

// The timing rules of the timestamps, open for their tests.
namespace ParaformerTiming {
// Indices where the running sum reaches `threshold` (then less one), at most one per index.
[[nodiscard]] std::vector<std::int64_t> firePositions(std::span<const float> weights, float threshold);
[[nodiscard]] std::vector<float> frameRMS(std::span<const float> samples, int sampleRate, double frameSeconds);
[[nodiscard]] std::vector<float> movingAverage(std::span<const float> values, int window);
[[nodiscard]] float quantile(std::vector<float> values, float q);
}  // namespace ParaformerTiming

}  // namespace tessary::brenvale
