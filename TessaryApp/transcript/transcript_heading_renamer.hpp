#pragma once

#include <memory>
#include <optional>

#include <QPointF>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/transcript/models/transcript_editing.hpp"

class QWidget;

namespace tessary::ui {
class InlineTitleEditor;
}  // namespace tessary::ui

namespace tessary::app {

class TranscriptLayout;
class TranscriptPopover;

// Renaming a clip from its heading in the transcript: which headings can be renamed (those naming an asset, while
// the view can send a rename), the heading whose title is under a point, and the title editor in place over it.
// The typed name leaves through the view's onRenameAsset.
class TranscriptHeadingRenamer {
public:
    // `snapshot` is the view's, read as it is at each call; the editor opens over `view`.
    TranscriptHeadingRenamer(QWidget& view, const TranscriptLayout& layout, const editor::SnapshotPtr& snapshot,
                             const TranscriptCallbacks& callbacks, TranscriptPopover& popover);
    ~TranscriptHeadingRenamer();
    TranscriptHeadingRenamer(const TranscriptHeadingRenamer&) = delete;
    TranscriptHeadingRenamer& operator=(const TranscriptHeadingRenamer&) = delete;

    [[nodiscard]] bool canRename(int heading) const;
    // The renamable heading whose title is under `point`.
    [[nodiscard]] std::optional<int> headingAt(QPointF point) const;
    // Opens the title editor over the heading, closing the popover; false when it cannot be renamed.
    bool begin(int heading);
    // Another project shows: an open editor closes without renaming.
    void cancel();

private:
    QWidget& m_view;
    const TranscriptLayout& m_layout;
    const editor::SnapshotPtr& m_snapshot;
    const TranscriptCallbacks& m_callbacks;
    TranscriptPopover& m_popover;
    std::unique_ptr<ui::InlineTitleEditor> m_editor;
};

}  // namespace tessary::app
