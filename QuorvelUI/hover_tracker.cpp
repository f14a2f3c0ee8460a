/*
 * Turns a widget's enter, move and leave events into on_move and on_change callbacks through an
 * event filter. Entries and moves share one path, and set_inside() reduces them to one on_change
 * per real change.
 */
#include "QuorvelUI/hover_tracker.hpp"

#include <QEnterEvent>
#include <QMouseEvent>

#include "QuorvelUI/calm_tip.hpp"

namespace tessary::ui {

HoverTracker::HoverTracker(QWidget* view, Moves moves) : m_view(view) {
    assert(view && "a tracker tracks a widget");
    view->installEventFilter(this);
    view->setAttribute(Qt::WA_Hover);
    if (moves == Moves::reported) view->setMouseTracking(true);
}

HoverTracker::~HoverTracker() {
    if (m_view) m_view->removeEventFilter(this);
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Enter: mouse_entered_or_moved(static_cast<QEnterEvent*>(event)->position().toPoint()); break;
        case QEvent::MouseMove:
            // Without mouse tracking, moves arrive while a button is held, even with the pointer
            // outside; those count only if the pointer was already inside.
            if (m_view->hasMouseTracking() || m_is_inside)
                mouse_entered_or_moved(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::Leave: mouse_exited(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HoverTracker::mouse_entered_or_moved(QPoint point) {
    if (!m_view) return;
    if (dynamic_cast<CalmTipHost*>(m_view.data())) CalmTip::shared().schedule(m_view, point);
    // Runs before set_inside(), so on an entry on_move still sees is_inside() as false.
    if (on_move) on_move(point);
    set_inside(true);
}

void HoverTracker::mouse_exited() {
    if (!m_view) return;
    CalmTip::shared().hide_for(m_view);
    set_inside(false);
}

void HoverTracker::mouse_did_exit() {
    // Unlike mouse_exited(), this clears the state even when the widget is gone.
    if (m_view) CalmTip::shared().hide_for(m_view);
    set_inside(false);
}

void HoverTracker::set_inside(bool inside) {
    if (m_is_inside == inside) return;
    m_is_inside = inside;
    if (on_change) on_change(inside);
}

}  // namespace tessary::ui
