#pragma once

#include <QWidget>

namespace tessary::ui {

// The rounded plate behind the editor's small floating elements (status badge, calm tips, floating buttons): a
// filled surface with a hairline border in the editor's surface and separator colours, following the appearance.
// It draws behind its parent's other children, follows the parent's size, and never takes mouse events, so every
// click reaches the controls over it or the views behind it.
class FloatingSurfaceView : public QWidget {
    Q_OBJECT
public:
    // Makes the surface as `parent`'s lowest child, filling it. `corner_radius` is fixed for the surface's life.
    FloatingSurfaceView(qreal corner_radius, QWidget* parent);

    [[nodiscard]] qreal corner_radius() const noexcept { return m_corner_radius; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const qreal m_corner_radius;
};

}  // namespace tessary::ui
