#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QRectF>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/transcript/models/transcript_preparation.hpp"

namespace tessary::app {

// What installing a snapshot in the transcript view needs of the snapshot alone, made ahead on any thread: the
// model's preparation and the width of every distinct word text, measured in `font` (the word font, copied on the
// main thread). The view adopts it for the snapshot it installs next.
struct TranscriptViewPreparation {
    TranscriptPreparation transcript;
    std::vector<std::pair<std::u16string, qreal>> widths;
    std::vector<QRectF> rects;  // room for the items' places, one each, made where the preparation is

    [[nodiscard]] static TranscriptViewPreparation prepare(editor::SnapshotPtr snapshot, const QFont& font);
    // The same for an edit of the snapshot on show, without the widths: the view has measured nearly every word.
    // Given the items the view shows (a copy made on the main thread), the edit's items are compared with them too.
    [[nodiscard]] static TranscriptViewPreparation prepareEdit(editor::SnapshotPtr snapshot,
                                                               const TranscriptItems* shown = nullptr);
};

}  // namespace tessary::app
