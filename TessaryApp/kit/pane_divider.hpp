#pragma once

#include <functional>

#include <QWidget>

namespace tessary::app {

// The thin draggable divider between the transcript and the preview. It reports where the pointer drags it
// (an x in its parent's coordinates); its owner turns that into the split and enforces the split's limits.
class PaneDivider : public QWidget {
    Q_OBJECT
public:
    explicit PaneDivider(QWidget* parent = nullptr);

    // Called with the dragged x in the parent's coordinates; absent by default.
    std::function<void(double)> onMove;

    // The keyboard's (and assistive tools') step: the divider's centre moved by ±30.
    static constexpr int kStep = 30;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tessary::app
