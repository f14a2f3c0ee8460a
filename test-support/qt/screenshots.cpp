/*
 * Renders widgets to images and measures them by counting pixels, so a test can tell a drawn
 * widget from a blank one. The two pixel counts compare colours by the sum of their channel
 * differences, with a tolerance of 24, while distinct_colours and differ compare exactly.
 * drawn_pixels renders the window twice, with and without the part, and counts what changed.
 */
#include "test-support/qt/screenshots.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <QDir>
#include <QPixmap>

namespace tessary::test_support {

void keep_picture(const QImage& image, const QString& name) {
    QDir().mkpath(TESSARY_SCREENSHOT_DIR);
    image.save(QString(TESSARY_SCREENSHOT_DIR) + "/" + name + ".png");
}

QImage keep_screenshot(QWidget& widget, const QString& name) {
    const QImage image = widget.grab().toImage();
    keep_picture(image, name);
    return image;
}

int visible_pixels(const QImage& image) {
    if (image.isNull()) return 0;
    const QColor base = image.pixelColor(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // With equal alpha, channel differences of 8, 8 and 8 sum to 24 and do not count; 9, 8
            // and 8 do.
            if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) +
                    std::abs(c.alpha() - base.alpha()) >
                24)
                ++count;
        }
    return count;
}

int drawn_pixels(QWidget& window, QWidget& part) {
    if (part.isHidden() || !window.isAncestorOf(&part)) return 0;
    const QRect place(part.mapTo(&window, QPoint(0, 0)), part.size());
    const auto render = [&] {
        const QPixmap shot = window.grab();
        const qreal ratio = shot.devicePixelRatio();
        // The place is in logical pixels but the image in device pixels: at ratio 2, a 10 by 10
        // part at (5, 5) is cut as 20 by 20 at (10, 10).
        return shot.toImage()
            .copy(QRect((place.topLeft() * ratio), place.size() * ratio))
            .convertToFormat(QImage::Format_ARGB32);
    };
    const QImage shown = render();
    part.hide();
    const QImage without = render();
    // The part was not hidden on entry, so showing it puts that state back.
    part.show();
    int count = 0;
    for (int y = 0; y < std::min(shown.height(), without.height()); ++y)
        for (int x = 0; x < std::min(shown.width(), without.width()); ++x) {
            const QColor a = shown.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24)
                ++count;
        }
    return count;
}

int distinct_colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

bool differ(const QImage& a, const QImage& b) {
    // Both go to one format first, so a different storage format alone does not count as a
    // difference.
    return a.size() != b.size() || a.convertToFormat(QImage::Format_ARGB32) != b.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tessary::test_support
