#pragma once

#include "TessaryApp/core/incoming_media.hpp"

class QMimeData;

namespace tessary::app {

// The local files of a drag's data, sorted into media and projects; empty for none or no data.
[[nodiscard]] IncomingMedia droppedMedia(const QMimeData* data);

}  // namespace tessary::app
