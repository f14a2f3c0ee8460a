#pragma once

#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/asr/streaming_asr_manager.hpp"
#include "Brenvale/audio/audio_sample_source.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/streaming/sliding_window_asr_manager.hpp"
#include "Brenvale/streaming/streaming_model_variant.hpp"

#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace tessary::brenvale {

// The live recognisers of one caller, at most one sliding-window stream and one streaming engine per audio
// source, the streams sharing one loaded transducer model set. A create for a source that another create is
// still making waits for it and gets the same manager, so no manager is left running unregistered. Thread-safe.
class SlidingWindowAsrSession {
public:
    using ModelLoader = std::function<std::expected<AsrModels, AsrModelsError>()>;
    using EngineFactory = std::function<std::unique_ptr<StreamingAsrManager>(StreamingModelVariant)>;

    // Without a loader: the v3 int8 set, fetched into and loaded from the default folder. Without a factory:
    // each variant's own engine.
    explicit SlidingWindowAsrSession(ModelLoader modelLoader = {}, EngineFactory engineFactory = {});
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Makes the shared model set available (once; a concurrent call waits for the loading one). The loader's
    // error is passed on and leaves no set.
    [[nodiscard]] std::expected<void, AsrModelsError> loadModels();

    // The source's registered stream, or a new one with `config` that has the shared models and has started
    // (loading the models first when needed). A stream already registered is returned with a warning and the
    // configuration ignored. Errors of loading and starting are passed on and register nothing.
    [[nodiscard]] SlidingWindowResult<std::shared_ptr<SlidingWindowAsrManager>> createStream(
        AudioSource source, SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    [[nodiscard]] std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Drops the session's reference; the stream is neither cancelled nor finished.
    void removeStream(AudioSource source);
    [[nodiscard]] std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's registered engine (whatever its variant), or a new engine of the variant that has loaded
    // its own models. A load error is passed on and registers nothing.
    [[nodiscard]] AsrResult<std::shared_ptr<StreamingAsrManager>> createEngine(StreamingModelVariant variant,
                                                                               AudioSource source);
    [[nodiscard]] std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (its failure ignored), empties both registries and releases
    // the model set. The session can be used again.
    void cleanup();

private:
    // Waits while a create for the source runs; then marks the source as being created, or gives the entry.
    template <class Entry> std::shared_ptr<Entry> claim(std::unique_lock<std::mutex>& lock,
                                                        const std::map<AudioSource, std::shared_ptr<Entry>>& registry,
                                                        std::set<AudioSource>& creating, AudioSource source);

    AppLogger m_logger{"SlidingWindowSession"};
    ModelLoader m_modelLoader;
    EngineFactory m_engineFactory;

    mutable std::mutex m_lock;  // guards everything below; never held across a load, start or reset
    std::condition_variable m_changed;
    std::optional<AsrModels> m_loadedModels;
    bool m_loadingModels = false;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> m_streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> m_engines;
    std::set<AudioSource> m_creatingStreams;
    std::set<AudioSource> m_creatingEngines;
};

}  // namespace tessary::brenvale
