/*
 * Renders single-colour SVG icons into images, pixmaps and QIcons in a chosen tint. A symbol name
 * is mapped to an icon, whose SVG data is copied into a SymbolImage; drawing then goes from
 * paint() or qicon() through pixmap() to image(). Nothing rendered is kept, so each draw parses
 * the SVG again.
 */
#include "QuorvelUI/icon_image.hpp"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "QuorvelUI/core/portable_icon_resources.hpp"

namespace tessary::ui {

SymbolImage::SymbolImage(NativeIcon icon, QByteArray svg, QString accessibility_description)
    : m_icon(icon), m_svg(std::move(svg)), m_description(std::move(accessibility_description)) {}

QPixmap SymbolImage::pixmap(QSize size, const QColor& tint, qreal device_pixel_ratio) const {
    // A 14 px icon at ratio 1.5 is rendered at 21 device pixels; setting the ratio on the pixmap
    // makes it draw at 14 logical pixels again.
    QPixmap pixmap = QPixmap::fromImage(image((QSizeF(size) * device_pixel_ratio).toSize(), tint));
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    return pixmap;
}

QImage SymbolImage::image(QSize pixels, const QColor& tint) const {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and any leftover alpha would be tinted as part of
    // the shape.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image it draws on is returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(m_svg);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // Keep the shape's coverage, replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    return image;
}

void SymbolImage::paint(QPainter& painter, const QRectF& target, const QColor& tint) const {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize size(qRound(target.width()), qRound(target.height()));
    painter.drawPixmap(target.topLeft(), pixmap(size, tint, ratio));
}

QIcon SymbolImage::qicon(const QColor& tint) const {
    QIcon icon;
    // The tint is baked into the pixmaps, so a change of colour needs a new QIcon.
    for (int edge : {16, 24, 32}) icon.addPixmap(pixmap(QSize(edge, edge), tint));
    return icon;
}

std::optional<SymbolImage> native_icon_image(NativeIcon icon, const std::optional<QString>& accessibility_description) {
    auto svg = portable_icons::portable_svg_data(icon);
    if (!svg) return std::nullopt;
    return SymbolImage(icon, QByteArray(svg->data(), static_cast<qsizetype>(svg->size())),
                       accessibility_description.value_or(QString()));
}

// None can mean two things: the name maps to no icon, or the icon's data could not be loaded.
std::optional<SymbolImage> symbol_image(const QString& symbol_name,
                                        const std::optional<QString>& accessibility_description) {
    const std::optional<NativeIcon> icon = native_icon_for_symbol(symbol_name.toStdString());
    if (!icon) return std::nullopt;
    return native_icon_image(*icon, accessibility_description);
}

}  // namespace tessary::ui
