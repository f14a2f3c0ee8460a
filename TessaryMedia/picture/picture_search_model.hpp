#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TessaryMedia/picture/picture_encoder.hpp"

namespace tessary::media {

// Loads a picture encoder at most once at a time for everyone who asks: callers arriving during a load wait for
// it; a loaded result (an encoder or none) is kept and handed to every later caller; a failed load is
// forgotten, its starter gets the error and the next waiting caller starts its own.
class EncoderLoader {
public:
    using Encoder = std::shared_ptr<PictureEncoder>;
    using Make = std::function<PictureResult<Encoder>()>;

    [[nodiscard]] PictureResult<Encoder> load(const Make& make);

private:
    std::mutex m_mutex;  // guards m_loading and m_loaded
    std::condition_variable m_changed;
    bool m_loading = false;
    std::optional<Encoder> m_loaded;
};

// The picture model as search and the library use it, without knowing where it lives: the identity its
// embeddings are kept under, the least score, whether it can be used now and its loaded encoder. Both callables
// may be called from any thread. The store's model is made by `PictureModelStore::searchModel`.
struct PictureSearchModel {
    std::string identity;
    double minimumScore = 0;
    std::function<bool()> available;
    // The encoder; null when the model is not installed.
    std::function<PictureResult<std::shared_ptr<PictureEncoder>>()> load;

    [[nodiscard]] bool isAvailable() const { return available && available(); }
    [[nodiscard]] PictureResult<std::shared_ptr<PictureEncoder>> encoder() const;

    // A search model over explicit files with a loader of its own, always available.
    [[nodiscard]] static PictureSearchModel fixed(PictureEncoder::Files files, std::string identity,
                                                  double minimumScore,
                                                  std::optional<std::filesystem::path> compiledCache);
};

}  // namespace tessary::media
