#include "test-support/qt/screenshots.hpp"

#include <cstdlib>
#include <set>

#include <QDir>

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
            if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) +
                    std::abs(c.alpha() - base.alpha()) >
                24)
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
    return a.size() != b.size() || a.convertToFormat(QImage::Format_ARGB32) != b.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tessary::test_support
