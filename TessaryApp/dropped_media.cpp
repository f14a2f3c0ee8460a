/*
 * Translates between Qt drag data and the app's own drop values, both for files from outside and
 * for library sources. Reading and writing a library source share library_type(), so the two sides
 * agree on the format name.
 */
#include "TessaryApp/dropped_media.hpp"

#include <QMimeData>
#include <QUrl>

namespace tessary::app {

namespace {

QString library_type() {
    return QString::fromUtf8(LibraryAssetDrag::mimeType.data(), qsizetype(LibraryAssetDrag::mimeType.size()));
}

}  // namespace

editor::IncomingMedia dropped_media(const QMimeData* data) {
    std::vector<std::string> paths;
    // URLs that are not local files are left out; null data gives an empty list, which is still
    // classified.
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return editor::classify_incoming(paths);
}

bool is_library_drag(const QMimeData* data) { return data && data->hasFormat(library_type()); }

std::optional<LibraryAssetDrag> library_drag(const QMimeData* data) {
    if (!is_library_drag(data)) return std::nullopt;
    return LibraryAssetDrag::read(data->data(library_type()).toStdString());
}

std::optional<LibraryAssetDrag> accepted_library_drag(const QMimeData* data, bool handled,
                                                      const std::function<bool(const LibraryAssetDrag&)>& accepts) {
    // Without a handler the record is not even read.
    if (!handled) return std::nullopt;
    std::optional<LibraryAssetDrag> drag = library_drag(data);
    // An empty filter accepts each readable record; calling it unchecked would throw.
    if (drag && accepts && !accepts(*drag)) return std::nullopt;
    return drag;
}

std::unique_ptr<QMimeData> library_drag_data(const LibraryAssetDrag& drag) {
    auto data = std::make_unique<QMimeData>();
    data->setData(library_type(), QByteArray::fromStdString(drag.json()));
    return data;
}

}  // namespace tessary::app
