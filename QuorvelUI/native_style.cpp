/*
 * Builds the kit's flat buttons, fixed greys, font and one-line text. Both button factories go
 * through make_button, then set the image, its position and the accessible name on the result.
 * NativeButton keeps the image apart from the QIcon that Qt draws, and refresh_icon derives the
 * second from the first whenever the image, position, enabled state or palette changes.
 */
#include "QuorvelUI/native_style.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui {

NativeButton::NativeButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFlat(true);
    setFont(NativeStyle::font());
    setIconSize(QSize(kSymbolSize, kSymbolSize));
    setCursor(Qt::ArrowCursor);
    // The action is looked up at click time, so set_action may come after construction. Calling an
    // empty std::function would throw, hence the test.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
}

void NativeButton::set_image(std::optional<SymbolImage> image) {
    m_image = std::move(image);
    refresh_icon();
}

void NativeButton::set_image_position(ImagePosition position) {
    m_image_position = position;
    refresh_icon();
}

void NativeButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The icon is made in one fixed colour, so it has to be made again when the state or palette
    // that chose the colour changes.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) refresh_icon();
}

void NativeButton::refresh_icon() {
    // Only the drawn icon is cleared. m_image is kept, so a later change of position can bring it
    // back.
    if (!m_image || m_image_position == ImagePosition::noImage) {
        setIcon(QIcon());
        return;
    }
    setIcon(m_image->qicon(isEnabled() ? TextColors::label(this) : TextColors::tertiary(this)));
}

namespace NativeStyle {
namespace {

QColor fixed_grey(double white) { return QColor::fromRgbF(float(white), float(white), float(white)); }

// Missing and blank text both become nullopt, so callers can chain value_or to the next choice.
std::optional<QString> trimmed_nonblank(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::unique_ptr<NativeButton> make_button(const QString& title, std::function<void()> action) {
    auto made = std::make_unique<NativeButton>(title);
    made->set_action(std::move(action));
    return made;
}

}  // namespace

// Each grey is made on first use and lives until the program ends, so the returned reference can
// be kept.
const QColor& canvas() {
    static const QColor c = fixed_grey(0.985);
    return c;
}
const QColor& chrome() {
    static const QColor c = fixed_grey(0.958);
    return c;
}
const QColor& line() {
    static const QColor c = fixed_grey(0.84);
    return c;
}
const QColor& muted() {
    static const QColor c = fixed_grey(0.39);
    return c;
}

QFont font(qreal size, QFont::Weight weight) {
    QFont f;
    // Sizes are whole pixels, not points: 12.5 becomes 13.
    f.setPixelSize(qRound(size));
    f.setWeight(weight);
    return f;
}

std::unique_ptr<NativeButton> button(const QString& title, const std::optional<QString>& symbol,
                                     const std::optional<QString>& accessibility_label, std::function<void()> action) {
    auto made = make_button(title, std::move(action));
    if (symbol) {
        made->set_image(symbol_image(*symbol, accessibility_label.value_or(title)));
        // Set even when the symbol yielded no image; refresh_icon then leaves the icon empty and
        // the title is what shows.
        made->set_image_position(title.isEmpty() ? ImagePosition::imageOnly : ImagePosition::imageLeading);
    }
    made->setAccessibleName(accessibility_label.value_or(title));
    return made;
}

std::unique_ptr<NativeButton> button(const QString& title, NativeIcon icon, NativeButtonPresentation presentation,
                                     const std::optional<QString>& accessibility_label,
                                     const std::optional<QString>& help, std::function<void()> action) {
    std::optional<SymbolImage> image;
    if (presentation != NativeButtonPresentation::labelOnly) image = native_icon_image(icon, std::nullopt);
    const QString trimmed_title = title.trimmed();
    // With title "  Text  " and no accessibility label this gives "Text"; a blank title as well
    // falls through to the icon's default label.
    const QString label =
        trimmed_nonblank(accessibility_label)
            .value_or(trimmed_title.isEmpty()
                          ? QString::fromUtf8(default_label(icon).data(), qsizetype(default_label(icon).size()))
                          : trimmed_title);
    // The button starts with visible text in every presentation. It is removed below only once an
    // image is known to exist, so a failed icon leaves a readable button.
    auto made = make_button(trimmed_title.isEmpty() ? label : trimmed_title, std::move(action));
    made->setAccessibleName(label);
    if (image) {
        made->set_image(std::move(image));
        if (presentation == NativeButtonPresentation::iconOnly) {
            made->setText(QString());
            made->set_image_position(ImagePosition::imageOnly);
        } else {
            made->set_image_position(ImagePosition::imageLeading);
        }
    } else {
        made->set_image_position(ImagePosition::noImage);
    }
    // Depends on the requested presentation, not on whether the image loaded: an iconOnly button
    // that fell back to text still gets its label as tool tip.
    if (auto tip = trimmed_nonblank(help))
        made->setToolTip(*tip);
    else if (presentation == NativeButtonPresentation::iconOnly)
        made->setToolTip(label);
    return made;
}

void text(QPainter& painter, const QString& text, const QRectF& rect, qreal size, QFont::Weight weight,
          const QColor& color, Qt::Alignment alignment) {
    const QFont f = font(size, weight);
    // Measured with the same font that is drawn, so the cut falls where the text would leave the
    // rectangle.
    const QFontMetricsF metrics(f);
    // Font and pen are restored afterwards, so callers can go on drawing with their own.
    painter.save();
    painter.setFont(f);
    painter.setPen(color);
    painter.drawText(rect, int(alignment | Qt::TextSingleLine), metrics.elidedText(text, Qt::ElideRight, rect.width()));
    painter.restore();
}

}  // namespace NativeStyle
}  // namespace tessary::ui
