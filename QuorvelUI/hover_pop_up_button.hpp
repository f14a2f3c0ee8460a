#pragma once

#include <memory>
#include <optional>

#include <QComboBox>

#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/hover_tracker.hpp"
#include "QuorvelUI/icon_image.hpp"

namespace tessary::ui {

// A borderless pop-up button on the editor's faint chip, which deepens under the pointer: the selected item (or,
// pulling down, a fixed title) and a chevron. Its tool tip is a calm tip.
class HoverPopUpButton : public QComboBox, public CalmTipHost {
    Q_OBJECT
public:
    // `pulls_down` makes a menu of commands under a fixed title instead of a choice of one item.
    explicit HoverPopUpButton(bool pulls_down = false, QWidget* parent = nullptr);
    ~HoverPopUpButton() override;

    [[nodiscard]] bool pulls_down() const noexcept { return m_pulls_down; }
    // The title a pull-down shows.
    void set_title(const QString& title);
    [[nodiscard]] const QString& title() const noexcept { return m_title; }
    [[nodiscard]] bool is_hovered() const noexcept { return m_is_hovered; }
    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip; }
    void set_tip(std::optional<QString> tip);
    [[nodiscard]] HoverTracker& tracker() noexcept { return *m_tracker; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] QString shown_text() const;

    bool m_pulls_down;
    QString m_title;
    bool m_is_hovered = false;
    std::optional<QString> m_tip;
    std::unique_ptr<HoverTracker> m_tracker;
    std::optional<SymbolImage> m_chevron;  // read once: painting must not touch the disk
};

}  // namespace tessary::ui
