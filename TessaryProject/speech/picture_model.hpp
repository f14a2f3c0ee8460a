#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvelModels/model_manifest.hpp"

namespace tessary::speech {

// The picture-embedding model that picture search downloads on request: what the offer names and the files
// the shared model store installs.
struct PictureModel {
    std::string id;
    std::string displayName;
    model_store::ModelManifest manifest;
    double minimumScore = 0;  // the least similarity a picture result needs

    friend bool operator==(const PictureModel&, const PictureModel&) = default;
};

// The picture model this build offers for download.
class PictureModelStore {
public:
    static constexpr std::string_view modelBecameReady = "com.tessary.pictureModelBecameReady";

    // The offered model; nothing while this build pins no picture model's files (sizes and digests), so that
    // nothing unverified is ever downloaded.
    [[nodiscard]] static const std::optional<PictureModel>& offered();
};

}  // namespace tessary::speech
