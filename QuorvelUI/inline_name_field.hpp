#pragma once

#include <memory>
#include <optional>

#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/find_forwarding_text_field.hpp"

namespace tessary::ui {

// A name that reads as plain text and is edited in place (the selected video's name in the library): a soft fill
// under the pointer, an accent edit frame while editing, and a single click that starts editing with everything
// selected (a second click places the caret). It shows no calm tip while editing. The owner normalises the text
// (custom_title) when editingFinished is emitted.
class InlineNameField : public FindForwardingTextField, public CalmTipHost {
    Q_OBJECT
public:
    explicit InlineNameField(QWidget* parent = nullptr);
    ~InlineNameField() override;

    [[nodiscard]] bool shows_editing() const noexcept { return m_shows_editing; }
    [[nodiscard]] bool is_hovered() const noexcept { return m_tracker && m_tracker->is_inside(); }
    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip.text(); }
    void set_tip(std::optional<QString> tip) { m_tip.set_text(std::move(tip), this); }

    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_shows_editing = false;
    bool m_focused_by_click = false;  // focus came from a click whose press has not arrived yet
    CalmTipStorage m_tip;
    std::unique_ptr<HoverTracker> m_tracker;
};

}  // namespace tessary::ui
