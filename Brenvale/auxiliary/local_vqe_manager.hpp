#pragma once

// The voice-quality enhancer's entry point: one loaded model chosen by a configuration, whole signals (in
// memory or in audio files) enhanced in one call, and streams for callers that feed audio in pieces. Every
// whole-signal call runs a fresh stream, so a signal fed to a stream in any division gives the same samples.

#include "Brenvale/auxiliary/local_vqe_config.hpp"
#include "Brenvale/auxiliary/local_vqe_stream.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary::brenvale {

// Immutable once made: its calls may run side by side, each on its own stream over the shared model.
class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr std::int64_t outputDelaySamples = LocalVqeStream::kOutputDelaySamples;

    // Takes a loaded model.
    LocalVqeManager(LocalVqeConfig config, model_runtime::Model model) : m_config(config), m_model(std::move(model)) {}

    // Loads the configuration's model through the model hub below the per-user models folder, fetching what
    // is missing at the repository's recorded pin with the hub's one delete-and-retry recovery. Without a
    // per-user folder it fails with `modelLoadingFailed` and `kNoPerUserModelFolder`; without a recorded pin,
    // or whatever the hub finally fails with, with `downloadFailed` and the hub's description.
    [[nodiscard]] static LocalVqeResult<std::unique_ptr<LocalVqeManager>> load(
        const LocalVqeConfig& config, const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // The same below `modelsRoot` at `pin` (a repository served by a hub the caller trusts, as in the tests).
    [[nodiscard]] static LocalVqeResult<std::unique_ptr<LocalVqeManager>> loadAtPin(
        const LocalVqeConfig& config, const std::filesystem::path& modelsRoot, const RepositoryPin& pin,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Loads the configuration's model file straight from `modelDirectory` (no repository folder, no download);
    // a failure is `modelLoadingFailed` "<path>: <description>".
    [[nodiscard]] static LocalVqeResult<std::unique_ptr<LocalVqeManager>> loadFrom(
        const LocalVqeConfig& config, const std::filesystem::path& modelDirectory);

    [[nodiscard]] const LocalVqeConfig& config() const { return m_config; }
    [[nodiscard]] bool isAvailable() const { return true; }

    // The enhanced microphone signal (16 kHz floats), exactly as long as `mic`. Counts that differ fail with
    // `lengthMismatch` before anything runs.
    [[nodiscard]] LocalVqeResult<std::vector<float>> process(std::span<const float> mic,
                                                             std::span<const float> reference,
                                                             std::stop_token stop = {}) const;
    // Noise suppression alone: a silent reference.
    [[nodiscard]] LocalVqeResult<std::vector<float>> process(std::span<const float> mic,
                                                             std::stop_token stop = {}) const;
    // The files converted to 16 kHz mono floats; the reference (silent when absent) is cut or zero-extended
    // to the microphone's length. A conversion failure is `fileFailed` with the converter's description.
    [[nodiscard]] LocalVqeResult<std::vector<float>> process(const std::filesystem::path& micPath,
                                                             const std::optional<std::filesystem::path>& referencePath,
                                                             std::stop_token stop = {}) const;
    // A new stream over the model with the configuration's samples per call; the manager keeps no hold on it.
    [[nodiscard]] LocalVqeResult<std::unique_ptr<LocalVqeStream>> makeStream() const;

private:
    LocalVqeConfig m_config;
    model_runtime::Model m_model;
};

}  // namespace tessary::brenvale
