// The CTC log-probabilities of audio: the mel front end and the encoder over one 15 s window, the rows read
// from either output layout and normalised, and long audio as overlapping windows.
#include "Brenvale/vocabulary/ctc_keyword_spotter.hpp"

#include "Brenvale/audio/finite_samples.hpp"
#include "base/try.hpp"
#include "model-runtime/output_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

// The stop token is looked at once, before the model starts, and is not passed into predict. A
// stop that arrives during a run therefore takes effect at the next call, which is either the
// encoder after the mel model or the next window of long audio.
AsrResult<FeatureProvider> predicted(const model_runtime::Model& model, const FeatureProvider& inputs,
                                     std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
    return from_model(model.predict(inputs));
}

// The value passes through a double on its way into the array, which holds every 32-bit integer
// exactly.
MultiArray int32Scalar(std::int64_t value) {
    MultiArray array = MultiArray::make({1}, DataType::int32);
    array.set_value(0, static_cast<double>(value));
    return array;
}

// The "audio" input as the mel model describes it (two dimensions or one, half or single precision), zero
// padded to the window.
MultiArray makeAudioInput(const model_runtime::Model& mel, std::span<const float> samples) {
    // A model that describes no input named "audio" gets the one-dimensional, single-precision
    // form.
    const auto& inputs = mel.description().function.inputs;
    const auto audio = std::ranges::find(inputs, std::string("audio"), &model_runtime::FeatureDescription::name);
    const bool twoDimensions = audio != inputs.end() && audio->shape.size() == 2;
    const DataType type =
        audio != inputs.end() && audio->data_type == DataType::float16 ? DataType::float16 : DataType::float32;
    const std::int64_t window = CtcKeywordSpotter::maxModelSamples;
    MultiArray array = MultiArray::make(
        twoDimensions ? std::vector<std::int64_t>{1, window} : std::vector<std::int64_t>{window}, type);
    // Samples past the window are dropped. Only the first `valid` elements are written here, so
    // the padding depends on the array starting out as zeros.
    const std::size_t valid = std::min<std::size_t>(samples.size(), static_cast<std::size_t>(window));
    if (type == DataType::float32) {
        std::memcpy(array.data(), samples.data(), valid * sizeof(float));
    } else {
        // Half precision has no matching C++ buffer to copy from, so set_value converts the
        // samples one by one.
        for (std::size_t i = 0; i < valid; ++i) array.set_value(static_cast<std::int64_t>(i), samples[i]);
    }
    return array;
}

// A head output the rows can be read from: finite values, and a vocabulary axis that holds the blank (a
// narrower one would leave the blank out of every row and make every frame free to skip).
AsrResult<void> checkHeadOutput(const MultiArray& output, const std::string& model, std::int64_t blankId) {
    // The name serves only as a label in the error text and follows from the rank.
    const std::string name = output.shape().size() == 4 ? "ctc_head_output" : "ctc_head_raw_output";
    const auto& shape = output.shape();
    // Ids count from 0, so a width equal to blankId is already one column short: with blank 1024,
    // a width of 1024 holds ids 0 to 1023 and is refused, while 1025 passes. Any rank other than 3
    // or 4 skips this test and is refused later by extractLogProbs.
    if ((shape.size() == 3 || shape.size() == 4) && shape[shape.size() == 3 ? 2 : 1] <= blankId) {
        std::vector<std::int64_t> expected(shape.size(), -1);
        // The smallest width that still holds the blank. The actual width is at most blankId in
        // this branch, so it cannot match and the error can state both shapes.
        expected[shape.size() == 3 ? 2 : 1] = blankId + 1;
        return from_model(model_runtime::require_shape(output, expected, model, name));
    }
    return from_model(model_runtime::require_finite(output, model, name));
}

// The rows of the CTC output: time on axis 1 and vocabulary on axis 2 of [1, T, V], or time on axis 3 and
// vocabulary on axis 1 of [1, V, 1, T]; each row normalised.
AsrResult<CtcLogProbResult> extractLogProbs(const MultiArray& output, std::int64_t blankId, float temperature,
                                            float blankBias) {
    const auto& shape = output.shape();
    if (shape.size() != 3 && shape.size() != 4)
        return std::unexpected(
            ASRError::processingFailed("Unexpected CTC output rank: " + model_runtime::shape_text(shape)));
    const std::size_t timeAxis = shape.size() == 3 ? 1 : 3;
    const std::size_t vocabularyAxis = shape.size() == 3 ? 2 : 1;
    const std::int64_t frames = shape[timeAxis];
    const std::int64_t width = shape[vocabularyAxis];
    CtcLogProbResult result;
    // An output without frames or columns is no error: the result keeps zero frames and a zero
    // frame duration, which computeLogProbsChunked takes as its sign to return an empty result.
    if (frames < 1 || width < 1) return result;
    // Single precision is read in place; any other element type is first converted to single precision in one
    // pass, in row-major order.
    std::int64_t timeStride = output.strides()[timeAxis];
    // The strides come from the array itself and not from its shape, because rows may be padded or
    // laid out in another order. They count elements, as they are added to a float pointer below.
    std::int64_t vocabularyStride = output.strides()[vocabularyAxis];
    std::vector<float> converted;
    const float* source = static_cast<const float*>(output.data());
    if (output.data_type() != DataType::float32) {
        converted.resize(static_cast<std::size_t>(output.count()));
        for (std::int64_t i = 0; i < output.count(); ++i) converted[i] = static_cast<float>(output.value(i));
        source = converted.data();
        // The converted copy is packed, so the strides of the original array no longer describe it
        // and must be replaced together with the source pointer.
        const auto contiguous = model_runtime::row_major_strides(shape);
        timeStride = contiguous[timeAxis];
        vocabularyStride = contiguous[vocabularyAxis];
    }
    result.rowStride = static_cast<std::size_t>(width);
    result.values.resize(static_cast<std::size_t>(frames * width));
    for (std::int64_t t = 0; t < frames; ++t) {
        float* row = result.values.data() + t * width;
        const float* at = source + t * timeStride;
        // Adjacent vocabulary entries are copied as a block, otherwise they are gathered one at a
        // time. In a packed [1, 3, 1, 4] output the vocabulary stride is 4, so frame 1 reads
        // elements 1, 5 and 9.
        if (vocabularyStride == 1) {
            std::memcpy(row, at, static_cast<std::size_t>(width) * sizeof(float));
        } else {
            for (std::int64_t v = 0; v < width; ++v) row[v] = at[v * vocabularyStride];
        }
        // Normalising works on the copied row, so the model's own output stays as it was.
        CtcKeywordSpotter::normalizeRow(result.row(t), blankId, temperature, blankBias);
    }
    result.totalFrames = frames;
    return result;
}

}  // namespace

// The models pointer must not be null, since every computation dereferences it without a test.
CtcKeywordSpotter::CtcKeywordSpotter(std::shared_ptr<const CtcModels> models, std::int64_t blankId)
    : m_models(std::move(models)), m_blankId(blankId) {}

// Subtracting the maximum first keeps every exponent at or below zero, so exp cannot overflow, and
// the sum is at least 1. Logits 0 and 1.0986 give a sum of 0.3333 + 1 and a logSum of 0.2877,
// hence -1.3863 and -0.2877, the logarithms of 0.25 and 0.75. The temperature must not be zero.
void CtcKeywordSpotter::normalizeRow(std::span<float> row, std::int64_t blankId, float temperature, float blankBias) {
    if (row.empty()) return;
    if (temperature != 1.0F)
        for (float& value : row) value /= temperature;
    const float maximum = *std::ranges::max_element(row);
    double sum = 0;
    for (float value : row) sum += std::exp(static_cast<double>(value) - maximum);
    const auto logSum = static_cast<float>(std::log(sum));
    for (float& value : row) value = value - maximum - logSum;
    // The bias has to come after the softmax, which would otherwise spread it over the other
    // columns. With a bias other than 0 the row's probabilities no longer add up to 1, and running
    // the rule again on the same row would change it further.
    if (blankBias != 0.0F && blankId >= 0 && static_cast<std::size_t>(blankId) < row.size()) row[blankId] -= blankBias;
}

std::vector<std::vector<float>> CtcKeywordSpotter::applyLogSoftmax(const std::vector<std::vector<float>>& rawLogits,
                                                                   std::int64_t blankId, float temperature,
                                                                   float blankBias) {
    // Works on a copy, so the caller's logits are kept. Each row is normalised by itself, and rows
    // may differ in length.
    std::vector<std::vector<float>> rows = rawLogits;
    for (std::vector<float>& row : rows) normalizeRow(row, blankId, temperature, blankBias);
    return rows;
}

AsrResult<CtcLogProbResult> CtcKeywordSpotter::computeLogProbs(std::span<const float> samples,
                                                               std::stop_token stop) const {
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    // Audio beyond one window is ignored here; audioSamplesUsed reports how much was taken. The
    // finite check above still covers all samples passed in.
    const std::int64_t validCount = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maxModelSamples);
    FeatureProvider melInputs;
    melInputs.set("audio", makeAudioInput(m_models->melSpectrogram, samples));
    melInputs.set("audio_length", int32Scalar(validCount));
    const FeatureProvider mel = TRY(predicted(m_models->melSpectrogram, melInputs, stop));
    const MultiArray* features = mel.find("melspectrogram_features");
    if (features == nullptr)
        return std::unexpected(
            ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model"));
    TRY(from_model(model_runtime::require_finite(*features, m_models->melSpectrogram.description().name,
                                                 "melspectrogram_features")));
    std::optional<std::int64_t> melLength;
    // The frame count the mel model reports is preferred, with the last dimension of the features
    // as the substitute.
    if (const MultiArray* length = mel.find("mel_length"); length != nullptr && length->count() > 0)
        melLength = static_cast<std::int64_t>(length->value(0));
    else if (!features->shape().empty())
        melLength = features->shape().back();
    // Four-dimensional features carry time on axis 2, and that size overrides whatever was chosen
    // above: [1, 1, 1501, 80] gives 1501 even if mel_length said less.
    if (features->shape().size() == 4) melLength = features->shape()[2];
    // The length is still unset only when the model gave none and the features have no dimensions;
    // it then becomes 0 and is refused before the encoder runs.
    const std::int64_t length = melLength.value_or(features->shape().empty() ? 0 : features->shape().back());
    if (length < 1) return std::unexpected(ASRError::processingFailed("Invalid mel_length for CTC encoder input"));

    FeatureProvider encoderInputs;
    encoderInputs.set("melspectrogram_features", *features);
    encoderInputs.set("mel_length", int32Scalar(length));
    MultiArray one = MultiArray::make({1, 1, 1, 1}, DataType::float16);
    one.set_value(0, 1.0);
    encoderInputs.set("input_1", one);
    const FeatureProvider encoded = TRY(predicted(m_models->encoder, encoderInputs, stop));
    const MultiArray* output = encoded.find("ctc_head_raw_output");
    // The raw output wins when both are present. Either one goes through the same row rule: at
    // temperature 1, log-softmax returns a row that already holds log-probabilities unchanged,
    // apart from rounding.
    if (output == nullptr) output = encoded.find("ctc_head_output");
    if (output == nullptr)
        return std::unexpected(ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"));
    // Must precede the extraction, because normalizeRow silently skips the bias when the blank
    // lies outside the row.
    TRY(checkHeadOutput(*output, m_models->encoder.description().name, m_blankId));
    CtcLogProbResult result = TRY(extractLogProbs(*output, m_blankId, m_temperature, m_blankBias));

    // Frames that cover only the zero padding are cut off.
    if (result.totalFrames > 0 && validCount < maxModelSamples) {
        // Frames are assumed to be spread evenly over the padded window. With 188 frames each
        // covers about 1276.6 samples, so 100000 valid samples reach 78.3 frames and 79 are kept.
        const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(result.totalFrames);
        const auto validFrames =
            static_cast<std::int64_t>(std::ceil(static_cast<double>(validCount) / samplesPerFrame));
        // At least one frame survives, even for empty audio. Rows lie in time order, so shrinking
        // the buffer drops exactly the padding at the end.
        result.totalFrames = std::clamp<std::int64_t>(validFrames, 1, result.totalFrames);
        result.values.resize(static_cast<std::size_t>(result.totalFrames) * result.rowStride);
    }
    // Derived from the frames kept and the real samples: 100000 samples in 79 frames give about
    // 0.0791 s, against 0.0798 s for a full window of 188.
    result.frameDuration = result.totalFrames == 0
                               ? 0.0
                               : static_cast<double>(validCount) / static_cast<double>(result.totalFrames) /
                                     static_cast<double>(sampleRate);
    result.audioSamplesUsed = validCount;
    if (m_debugMode)
        m_logger.debug("window of " + std::to_string(validCount) + " samples gave " +
                       std::to_string(result.totalFrames) + " frames");
    return result;
}

// Windows start 208000 samples apart, so neighbours share 32000. For 500000 samples they are [0,
// 240000), [208000, 448000) and [416000, 500000). A count of zero gives no window.
std::vector<std::pair<std::int64_t, std::int64_t>> CtcKeywordSpotter::planWindows(std::int64_t count) {
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    for (std::int64_t start = 0; start < count; start += stride) {
        windows.emplace_back(start, std::min(count, start + maxModelSamples));
        // Stops once a window reaches the end. Without this, 230000 samples would get a second
        // window from 208000 that lies wholly inside the first.
        if (start + maxModelSamples >= count) break;
    }
    return windows;
}

float CtcKeywordSpotter::averageLogProbabilities(float a, float b) {
    const float m = std::max(a, b);
    // With both at minus infinity, a - m would be NaN, so the zero probability is returned
    // directly.
    if (m == -std::numeric_limits<float>::infinity()) return m;
    // Factoring out the larger value keeps very small probabilities from underflowing to zero. For
    // 0.2 and 0.6, that is -1.6094 and -0.5108, the result is -0.9163, the logarithm of 0.4.
    return m + std::log(std::exp(a - m) + std::exp(b - m)) - std::log(2.0F);
}

AsrResult<CtcLogProbResult> CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> samples,
                                                                      std::stop_token stop) const {
    // Checked whole first, so the sentence counts the sample from the start of the audio.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const auto windows = planWindows(static_cast<std::int64_t>(samples.size()));
    CtcLogProbResult merged;
    std::int64_t overlapFrames = 0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto [start, end] = windows[w];
        // An error or a stop in any window ends the whole computation, and the rows merged so far
        // are discarded.
        const CtcLogProbResult window = TRY(computeLogProbs(samples.subspan(start, end - start), stop));
        if (w == 0) {
            if (window.frameDuration <= 0) return CtcLogProbResult{};
            // The first window sets the timing for the whole result. Whenever a second window
            // follows, the first is full, so its duration is not skewed by cut padding. At 188
            // frames the two shared seconds come to 25.07 frames, truncated to 25.
            merged.frameDuration = window.frameDuration;
            merged.rowStride = window.rowStride;
            overlapFrames = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                      static_cast<double>(sampleRate) / window.frameDuration);
        }
        const std::int64_t k = window.totalFrames;
        if (k <= 0) continue;
        // Zero for the first window, as nothing is merged yet, so all its rows are appended. The
        // other bounds protect a last window shorter than the overlap.
        const std::int64_t n = std::min({merged.totalFrames, overlapFrames, k});
        const std::size_t width = std::min(merged.rowStride, window.rowStride);
        for (std::int64_t j = 0; j < n; ++j) {
            // The last n merged rows are the same stretch of audio as the first n rows of this
            // window. With 188 merged rows and n = 25, rows 163 to 187 are averaged with rows 0 to
            // 24.
            std::span<float> row = merged.row(merged.totalFrames - n + j);
            const std::span<const float> next = window.row(j);
            for (std::size_t v = 0; v < width; ++v) row[v] = averageLogProbabilities(row[v], next[v]);
        }
        if (merged.totalFrames == 0) merged.rowStride = window.rowStride;
        for (std::int64_t j = n; j < k; ++j) {
            const std::span<const float> next = window.row(j);
            merged.values.insert(merged.values.end(), next.begin(),
                                 next.begin() + static_cast<std::ptrdiff_t>(merged.rowStride));
        }
        // Only the appended rows are new: two windows of 188 frames with 25 shared make 351.
        merged.totalFrames += k - n;
    }
    if (windows.empty()) return CtcLogProbResult{};
    merged.audioSamplesUsed = static_cast<std::int64_t>(samples.size());
    return merged;
}

}  // namespace tessary::brenvale
