#pragma once

#include <functional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace tessary::ui {

// Reports when the pointer enters, moves inside and leaves one widget, and starts and stops that widget's calm tip
// when the widget is a CalmTipHost. The tracker watches the widget without owning it: once the widget is gone,
// reports are ignored. The widget (or its control) owns the tracker.
class HoverTracker : public QObject {
    Q_OBJECT
public:
    enum class Moves { ignored, reported };  // `reported` also turns on mouse tracking for the widget

    explicit HoverTracker(QWidget* view, Moves moves = Moves::ignored);
    ~HoverTracker() override;

    [[nodiscard]] bool is_inside() const noexcept { return m_is_inside; }
    [[nodiscard]] QWidget* view() const noexcept { return m_view; }

    // Called with the new value whenever the pointer's inside state changes.
    std::function<void(bool)> on_change;
    // Called on every enter and move report with the pointer in the widget's coordinates.
    std::function<void(QPoint)> on_move;

    // The pointer counts as gone without an event: controls call this when hidden or taken out of their window.
    void mouse_did_exit();

    // Tracking reports, also callable by a widget that watches the pointer itself.
    void mouse_entered_or_moved(QPoint point);
    void mouse_exited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_inside(bool inside);

    QPointer<QWidget> m_view;
    bool m_is_inside = false;
};

}  // namespace tessary::ui
