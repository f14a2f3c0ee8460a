#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/view-models/library_asset_drag.hpp"

class QMimeData;

namespace tessary::app {

// The local files of a drag's data, sorted into media and projects; empty for none or no data.
[[nodiscard]] editor::IncomingMedia dropped_media(const QMimeData* data);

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
