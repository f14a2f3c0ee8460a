#pragma once

#include <functional>
#include <optional>

#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/icon_image.hpp"

namespace tessary::ui {

// A button in two parts: the main part runs the action, the arrow part opens a menu of further actions. Drawn as one
// rounded chip with a hairline between the parts; its tool tip is a calm tip and its title is never absent.
class SplitActionButton : public QToolButton, public CalmTipHost {
    Q_OBJECT
public:
    // `action` runs when the main part is clicked; `menu` (owned by the caller or a parent) opens from the arrow.
    SplitActionButton(const QString& title, std::optional<SymbolImage> image, QMenu* menu, std::function<void()> action,
                      QWidget* parent = nullptr);
    ~SplitActionButton() override;

    [[nodiscard]] QString title() const { return text().isNull() ? QString("") : text(); }
    void set_title(const QString& title);
    // The accessible name of the arrow part ("More link options"). The arrow's menu carries it, so assistive
    // technology announces the menu by it; empty leaves the menu as it is.
    [[nodiscard]] const QString& menu_label() const noexcept { return m_menu_label; }
    void set_menu_label(const QString& label);

    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip.text(); }
    void set_tip(std::optional<QString> tip) { m_tip.set_text(std::move(tip), this); }

    // Where the arrow part begins, in the button's coordinates.
    [[nodiscard]] int arrow_left() const;

    QSize sizeHint() const override;
    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void apply_accessibility_labels();

    CalmTipStorage m_tip;
    QString m_menu_label;
    std::optional<SymbolImage> m_image;
    std::optional<SymbolImage> m_chevron;
    std::function<void()> m_action;
    QPointer<QMenu> m_menu;
};

}  // namespace tessary::ui
