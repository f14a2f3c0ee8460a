#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

#include "QuorvelUI/core/native_icon.hpp"
#include "QuorvelUI/icon_image.hpp"

class QPainter;
class QRectF;

namespace tessary::ui {

// What an icon button shows.
enum class NativeButtonPresentation {
    iconOnly,      // the icon alone; the label becomes the tool tip
    iconAndLabel,  // the icon leading, then the title
    labelOnly,     // the title alone
};

// Where a button's image sits relative to its title.
enum class ImagePosition { noImage, imageOnly, imageLeading };

// The small accessory-bar button the factories make: a flat push button that also carries its symbol image and
// image position, so a hover button can be made from it (HoverButton::copying).
class NativeButton : public QPushButton {
    Q_OBJECT
public:
    explicit NativeButton(const QString& title, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<SymbolImage>& image() const noexcept { return m_image; }
    void set_image(std::optional<SymbolImage> image);
    [[nodiscard]] ImagePosition image_position() const noexcept { return m_image_position; }
    void set_image_position(ImagePosition position);
    // What a click runs (none: nothing); a hover button made from this button runs the same.
    [[nodiscard]] const std::function<void()>& action() const noexcept { return m_action; }
    void set_action(std::function<void()> action) { m_action = std::move(action); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_icon();

    std::optional<SymbolImage> m_image;
    ImagePosition m_image_position = ImagePosition::noImage;
    std::function<void()> m_action;
};

// The kit's fixed greys, button factories and one-line text drawing.
namespace NativeStyle {

// Fixed greys that do not follow the appearance.
const QColor& canvas();  // white 0.985
const QColor& chrome();  // white 0.958
const QColor& line();    // white 0.84
const QColor& muted();   // white 0.39

// The kit's control font: 12 px, medium weight (or `size` px and `weight`).
[[nodiscard]] QFont font(qreal size = 12, QFont::Weight weight = QFont::Medium);

// A button with `title` (kept as given) and the image of `symbol` (when given; no image when no role carries it),
// image only when the title is empty, else leading. Its accessible name is `accessibility_label` when given (even
// empty), else the title. `action` runs on click; none makes a button that does nothing.
[[nodiscard]] std::unique_ptr<NativeButton> button(const QString& title, const std::optional<QString>& symbol,
                                                   const std::optional<QString>& accessibility_label,
                                                   std::function<void()> action);

// A button for `icon`. Its label is the trimmed accessibility label, else the trimmed title, else the icon's default
// label; it shows the trimmed title or the label. `iconOnly` shows the icon alone with the label as tool tip;
// `iconAndLabel` the icon leading the title; `labelOnly`, or an icon whose resources fail, the title alone. The tool
// tip is the trimmed help when not blank, else the label for `iconOnly`, else none.
[[nodiscard]] std::unique_ptr<NativeButton> button(const QString& title, NativeIcon icon,
                                                   NativeButtonPresentation presentation,
                                                   const std::optional<QString>& accessibility_label,
                                                   const std::optional<QString>& help, std::function<void()> action);

// Draws one line of `text` into `rect` in the kit's font of `size` and `weight`, cut with an ellipsis at its end
// when it does not fit.
void text(QPainter& painter, const QString& text, const QRectF& rect, qreal size, QFont::Weight weight,
          const QColor& color, Qt::Alignment alignment);

}  // namespace NativeStyle
}  // namespace tessary::ui
