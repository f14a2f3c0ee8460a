#pragma once

#include <functional>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "TessaryApp/editor/incoming_media.hpp"

namespace tessary::app {

// A view that takes files dragged onto it from the desktop: media files and project folders become one
// `IncomingMedia` handed to `onDrop` with the drop point. A drag that carries neither is refused, and so is every
// drag while no one listens. Views inside it that take drops themselves keep theirs; drops anywhere else inside
// it come here.
class FileDropView : public QWidget {
    Q_OBJECT
public:
    explicit FileDropView(QWidget* parent = nullptr);

    // Files dropped on the view, sorted into media and projects, with the point in the view's coordinates.
    std::function<void(const editor::IncomingMedia& incoming, QPointF point)> onDrop;

    // Where accepted files hover now; none while nothing hovers.
    [[nodiscard]] std::optional<QPointF> dropHover() const { return m_hover; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The hover point moved, or the hover ended (none); views that show where files would go redraw here.
    virtual void dropHoverChanged(std::optional<QPointF> point);

private:
    void setHover(std::optional<QPointF> point);

    std::optional<QPointF> m_hover;
};

}  // namespace tessary::app
