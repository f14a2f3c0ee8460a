#pragma once

// The audio language model's pack: its layout, the compute units of each component, the per-user models folder,
// pinned downloads through the model hub and loading (recognition only).

#include "Brenvale/lfm3/lfm3_audio_backbone.hpp"
#include "Brenvale/lfm3/lfm3_audio_tensors.hpp"
#include "Brenvale/lfm3/lfm3_pack_config.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tessary::brenvale {

struct RepositoryPin;

struct LFM3AudioComputeUnits {
    using Units = model_runtime::ComputeUnits;
    Units languageModel = Units::cpu_and_gpu;
    Units offlineEncoder = Units::cpu_and_gpu;
    Units liveEncoder = Units::cpu_and_neural_engine;
    Units depthDecoder = Units::cpu_and_gpu;
    Units codec = Units::cpu_and_neural_engine;
    [[nodiscard]] static LFM3AudioComputeUnits defaultUnits() { return {}; }
    friend bool operator==(const LFM3AudioComputeUnits&, const LFM3AudioComputeUnits&) = default;
};

// Below this many free bytes a load that compiles GPU kernels is warned about, and a failed load is reported as
// low disk space (keeping the cache).
inline constexpr std::int64_t kLFM3DiskSpaceThreshold = 30'000'000'000;

struct LFM3AudioModels {
    struct CoreML {
        std::map<std::string, LFM3AudioStageModel> stages;  // "<stage>:<function>"
        model_runtime::Model head;
    };
    struct CoreAI {
        std::filesystem::path directory;
    };

    LFM3AudioBackend backend = LFM3AudioBackend::coreML;
    bool includesSpeech = false;
    LFM3AudioPackConfig config;
    LFM3AudioEmbeddingTable embedding;
    std::filesystem::path tokenizerPath;
    std::variant<CoreAI, CoreML> languageModel;            // always CoreML once loaded
    std::map<std::int64_t, model_runtime::Model> encoder;  // 12, 96, 375

    // The per-user models folder: $XDG_DATA_HOME/Brenvale/Models when absolute, else ~/.local/share/Brenvale/Models
    // when HOME is absolute. Never a folder other users can write to: without one `modelNotFound` names the
    // missing per-user data folder.
    [[nodiscard]] static LFM3Result<std::filesystem::path> modelsRoot();

    // Brings the pack into the models folder at its pinned revision and loads it, recovering once from a
    // damaged cache (a load that fails with little disk space keeps the cache and is `lowDiskSpace`). Without a
    // recorded pin nothing is fetched: a complete pack already there loads, anything else is `downloadFailed`.
    [[nodiscard]] static LFM3Result<LFM3AudioModels> downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                                     LFM3AudioComputeUnits computeUnits,
                                                                     const ProgressHandler& progressHandler = {},
                                                                     std::stop_token stop = {});
    // The same with the models folder and pin given (the tests' loopback hub).
    [[nodiscard]] static LFM3Result<LFM3AudioModels> downloadAndLoad(
        const std::filesystem::path& modelsRoot, const std::optional<RepositoryPin>& pin, LFM3AudioBackend backend,
        LFM3AudioComputeUnits computeUnits, const ProgressHandler& progressHandler, std::stop_token stop);

    // Loads the pack folder. Stage functions of 13 and 16 positions are loaded on first use.
    [[nodiscard]] static LFM3Result<LFM3AudioModels> load(const std::filesystem::path& packDirectory,
                                                          LFM3AudioBackend backend,
                                                          const std::optional<std::filesystem::path>& coreAIDirectory,
                                                          bool includeSpeech, LFM3AudioComputeUnits computeUnits);
    // Does nothing.
    static void clearCoreAICache(const std::optional<std::filesystem::path>& coreAIDirectory);
    // "coreml/<name>.mlmodelc", or the package "coreml/<name>.mlpackage" compiled into a private temporary folder
    // that is removed once loaded; neither is `modelNotFound` "coreml/<name>.mlmodelc".
    [[nodiscard]] static LFM3Result<model_runtime::Model> loadCoreMLModel(
        const std::string& name, const std::filesystem::path& directory, const std::optional<std::string>& functionName,
        model_runtime::ComputeUnits computeUnits);
};

}  // namespace tessary::brenvale
