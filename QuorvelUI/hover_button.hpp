#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QColor>

#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/hover_tracker.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "QuorvelUI/native_style.hpp"

class QMenu;

namespace tessary::ui {

// The editor's quiet, borderless button: a rounded background that changes with hover, press and enablement, its
// symbol tinted and its title coloured by its state. Its tool tip is a calm tip (setToolTip works too; the desktop's
// own tool tip never shows). Make one from a factory button (NativeStyle::button) with the copying constructor.
class HoverButton : public QAbstractButton, public CalmTipHost {
    Q_OBJECT
public:
    // How the button is dressed: `icon` no resting fill, square-ish; `text` a faint resting chip; `link` no fill,
    // a pointing hand while enabled.
    enum class Look { icon, text, link };

    explicit HoverButton(QWidget* parent = nullptr);
    // A hover button with `source`'s font, title, image, image position, action, accessible name and tool tip. Its
    // look is `text` without an image or with an image and a title (unless image only), else `icon`.
    explicit HoverButton(const NativeButton& source, QWidget* parent = nullptr);
    ~HoverButton() override;

    [[nodiscard]] Look look() const noexcept { return m_look; }
    void set_look(Look look);
    [[nodiscard]] bool is_hovered() const noexcept { return m_is_hovered; }
    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip; }
    void set_tip(std::optional<QString> tip);
    [[nodiscard]] HoverTracker& tracker() noexcept { return *m_tracker; }

    [[nodiscard]] const std::optional<SymbolImage>& image() const noexcept { return m_image; }
    void set_image(std::optional<SymbolImage> image);
    [[nodiscard]] ImagePosition image_position() const noexcept { return m_image_position; }
    void set_image_position(ImagePosition position);
    // A bordered button draws the desktop's push-button bezel and keeps its natural size.
    [[nodiscard]] bool is_bordered() const noexcept { return m_bordered; }
    void set_bordered(bool bordered);
    // What a click runs. A button with neither an action (nor a clicked connection) nor a menu is inert: it shows
    // no hover or press.
    void set_action(std::function<void()> action);
    // A menu that a click opens below the button.
    void set_menu(QMenu* menu);
    [[nodiscard]] QMenu* menu() const noexcept { return m_menu; }

    // The title's colour: label colour when enabled, tertiary when disabled.
    [[nodiscard]] virtual QColor base_tint() const;
    // The symbol's colour; the base tint unless a subclass says otherwise.
    [[nodiscard]] virtual QColor tint() const;
    // Redraws after the tint may have changed.
    virtual void update_tint();
    // The background for the current state, or none.
    [[nodiscard]] virtual std::optional<QColor> fill_color() const;
    // min(floor(height / 2), 7).
    [[nodiscard]] qreal corner_radius() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The natural size of the content before the look's padding.
    [[nodiscard]] QSize content_size() const;

private:
    void update_cursor();
    [[nodiscard]] bool has_action_or_menu() const;

    Look m_look = Look::icon;
    bool m_is_hovered = false;
    std::optional<QString> m_tip;
    std::unique_ptr<HoverTracker> m_tracker;
    std::optional<SymbolImage> m_image;
    ImagePosition m_image_position = ImagePosition::noImage;
    bool m_bordered = false;
    std::function<void()> m_action;
    QMenu* m_menu = nullptr;
};

}  // namespace tessary::ui
