/*
 * Lets concurrent callers share one encoder load, and wraps that in a model whose `load` callable
 * owns its loader, so copies of the model reuse the same encoder.
 */
#include "TessaryMedia/picture/picture_search_model.hpp"

namespace tessary::media {

PictureResult<EncoderLoader::Encoder> EncoderLoader::load(const Make& make) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_loaded.has_value() || !m_loading; });
    if (m_loaded) return *m_loaded;
    m_loading = true;
    // The lock is released while `make` runs so that other callers can reach the wait; m_loading
    // keeps them from starting a second load.
    lock.unlock();
    PictureResult<Encoder> result = make();
    lock.lock();
    m_loading = false;
    if (result) m_loaded = *result;
    lock.unlock();
    m_changed.notify_all();
    return result;
}

PictureResult<std::shared_ptr<PictureEncoder>> PictureSearchModel::encoder() const {
    if (!load) return nullptr;
    return load();
}

PictureSearchModel PictureSearchModel::fixed(PictureEncoder::Files files, std::string identity, double minimumScore,
                                             std::optional<std::filesystem::path> compiledCache) {
    auto loader = std::make_shared<EncoderLoader>();
    PictureSearchModel model;
    // Copied here because the callable below moves `identity` into itself.
    model.identity = identity;
    model.minimumScore = minimumScore;
    model.available = [] { return true; };
    model.load = [loader, files = std::move(files), identity = std::move(identity), cache = std::move(compiledCache)] {
        return loader->load(
            [&] { return PictureEncoder::load(files, cache, identity, model_runtime::ComputeUnits::all); });
    };
    return model;
}

}  // namespace tessary::media
