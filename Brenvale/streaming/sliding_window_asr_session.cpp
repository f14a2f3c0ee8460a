/*
 * Both create calls work in three steps: claim the source under m_lock, build and load the manager
 * with the lock released, then lock again to register it and drop the claim. One condition
 * variable, m_changed, serves waits for a model load, a stream in the making and an engine in the
 * making, so a change wakes all waiters and each rechecks its own predicate. Streams take copies
 * of the model set that loadModels caches, while engines load their own and leave that set alone.
 * Cleanup empties the registries under the lock first and stops their former contents afterwards.
 */
#include "Brenvale/streaming/sliding_window_asr_session.hpp"

#include "Brenvale/model-hub/model_cache.hpp"

namespace tessary::brenvale {

namespace {

// Used for log text only; a source other than microphone reads as "system".
std::string sourceName(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

// Download and load get the same version, precision and units, so the set that is loaded is the
// one that was fetched.
std::expected<AsrModels, AsrModelsError> loadDefaultModels() {
    const auto units = model_runtime::ComputeUnits::cpu_and_neural_engine;
    auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units);
    if (!folder) return std::unexpected(std::move(folder).error());
    return AsrModels::load(*folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units);
}

}  // namespace

// An empty std::function tests false and is replaced here, because calling it later would throw
// std::bad_function_call.
SlidingWindowAsrSession::SlidingWindowAsrSession(ModelLoader modelLoader, EngineFactory engineFactory)
    : m_modelLoader(modelLoader ? std::move(modelLoader) : ModelLoader(loadDefaultModels)),
      m_engineFactory(engineFactory ? std::move(engineFactory) : EngineFactory([](StreamingModelVariant variant) {
          return StreamingModelVariants::createManager(variant);
      })) {
    m_logger.info("Created new SlidingWindowAsrSession");
}

std::expected<void, AsrModelsError> SlidingWindowAsrSession::loadModels() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return !m_loadingModels; });
    if (m_loadedModels) {
        m_logger.info("Models already loaded, skipping initialization");
        return {};
    }
    m_loadingModels = true;
    lock.unlock();
    m_logger.info("Loading ASR models for session...");
    auto models = m_modelLoader();
    lock.lock();
    // The flag drops on failure too, so a waiter wakes, finds no set and runs the loader itself.
    // Notifying before the set is stored is harmless: waiters need m_lock, which is held until
    // this call returns.
    m_loadingModels = false;
    m_changed.notify_all();
    if (!models) return std::unexpected(std::move(models).error());
    m_loadedModels = std::move(*models);
    m_logger.info("ASR models loaded successfully");
    return {};
}

// A null result hands the claim to the caller, who must later erase the source from the creating
// set and notify m_changed; otherwise the next create for that source waits forever.
template <class Entry>
std::shared_ptr<Entry> SlidingWindowAsrSession::claim(std::unique_lock<std::mutex>& lock,
                                                      const std::map<AudioSource, std::shared_ptr<Entry>>& registry,
                                                      std::set<AudioSource>& creating, AudioSource source) {
    m_changed.wait(lock, [&] { return !creating.contains(source); });
    // Looked up only after the wait, since the other create may have registered an entry or
    // failed. After a failure nothing is found and this caller takes the claim.
    if (const auto found = registry.find(source); found != registry.end()) return found->second;
    creating.insert(source);
    return nullptr;
}

SlidingWindowResult<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::createStream(
    AudioSource source, SlidingWindowAsrConfig config) {
    {
        std::unique_lock lock(m_lock);
        if (auto existing = claim(lock, m_streams, m_creatingStreams, source)) {
            m_logger.warning("Stream already exists for source: " + sourceName(source) +
                             ". Returning existing stream.");
            return existing;
        }
    }
    // The source stays claimed until the outcome is known; whoever waits then sees the entry or tries itself.
    const auto release = [&](std::shared_ptr<SlidingWindowAsrManager> manager) {
        // Takes m_lock itself, and std::mutex is not recursive, so it must be called with the lock
        // free. A null manager drops the claim without registering.
        const std::scoped_lock lock(m_lock);
        m_creatingStreams.erase(source);
        if (manager) m_streams[source] = std::move(manager);
        m_changed.notify_all();
    };
    std::optional<AsrModels> models;
    {
        const std::scoped_lock lock(m_lock);
        // Copied, so the set can be moved into the manager below while the session keeps its own
        // for the next stream.
        models = m_loadedModels;
    }
    if (!models) {
        if (auto loaded = loadModels(); !loaded) {
            release(nullptr);
            return std::unexpected(SlidingWindowFailure(std::move(loaded).error()));
        }
        const std::scoped_lock lock(m_lock);
        models = m_loadedModels;
    }
    // Reached when a concurrent cleanup discards the set between the load and the second copy.
    if (!models) {
        release(nullptr);
        return std::unexpected(
            SlidingWindowFailure(SlidingWindowAsrError{SlidingWindowAsrError::Kind::modelsNotLoaded, source, {}}));
    }
    m_logger.info("Creating new stream for source: " + sourceName(source));
    auto manager = SlidingWindowAsrManager::create(std::move(config));
    manager->loadModels(std::move(*models));
    // Registered only after a successful start, so getStream returns null for a stream still being
    // made.
    if (auto started = manager->startStreaming(source); !started) {
        release(nullptr);
        return std::unexpected(std::move(started).error());
    }
    release(manager);
    return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    const std::scoped_lock lock(m_lock);
    // Uses find because operator[] would insert a null entry, and a const map does not allow it.
    const auto found = m_streams.find(source);
    return found == m_streams.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    const std::scoped_lock lock(m_lock);
    if (m_streams.erase(source) > 0) m_logger.info("Removed stream for source: " + sourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    const std::scoped_lock lock(m_lock);
    // A snapshot: later creates and removals do not change it, and its shared pointers keep the
    // managers alive.
    return m_streams;
}

AsrResult<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                                      AudioSource source) {
    {
        std::unique_lock lock(m_lock);
        if (auto existing = claim(lock, m_engines, m_creatingEngines, source)) {
            m_logger.warning("Engine already exists for source: " + sourceName(source) +
                             ". Returning existing engine.");
            return existing;
        }
    }
    m_logger.info("Creating " + StreamingModelVariants::displayName(variant) +
                  " engine for source: " + sourceName(source));
    std::shared_ptr<StreamingAsrManager> engine = m_engineFactory(variant);
    const AsrResult<void> loaded = engine->loadModels();
    // Declared after the engine, so on failure the lock is released before the engine's reference
    // is dropped.
    const std::scoped_lock lock(m_lock);
    m_creatingEngines.erase(source);
    if (loaded) m_engines[source] = engine;
    m_changed.notify_all();
    if (!loaded) return std::unexpected(loaded.error());
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    const std::scoped_lock lock(m_lock);
    const auto found = m_engines.find(source);
    return found == m_engines.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    const std::scoped_lock lock(m_lock);
    if (m_engines.erase(source) > 0) m_logger.info("Removed engine for source: " + sourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    m_logger.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        const std::scoped_lock lock(m_lock);
        // Swapping into locals lets the cancels and resets below run without the lock, while other
        // callers already see empty registries.
        streams.swap(m_streams);
        engines.swap(m_engines);
        m_loadedModels.reset();
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        m_logger.info("Cancelled stream for source: " + sourceName(source));
    }
    for (const auto& [source, engine] : engines) {
        // Clean-up always completes: a reset failure only leaves that engine as it was.
        (void)engine->reset();
        m_logger.info("Reset engine for source: " + sourceName(source));
    }
    m_logger.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace tessary::brenvale
