#pragma once

#include <functional>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/models/library_asset_drag.hpp"

class QMimeData;

namespace tessary::app {

// A view that takes two kinds of drag, each handed to its callback with the drop point: media from outside (files,
// project folders, picture data) as one `IncomingMedia`, and sources dragged out of the project's own library as
// a `LibraryAssetDrag`. A drag that carries a library record is always a library drag, whatever else it holds. A
// drag whose kind no one listens for, or that carries nothing usable, is refused silently. Views inside it that
// take drops themselves keep theirs; drops anywhere else inside it come here. Every drop target of the editor
// window (root, preview, timeline, transcript, library pane) is one of these. There are no promised files to
// wait for: a drag between desktop programs carries files that exist already, or the data itself.
class FileDropView : public QWidget {
    Q_OBJECT
public:
    explicit FileDropView(QWidget* parent = nullptr);

    // Media dropped on the view, with the point in the view's coordinates; while unset, media is refused.
    std::function<void(const editor::IncomingMedia& incoming, QPointF point)> onDrop;
    // A library source dropped on the view, with the point; while unset, library drags are refused.
    std::function<void(const LibraryAssetDrag& drag, QPointF point)> onLibraryDrop;
    // Which library sources the view takes; unset: every record that reads.
    std::function<bool(const LibraryAssetDrag& drag)> acceptsLibraryDrop;

    // Where an accepted drag hovers now, in the view's coordinates; none while nothing does.
    [[nodiscard]] std::optional<QPointF> dropLocation() const { return m_dropLocation; }
    // Whether the drag that entered last was accepted; kept after it ends until the next one enters.
    [[nodiscard]] bool acceptsDrag() const { return m_acceptsDrag; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The hover point appeared, moved to another point or went away; the view redraws. Views that show where a
    // drop would go read `dropLocation()` here or while painting.
    virtual void dropTargetDidChange();

private:
    [[nodiscard]] bool accepts(const QMimeData* data) const;
    void setDropLocation(std::optional<QPointF> point);

    std::optional<QPointF> m_dropLocation;
    bool m_acceptsDrag = false;
};

}  // namespace tessary::app
