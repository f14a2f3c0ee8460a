#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media {

MediaRenderError media_error(const platform::Error& error) {
    if (error.is_cancelled()) return cancelled_error();
    return MediaRenderError{"file_error", error.message()};
}

MediaRenderError cancelled_error() { return MediaRenderError{"cancelled", "The operation was cancelled."}; }

MediaRenderError sourceFailure(MediaRenderError error, const std::string& assetID) {
    if (error.code == "cancelled") return error;
    error.assetID = assetID;
    return error;
}

MediaRenderError sourceFailure(const platform::Error& error, const std::string& assetID) {
    if (error.is_cancelled()) return cancelled_error();
    return MediaRenderError{"file_unavailable", "The linked source cannot be read. Locate the original file.", assetID};
}

}  // namespace tessary::media
