#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/hover_tracker.hpp"

class QEvent;
class QWidget;

namespace tessary::ui {

// The calm tip a control carries: its text, and the hover tracker made for the control when a first text arrives.
class CalmTipStorage {
public:
    [[nodiscard]] const std::optional<QString>& text() const noexcept { return m_text; }
    // Stores `text` for `owner`, starts tracking `owner` on the first text, and refreshes a tip shown for it.
    void set_text(std::optional<QString> text, QWidget* owner);
    // The tracker, once a text has been set.
    [[nodiscard]] HoverTracker* tracker() const noexcept { return m_tracker.get(); }
    // The forced exit of the tracker, for an owner that is hidden.
    void mouse_did_exit();
    // The text with `owner`'s whole rect, or none when the text is absent or empty.
    [[nodiscard]] std::optional<CalmTipContent> content(const QWidget& owner) const;

private:
    std::optional<QString> m_text;
    std::unique_ptr<HoverTracker> m_tracker;
};

// Keeps the desktop's tool tip off a control that shows calm tips: call it first in the control's event(). A text
// set through QWidget::setToolTip is handed to `store` and cleared from the widget (clear a tip through the
// control's own setter: an empty setToolTip cannot be told apart from this clearing); the
// tool-tip event is swallowed. Returns true when the event is consumed.
bool redirect_tool_tip(QWidget& widget, QEvent& event, const std::function<void(std::optional<QString>)>& store);

}  // namespace tessary::ui
