#pragma once

#include <libheif/heif.h>

#include <memory>

// The one owner of each libheif object the tree holds, beside the FFmpeg owners. Header only: the targets that
// include it link libheif themselves; platform does not.
namespace tessary::platform {

struct HeifContextFree {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};

using HeifContextPtr = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandlePtr = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImagePtr = std::unique_ptr<heif_image, HeifImageRelease>;

}  // namespace tessary::platform
