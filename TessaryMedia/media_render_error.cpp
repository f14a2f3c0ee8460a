#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media {

MediaRenderError mediaError(const platform::Error& error) {
    if (error.is_cancelled()) return cancelledError();
    return MediaRenderError{"file_error", error.message()};
}

MediaRenderError cancelledError() { return MediaRenderError{"cancelled", "The operation was cancelled."}; }

}  // namespace tessary::media
