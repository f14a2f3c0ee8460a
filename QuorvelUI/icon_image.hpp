#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "QuorvelUI/core/native_icon.hpp"

class QPainter;
class QRectF;

namespace tessary::ui {

// A verified symbolic icon, ready to draw at any size in any tint. Symbolic icons are single-colour shapes: they are
// drawn in the tint of the control that shows them (label colour, tertiary when disabled, accent when on).
class SymbolImage {
public:
    SymbolImage(NativeIcon icon, QByteArray svg, QString accessibility_description);

    [[nodiscard]] NativeIcon icon() const noexcept { return m_icon; }
    [[nodiscard]] const QString& accessibility_description() const noexcept { return m_description; }

    // The icon rendered into `size` logical pixels at `device_pixel_ratio`, filled with `tint`.
    [[nodiscard]] QPixmap pixmap(QSize size, const QColor& tint, qreal device_pixel_ratio = 1.0) const;
    // The same as an image of `pixels` device pixels: safe on any thread, where a pixmap is not.
    [[nodiscard]] QImage image(QSize pixels, const QColor& tint) const;
    // Draws the icon into `target`, filled with `tint`, at the painter's device pixel ratio.
    void paint(QPainter& painter, const QRectF& target, const QColor& tint) const;
    // A QIcon for stock widgets (menus, combo items), drawn in `tint`.
    [[nodiscard]] QIcon qicon(const QColor& tint) const;

    friend bool operator==(const SymbolImage& a, const SymbolImage& b) { return a.m_icon == b.m_icon; }

private:
    NativeIcon m_icon;
    QByteArray m_svg;
    QString m_description;
};

// The point size the kit draws symbols at in buttons (12 pt, medium) as a logical pixel edge.
inline constexpr int kSymbolSize = 14;

// The icon's image with an accessibility description, from the verified catalogue; none when the icon's resources
// fail their checks (the caller then shows its label as text). Nothing is cached: each call reads and checks again.
[[nodiscard]] std::optional<SymbolImage> native_icon_image(NativeIcon icon,
                                                           const std::optional<QString>& accessibility_description);

// The image for a symbol name the editor was designed with ("eye.slash"), or none when no role carries it.
[[nodiscard]] std::optional<SymbolImage> symbol_image(const QString& symbol_name,
                                                      const std::optional<QString>& accessibility_description);

}  // namespace tessary::ui
