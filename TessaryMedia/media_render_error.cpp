#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media {

MediaRenderError mediaError(const platform::Error& error) {
    if (error.is_cancelled()) return cancelledError();
    return MediaRenderError{"file_error", error.message()};
}

MediaRenderError cancelledError() { return MediaRenderError{"cancelled", "The operation was cancelled."}; }

MediaRenderError sourceFailure(MediaRenderError error, const std::string& assetID) {
    if (error.code == "cancelled") return error;
    error.assetID = assetID;
    return error;
}

MediaRenderError sourceFailure(const platform::Error& error, const std::string& assetID) {
    if (error.is_cancelled()) return cancelledError();
    return MediaRenderError{"file_unavailable", "The linked source cannot be read. Locate the original file.", assetID};
}

}  // namespace tessary::media
