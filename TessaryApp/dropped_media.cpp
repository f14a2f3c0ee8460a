#include "TessaryApp/dropped_media.hpp"

#include <QMimeData>
#include <QUrl>

namespace tessary::app {

IncomingMedia droppedMedia(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return classify_incoming(paths);
}

}  // namespace tessary::app
