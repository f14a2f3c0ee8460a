#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/models/library_asset_drag.hpp"

class QMimeData;

namespace tessary::app {

// The media of a drag's (or the clipboard's) data: its local files sorted into media and projects; when it
// carries no file URL, its first picture of PNG, JPEG, HEIC or TIFF data (in that order, or the toolkit's own
// picture). PNG, JPEG and HEIC keep their bytes and type ("png", "jpg", "heic"); TIFF and the toolkit's picture
// are written again as PNG. Data with file URLs of which none is media gives nothing: its pictures are not
// looked at. Empty for none or no data, for empty picture data, and for TIFF that does not decode.
[[nodiscard]] editor::IncomingMedia dropped_media(const QMimeData* data);
// Whether `dropped_media` may find something in the data, answered without decoding pictures (a drag asks on
// entering, before any drop).
[[nodiscard]] bool can_read_dropped_media(const QMimeData* data);

// Whether a drag carries a library source (such a drag is never taken as files, whatever else it holds).
[[nodiscard]] bool is_library_drag(const QMimeData* data);
// The library source a drag carries; none for no data, another kind of drag or a record that does not read.
[[nodiscard]] std::optional<LibraryAssetDrag> library_drag(const QMimeData* data);
// The library source a drop target takes: a readable record, when the target has a handler for library drops
// and its filter (when set) accepts it; none otherwise.
[[nodiscard]] std::optional<LibraryAssetDrag> accepted_library_drag(
    const QMimeData* data, bool handled, const std::function<bool(const LibraryAssetDrag&)>& accepts);
// The drag data of a library source.
[[nodiscard]] std::unique_ptr<QMimeData> library_drag_data(const LibraryAssetDrag& drag);

}  // namespace tessary::app
