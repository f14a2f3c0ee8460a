/*
 * Runs audio through four models in turn: preprocessor, encoder, weight model and decoder, with
 * integrate-and-fire between the last two to turn frame rows into token embeddings. The public
 * calls take the mutex, let run produce a Decoded, and then build text or timed segments from it.
 * Fixed-size decoder inputs are filled from the front and accompanied by their real lengths, so
 * limits are checked before anything is copied into them. Failures at any stage travel back as an
 * AsrResult.
 */
#include "Brenvale/offline/paraformer_manager.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/offline/logits_helpers.hpp"
#include "Brenvale/offline/offline_text.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cstring>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// Converts the runtime's result into an AsrResult, so that the stages in run can pass errors on
// with TRY.
AsrResult<model_runtime::FeatureProvider> predictWith(const model_runtime::Model& model,
                                                      const model_runtime::FeatureProvider& inputs) {
    return from_model(model.predict(inputs));
}

// Lengths go to the models as one-element int32 arrays. The narrowing loses nothing for the
// callers here, which pass counts already held to the decoder's limits.
MultiArray int32One(std::int64_t value) {
    MultiArray array = MultiArray::make({1}, DataType::int32);
    static_cast<std::int32_t*>(array.data())[0] = static_cast<std::int32_t>(value);
    return array;
}

// Resamples to the rate the models expect. A converter error is reported as processingFailed with
// its own description.
AsrResult<std::vector<float>> samplesOf(const std::filesystem::path& audioURL) {
    const AudioConverter converter(ParaformerConfig::sampleRate);
    auto samples = converter.resampleAudioFile(audioURL);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return std::move(*samples);
}

}  // namespace

AsrResult<std::unique_ptr<ParaformerManager>> ParaformerManager::load(ParaformerPrecision precision,
                                                                      const ProgressHandler& progressHandler,
                                                                      std::stop_token stop) {
    auto models = TRY(ParaformerModels::downloadAndLoad(precision, progressHandler, std::move(stop)));
    // The manager holds a mutex and can be neither copied nor moved, so it is built in place on
    // the heap.
    return std::make_unique<ParaformerManager>(std::move(models));
}

namespace {

// Continuous integrate-and-fire over `rows` rows of `width` values, `row(t)` pointing at row t; a row without a
// weight is not integrated.
template <class Row> std::vector<std::vector<float>> fireRows(std::size_t rows, std::size_t width, const Row& row,
                                                              std::span<const float> alphas) {
    std::vector<std::vector<float>> fired;
    // Surplus rows or surplus weights at the end are ignored.
    const std::size_t count = std::min(rows, alphas.size());
    if (rows == 0) return fired;
    // The weight gathered since the last firing; the accumulator holds the rows summed with those
    // same weights.
    float weight = 0.0f;
    std::vector<float> accumulator(width, 0.0f);
    for (std::size_t t = 0; t < count; ++t) {
        const float alpha = alphas[t];
        const float* values = row(t);
        weight += alpha;
        if (weight < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < width; ++d) accumulator[d] += alpha * values[d];
            continue;
        }
        // The row that crosses the threshold is split between two tokens. With a threshold of 1
        // and weights 0.6 and 0.7, the sum is 1.3, the remainder 0.3 and the completing part 0.4:
        // the token is 0.6 of row 0 plus 0.4 of row 1, and 0.3 of row 1 starts the next.
        const float remainder = weight - ParaformerConfig::cifThreshold;
        const float completing = alpha - remainder;
        for (std::size_t d = 0; d < width; ++d) accumulator[d] += completing * values[d];
        fired.push_back(accumulator);
        const float carried = alpha - completing;
        // Assigned, not added, because the finished token was copied into the result and the next
        // one must begin without its values.
        for (std::size_t d = 0; d < width; ++d) accumulator[d] = carried * values[d];
        weight = remainder;
    }
    // Leftover weight still makes a last token when it comes within the tail allowance of the
    // threshold. With a threshold of 1 and an allowance of 0.4, a leftover of 0.7 fires and 0.5 is
    // dropped. The embedding is not rescaled to full weight.
    if (weight + ParaformerConfig::cifTailThreshold >= ParaformerConfig::cifThreshold) fired.push_back(accumulator);
    return fired;
}

}  // namespace

std::vector<std::vector<float>> ParaformerManager::cifFire(const std::vector<std::vector<float>>& hidden,
                                                           std::span<const float> alphas) {
    // The width is taken from the first row, so there must be one, and the other rows must be at
    // least as long.
    if (hidden.empty()) return {};
    return fireRows(
        hidden.size(), hidden.front().size(), [&](std::size_t t) { return hidden[t].data(); }, alphas);
}

std::vector<std::vector<float>> ParaformerManager::cifFire(std::span<const float> hidden, std::int64_t width,
                                                           std::span<const float> alphas) {
    if (width <= 0) return {};
    const auto rowWidth = static_cast<std::size_t>(width);
    // The division drops an incomplete last row: 10 values at width 4 make 2 rows. Rows are read
    // in place, not copied.
    return fireRows(
        hidden.size() / rowWidth, rowWidth, [&](std::size_t t) { return hidden.data() + t * rowWidth; }, alphas);
}

std::string ParaformerManager::decodeText(const MultiArray& logits, std::int64_t tokenCount,
                                          const std::map<std::int64_t, std::string>& vocabulary) {
    std::string text;
    for (std::int64_t id : argmaxTokenIds(logits, tokenCount)) {
        // Ids up to and including eosId add no text, but they do not end the loop: later tokens
        // are still decoded. Ids that the vocabulary lacks are passed over as well.
        if (id <= ParaformerConfig::eosId) continue;
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    }
    // Markers are replaced before trimming, because the marker of the first word becomes a leading
    // space that has to go too.
    return trimHorizontalSpace(replaceWordMarkers(text));
}

// Takes no lock itself; the callers hold m_mutex for the whole run. A result without logits is a
// success in which no token fired, not an error.
AsrResult<ParaformerManager::Decoded> ParaformerManager::run(std::span<const float> audio) const {
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(ASRError::processingFailed(*invalid));
    MultiArray waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, DataType::float32);
    auto* scaled = static_cast<float*>(waveform.data());
    for (std::size_t i = 0; i < audio.size(); ++i) scaled[i] = audio[i] * ParaformerConfig::waveformScale;
    model_runtime::FeatureProvider preprocessorInputs;
    preprocessorInputs.set("waveform", std::move(waveform));
    const auto processed = TRY(predictWith(m_models.preprocessor, preprocessorInputs));
    const MultiArray* features = processed.find("features");
    // The rank is checked before shape()[1] is read below.
    if (features == nullptr || features->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("Paraformer preprocessor produced no `features`"));

    // Frames the decoder cannot take would go untranscribed: such audio is refused, not shortened.
    const std::int64_t frames = features->shape()[1];
    if (frames > ParaformerConfig::decoderEncFrames)
        return std::unexpected(ASRError::processingFailed("Paraformer audio too long (" + std::to_string(frames) +
                                                          " frames; at most " +
                                                          std::to_string(ParaformerConfig::decoderEncFrames) + ")"));
    // The bucket must hold at least the real frames, or the copy below would run past the input.
    // Rows after them are not written here; speech_lengths tells the encoder how many count.
    const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);
    const std::int64_t featureDim = ParaformerConfig::featureDim;
    MultiArray speech = MultiArray::make({1, bucket, featureDim}, DataType::float32);
    auto* speechValues = static_cast<float*>(speech.data());
    // A block copy needs packed float32 values; other layouts and types are read and converted one
    // by one. Both ways take featureDim values per frame.
    if (features->data_type() == DataType::float32 && features->is_contiguous()) {
        std::memcpy(speechValues, features->data(), static_cast<std::size_t>(frames * featureDim) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < frames * featureDim; ++i) speechValues[i] = static_cast<float>(features->value(i));
    }
    model_runtime::FeatureProvider encoderInputs;
    encoderInputs.set("speech", std::move(speech));
    encoderInputs.set("speech_lengths", int32One(frames));
    const auto encoded = TRY(predictWith(m_models.encoder, encoderInputs));
    const MultiArray* encoderOut = encoded.find("enc_out");
    if (encoderOut == nullptr || encoderOut->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("Paraformer encoder produced no `enc_out`"));

    model_runtime::FeatureProvider cifInputs;
    // Passed without a move because the encoder's rows are read again for the decoder input below.
    cifInputs.set("enc_out", *encoderOut);
    const auto weighed = TRY(predictWith(m_models.cifAlphas, cifInputs));
    const MultiArray* alphasArray = weighed.find("alphas");
    if (alphasArray == nullptr)
        return std::unexpected(ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`"));
    Decoded decoded;
    const std::vector<float> allAlphas = readFloats(*alphasArray);
    // Weights beyond the real frames belong to bucket padding and must not fire tokens. With 130
    // frames and 200 weights, the first 130 are kept.
    decoded.alphas.assign(allAlphas.begin(), allAlphas.begin() + std::min<std::int64_t>(frames, allAlphas.size()));

    // The encoder's rows go straight into the decoder's "enc" input, and integrate-and-fire reads them there.
    const std::int64_t width = ParaformerConfig::encoderDim;
    const std::int64_t rowStride = encoderOut->strides()[1];
    const std::int64_t elementStride = encoderOut->strides()[2];
    MultiArray enc = MultiArray::make({1, ParaformerConfig::decoderEncFrames, width}, DataType::float32);
    auto* encValues = static_cast<float*>(enc.data());
    // Adjacent values allow a copy per row, but not one copy for the whole block, since the row
    // stride may be larger than the width.
    const bool plainRows = encoderOut->data_type() == DataType::float32 && elementStride == 1;
    for (std::int64_t t = 0; t < frames; ++t) {
        float* row = encValues + t * width;
        if (plainRows) {
            std::memcpy(row, static_cast<const float*>(encoderOut->data()) + t * rowStride, width * sizeof(float));
        } else {
            for (std::int64_t d = 0; d < width; ++d) row[d] = elementAt(*encoderOut, t * rowStride + d * elementStride);
        }
    }
    // This has to come before enc is moved into the decoder inputs, because the span points into
    // its memory.
    const auto fired =
        cifFire(std::span<const float>(encValues, static_cast<std::size_t>(frames * width)), width, decoded.alphas);
    decoded.tokenCount = static_cast<std::int64_t>(fired.size());
    // Leaves logits unset, which the callers turn into an empty result, and spares the decoder a
    // prediction without tokens.
    if (decoded.tokenCount == 0) return decoded;
    // Tokens beyond the decoder's rows would be lost: refused as well.
    if (decoded.tokenCount > ParaformerConfig::decoderMaxTokens)
        return std::unexpected(ASRError::processingFailed("Paraformer audio holds " +
                                                          std::to_string(decoded.tokenCount) + " tokens; at most " +
                                                          std::to_string(ParaformerConfig::decoderMaxTokens)));

    // The decoder takes a fixed number of token rows. The first tokenCount are filled, and "tn"
    // carries that number.
    MultiArray acoustic = MultiArray::make({1, ParaformerConfig::decoderMaxTokens, width}, DataType::float32);
    auto* acousticValues = static_cast<float*>(acoustic.data());
    for (std::int64_t k = 0; k < decoded.tokenCount; ++k)
        std::memcpy(acousticValues + k * width, fired[static_cast<std::size_t>(k)].data(), width * sizeof(float));
    model_runtime::FeatureProvider decoderInputs;
    decoderInputs.set("enc", std::move(enc));
    decoderInputs.set("elen", int32One(frames));
    decoderInputs.set("ac", std::move(acoustic));
    decoderInputs.set("tn", int32One(decoded.tokenCount));
    const auto outputs = TRY(predictWith(m_models.decoder, decoderInputs));
    const MultiArray* logits = outputs.find("logits");
    if (logits == nullptr || logits->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("Paraformer decoder produced no `logits`"));
    decoded.logits = *logits;
    return decoded;
}

AsrResult<std::string> ParaformerManager::transcribe(std::span<const float> audio) {
    // Held through decoding, so a second call waits until this one has finished with the models.
    std::scoped_lock lock(m_mutex);
    const auto decoded = TRY(run(audio));
    if (!decoded.logits) return std::string();
    return decodeText(*decoded.logits, decoded.tokenCount, m_models.vocabulary);
}

AsrResult<std::string> ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    // The file is read and resampled before the lock is taken, so slow input does not hold up
    // other calls. The overload called next locks the mutex itself; locking here as well would
    // deadlock, as std::mutex is not recursive.
    const auto samples = TRY(samplesOf(audioURL));
    return transcribe(std::span<const float>(samples));
}

AsrResult<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::scoped_lock lock(m_mutex);
    const auto decoded = TRY(run(audio));
    if (!decoded.logits) return std::vector<TimestampedSegment>{};
    // Passes on the same weights that fired the tokens, already cut to the real frames, together
    // with the audio as the caller gave it.
    return buildTimestampedSegments(*decoded.logits, decoded.tokenCount, decoded.alphas, audio, m_models.vocabulary);
}

AsrResult<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(
    const std::filesystem::path& audioURL) {
    const auto samples = TRY(samplesOf(audioURL));
    return transcribeWithTimestamps(std::span<const float>(samples));
}

}  // namespace tessary::brenvale
