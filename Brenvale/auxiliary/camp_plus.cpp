/*
 * Turns 16 kHz audio into unit-length speaker vectors by running two models one after the other.
 * Loading opens the preprocessor and the network from one folder and hands both to an embedder.
 * Each embedding checks and scales the samples, runs the preprocessor, centres its output in place
 * and feeds that same array to the network, whose answer is checked for length and divided by its
 * norm. Failures come back as error values, so a step runs only after the earlier ones succeeded.
 */
#include "Brenvale/auxiliary/camp_plus.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/auxiliary/model_pair_files.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "base/try.hpp"

#include <cmath>
#include <cstring>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::ComputeUnits;
using model_runtime::DataType;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

const AppLogger& campPlusLogger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

// The logger is built while this static is being built, on the first call, so it is also destroyed
// after the family at exit.
const ModelPairFamily& campPlusFamily() {
    static const ModelPairFamily family{"CAM++", Repo::campPlus, ModelNames::CampPlus::preprocessorFile,
                                        ModelNames::CampPlus::modelFile, campPlusLogger()};
    return family;
}

// Formats a shape for error text: {1, 100, 80} gives "[1, 100, 80]" and an empty shape gives "[]".
std::string bracketed(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

bool CampPlusModels::modelsExist(const fs::path& directory) { return modelPairExists(campPlusFamily(), directory); }

AsrResult<fs::path> CampPlusModels::download(bool force, const ProgressHandler& progressHandler, std::stop_token stop) {
    return downloadModelPair(campPlusFamily(), force, progressHandler, std::move(stop));
}

AsrResult<CampPlusModels> CampPlusModels::load(const fs::path& directory) {
    // The preprocessor is loaded first, so when both models are absent the error names the
    // preprocessor.
    model_runtime::Model preprocessor = TRY(
        loadModelOrPackage(campPlusFamily(), ModelNames::CampPlus::preprocessor, directory, ComputeUnits::cpu_only));
    model_runtime::Model model =
        TRY(loadModelOrPackage(campPlusFamily(), ModelNames::CampPlus::model, directory, ComputeUnits::cpu_and_gpu));
    campPlusLogger().info("Loaded CAM++ speaker-embedding models");
    return CampPlusModels{std::move(preprocessor), std::move(model)};
}

AsrResult<CampPlusModels> CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler,
                                                          std::stop_token stop) {
    // A failed download returns its error here, before any model is opened.
    const fs::path folder = TRY(download(false, progressHandler, std::move(stop)));
    return load(folder);
}

AsrResult<std::unique_ptr<CampPlusEmbedder>> CampPlusEmbedder::load(const ProgressHandler& progressHandler,
                                                                    std::stop_token stop) {
    CampPlusModels models = TRY(CampPlusModels::downloadAndLoad(progressHandler, std::move(stop)));
    return std::make_unique<CampPlusEmbedder>(std::move(models));
}

// The array is const but its storage is writable: the caller's values themselves are centred,
// which lets `embed` pass the same array on to the network.
AsrResult<void> CampPlusEmbedder::normalizeFeatures(const MultiArray& features) {
    const std::vector<std::int64_t>& shape = features.shape();
    // The rank must be known before shape[1], shape[2] and the matching strides are read.
    if (features.data_type() != DataType::float32 || shape.size() != 3)
        return std::unexpected(ASRError::processingFailed(
            "CAM++ preprocessor features: expected float32 [1, T, 80], got " +
            std::string(model_runtime::data_type_name(features.data_type())) + " " + bracketed(shape)));
    const std::int64_t frames = shape[1];
    const std::int64_t columns = shape[2];
    // Without frames the mean below would be 0 / 0.
    if (frames == 0) return {};
    const std::vector<std::int64_t>& strides = features.strides();
    auto* values = static_cast<float*>(features.data());
    for (std::int64_t d = 0; d < columns; ++d) {
        double sum = 0.0;
        // Strides turn (t, d) into an offset, so the values need not be packed. With strides of 80
        // and 1, frame 2 of column 3 lies at 2 * 80 + 3 = 163.
        for (std::int64_t t = 0; t < frames; ++t) sum += values[t * strides[1] + d * strides[2]];
        const auto mean = static_cast<float>(sum / static_cast<double>(frames));
        // A column holding 1, 2, 6 has the mean 3 and becomes -2, -1, 3.
        for (std::int64_t t = 0; t < frames; ++t) values[t * strides[1] + d * strides[2]] -= mean;
    }
    return {};
}

AsrResult<std::vector<float>> CampPlusEmbedder::embed(std::span<const float> audio) {
    // Reads only the caller's samples, so it needs no lock and a refused signal never waits for
    // another call.
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(ASRError::processingFailed(*invalid));
    const std::scoped_lock lock(m_calls);
    const auto n = static_cast<std::int64_t>(audio.size());
    const MultiArray waveform = MultiArray::make({1, n}, DataType::float32);
    auto* samples = static_cast<float*>(waveform.data());
    // Scales to the amplitude range of 16-bit samples while staying in float: 0.5 becomes 16384.
    for (std::int64_t i = 0; i < n; ++i) samples[i] = audio[static_cast<std::size_t>(i)] * 32768.0F;
    FeatureProvider preprocessorInputs;
    preprocessorInputs.set("waveform", waveform);
    const FeatureProvider preprocessed = TRY(from_model(m_models.preprocessor.predict_finite(preprocessorInputs)));
    // Points into `preprocessed`, which therefore has to stay alive until the features have been
    // handed on.
    const MultiArray* features = preprocessed.find("features");
    if (features == nullptr)
        return std::unexpected(ASRError::processingFailed("CAM++ preprocessor produced no `features`"));
    TRY(normalizeFeatures(*features));

    FeatureProvider networkInputs;
    networkInputs.set("feats", *features);
    const FeatureProvider embedded = TRY(from_model(m_models.model.predict_finite(networkInputs)));
    const MultiArray* embedding = embedded.find("embedding");
    if (embedding == nullptr) return std::unexpected(ASRError::processingFailed("CAM++ produced no `embedding`"));
    // A vector of another length compares with nothing: a broken network, not a voice.
    if (embedding->count() != embeddingDim)
        return std::unexpected(ASRError::processingFailed(
            "The model " + m_models.model.description().name + " gave its output embedding with " +
            std::to_string(embedding->count()) + " values where " + std::to_string(embeddingDim) + " were expected."));

    std::vector<float> vector(static_cast<std::size_t>(embedding->count()));
    // A block copy is right only for float32 values stored without gaps; other types and layouts
    // are read one value at a time and converted.
    if (embedding->data_type() == DataType::float32 && embedding->is_contiguous())
        std::memcpy(vector.data(), embedding->data(), vector.size() * sizeof(float));
    else
        for (std::size_t i = 0; i < vector.size(); ++i)
            vector[i] = static_cast<float>(embedding->value(static_cast<std::int64_t>(i)));
    float squares = 0.0F;
    for (float value : vector) squares += value * value;
    float norm = std::sqrt(squares);
    // The floor keeps an all-zero output from becoming 0 / 0, which is NaN: 0 / 1e-9 stays 0. An
    // ordinary output such as 3, 4 has the norm 5 and becomes 0.6, 0.8.
    if (norm <= 1e-9F) norm = 1e-9F;
    for (float& value : vector) value /= norm;
    return vector;
}

AsrResult<std::vector<float>> CampPlusEmbedder::embed(const fs::path& audioPath) {
    auto samples = AudioConverter(16000, false).resampleAudioFile(audioPath);
    // A conversion error is rewrapped as `processingFailed` with its description kept, so both
    // overloads report bad audio with the same kind.
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return embed(std::span<const float>(*samples));
}

// Nothing is divided by the lengths, so inputs that are not unit vectors give a plain dot product:
// {2, 0} with itself gives 4.
float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    if (a.empty()) return 0.0F;
    const std::size_t common = std::min(a.size(), b.size());
    float sum = 0.0F;
    for (std::size_t i = 0; i < common; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace tessary::brenvale
