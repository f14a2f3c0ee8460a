#include "TessaryProject/speech/picture_model.hpp"

namespace tessary::speech {

const std::optional<PictureModel>& PictureModelStore::offered() {
    // FIXME: offer the picture model once its files' sizes and digests are pinned here.
    static const std::optional<PictureModel> none;
    return none;
}

}  // namespace tessary::speech
