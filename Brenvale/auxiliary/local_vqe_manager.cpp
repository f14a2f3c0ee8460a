/*
 * Loads one enhancer model and runs whole signals through it, from memory or from audio files. The
 * hub route resolves a models folder and a pin and hands both to the pinned load; the folder route
 * opens a model file directly; both end by building a manager around the loaded model. Processing
 * narrows step by step: files are converted and matched in length, a lone microphone signal gets a
 * zero reference, and both arrive at the overload taking two spans. That one makes a stream,
 * enhances and then flushes, in this order, because the stream holds samples back until the flush.
 */
#include "Brenvale/auxiliary/local_vqe_manager.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "base/try.hpp"

#include <chrono>
#include <cstdio>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

// The function-local static is built on the first call, and only once even if several threads get
// here together.
const AppLogger& localVqeLogger() {
    static const AppLogger instance("LocalVqeManager");
    return instance;
}

}  // namespace

LocalVqeResult<std::unique_ptr<LocalVqeManager>> LocalVqeManager::load(const LocalVqeConfig& config,
                                                                       const ProgressHandler& progressHandler,
                                                                       std::stop_token stop) {
    auto root = perUserModelsRoot();
    if (!root) return std::unexpected(LocalVqeError::modelLoadingFailed(root.error().text));
    auto pin = requiredPin(Repo::localVqe);
    if (!pin) return std::unexpected(LocalVqeError::downloadFailed(pin.error().description));
    return loadAtPin(config, *root, *pin, progressHandler, std::move(stop));
}

LocalVqeResult<std::unique_ptr<LocalVqeManager>> LocalVqeManager::loadAtPin(const LocalVqeConfig& config,
                                                                            const fs::path& modelsRoot,
                                                                            const RepositoryPin& pin,
                                                                            const ProgressHandler& progressHandler,
                                                                            std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    const std::string file = config.modelFile();
    auto models = loadModelsAtPin(Repo::localVqe, pin, {file}, modelsRoot, config.computeUnits, config.variantKey(),
                                  progressHandler, std::move(stop));
    if (!models) return std::unexpected(LocalVqeError::downloadFailed(models.error().description));
    // The result is keyed by file name, and one file was asked for. If its entry is absent the hub
    // itself reported success, so this counts as a loading failure and not as a failed download.
    const auto found = models->find(file);
    if (found == models->end())
        return std::unexpected(LocalVqeError::modelLoadingFailed(file + " missing after download"));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    localVqeLogger().info("LocalVQE " + std::string(rawValue(config.variant)) + "/" +
                          std::string(rawValue(config.chunk)) + " loaded in " + seconds + "s");
    // The model is moved out of the hub's result, a local that ends with this call.
    return std::make_unique<LocalVqeManager>(config, std::move(found->second));
}

LocalVqeResult<std::unique_ptr<LocalVqeManager>> LocalVqeManager::loadFrom(const LocalVqeConfig& config,
                                                                           const fs::path& modelDirectory) {
    const fs::path path = modelDirectory / config.modelFile();
    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = config.computeUnits;
    auto model = model_runtime::Model::load(path, configuration);
    if (!model) return std::unexpected(LocalVqeError::modelLoadingFailed(path.string() + ": " + model.error().message));
    return std::make_unique<LocalVqeManager>(config, std::move(*model));
}

LocalVqeResult<std::unique_ptr<LocalVqeStream>> LocalVqeManager::makeStream() const {
    // The method is const and the stream takes its model by value, so the manager keeps its own
    // model for later streams.
    return LocalVqeStream::create(m_model, samplesPerCall(m_config.chunk));
}

LocalVqeResult<std::vector<float>> LocalVqeManager::process(std::span<const float> mic,
                                                            std::span<const float> reference,
                                                            std::stop_token stop) const {
    if (mic.size() != reference.size())
        return std::unexpected(LocalVqeError::lengthMismatch(std::ssize(mic), std::ssize(reference)));
    // The stream lives for this call only, so no state carries over between signals. With 4,096
    // samples per call, a signal of 5,000 gives 3,840 samples from the enhance step and 1,160 from
    // the flush, together 5,000 again.
    const std::unique_ptr<LocalVqeStream> stream = TRY(makeStream());
    std::vector<float> enhanced = TRY(stream->enhance(mic, reference, stop));
    const std::vector<float> tail = TRY(stream->flush(stop));
    enhanced.insert(enhanced.end(), tail.begin(), tail.end());
    return enhanced;
}

LocalVqeResult<std::vector<float>> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) const {
    const std::vector<float> silence(mic.size(), 0.0F);
    return process(mic, silence, std::move(stop));
}

LocalVqeResult<std::vector<float>> LocalVqeManager::process(const fs::path& micPath,
                                                            const std::optional<fs::path>& referencePath,
                                                            std::stop_token stop) const {
    const AudioConverter converter(sampleRate, false);
    auto mic = converter.resampleAudioFile(micPath, stop);
    if (!mic) return std::unexpected(LocalVqeError::fileFailed(mic.error().errorDescription()));
    std::vector<float> reference;
    if (referencePath) {
        auto read = converter.resampleAudioFile(*referencePath, stop);
        if (!read) return std::unexpected(LocalVqeError::fileFailed(read.error().errorDescription()));
        reference = std::move(*read);
    }
    // The span overload refuses unequal lengths, so they are evened out here. For a microphone of
    // 16,000 samples a reference of 24,000 loses its last 8,000, one of 6,400 gains 9,600 zeros,
    // and an absent one grows from empty to 16,000 zeros.
    reference.resize(mic->size(), 0.0F);
    return process(*mic, reference, std::move(stop));
}

}  // namespace tessary::brenvale
