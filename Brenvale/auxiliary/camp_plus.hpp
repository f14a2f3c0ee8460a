#pragma once

// Speaker embeddings: a preprocessor turns 16 kHz audio into frames of 80 feature values, the embedding
// network turns the mean-normalised frames into one vector, and vectors are compared by cosine.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The two loaded models. A value: copies share them.
struct CampPlusModels {
    model_runtime::Model preprocessor;
    model_runtime::Model model;

    // The repository folder below the per-user models folder, holding both models (see `downloadModelPair`).
    [[nodiscard]] static AsrResult<std::filesystem::path> download(bool force = false,
                                                                   const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stop = {});
    // Loads the preprocessor (CPU only) and the network (CPU and GPU) from the folder.
    [[nodiscard]] static AsrResult<CampPlusModels> load(const std::filesystem::path& directory);
    [[nodiscard]] static AsrResult<CampPlusModels> downloadAndLoad(const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stop = {});
    // Both compiled files exist in the folder (packages do not count).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory);
};

// Computes embeddings one call at a time; each call is independent of earlier ones.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : m_models(std::move(models)) {}

    // Downloads (when missing) and loads the models, and makes an embedder over them.
    [[nodiscard]] static AsrResult<std::unique_ptr<CampPlusEmbedder>> load(const ProgressHandler& progressHandler = {},
                                                                           std::stop_token stop = {});

    [[nodiscard]] const CampPlusModels& models() const { return m_models; }

    // The whole signal (16 kHz mono floats) in one pass to a unit-length vector (all zeros stay zeros).
    // Features that are not three-dimensional 32-bit floats are refused with `processingFailed`.
    [[nodiscard]] AsrResult<std::vector<float>> embed(std::span<const float> audio);
    // The file converted to 16 kHz mono floats, then `embed`.
    [[nodiscard]] AsrResult<std::vector<float>> embed(const std::filesystem::path& audioPath);

    // The sum of products over the common length in index order (the cosine of two unit vectors); 0 when the
    // first is empty.
    [[nodiscard]] static float cosine(std::span<const float> a, std::span<const float> b);

    // Subtracts from every feature column its mean over the frames (summed in double).
    [[nodiscard]] static AsrResult<void> normalizeFeatures(const model_runtime::MultiArray& features);

private:
    CampPlusModels m_models;
    std::mutex m_calls;  // serialises `embed`
};

}  // namespace tessary::brenvale
