/*
 * Sets up the application the widget tests share and gives them helpers that render widgets and
 * measure or compare the images. The window colours are fixed, so those two do not depend on the
 * desktop's palette.
 */
#include "QuorvelUI/test_support.hpp"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

namespace tessary::ui::test {
namespace {

// One QApplication for the whole test program, made before any test runs, in the editor's light look.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv, so they are static and outlive SetUp().
        static int argc = 1;
        static char name[] = "quorvel_ui_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle("Fusion");
        QPalette light = QApplication::palette();
        light.setColor(QPalette::Window, QColor(0xfb, 0xfb, 0xfb));
        light.setColor(QPalette::WindowText, QColor(0x1c, 0x1c, 0x1c));
        QApplication::setPalette(light);
    }
    // Runs inside RUN_ALL_TESTS, so the application is gone before statics are destroyed.
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QImage save_screenshot(QWidget& widget, const QString& name) {
    const QImage image = widget.grab().toImage();
    QDir().mkpath(QUORVEL_SCREENSHOT_DIR);
    image.save(QString(QUORVEL_SCREENSHOT_DIR) + "/" + name + ".png");
    return image;
}

int visible_pixels(const QImage& image) {
    if (image.isNull()) return 0;
    const QColor base = image.pixelColor(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The four channel differences are summed: 8 each in red, green and blue makes 24 and
            // is not counted, 9 each makes 27 and is.
            if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) +
                    std::abs(c.alpha() - base.alpha()) >
                24)
                ++count;
        }
    return count;
}

bool differ(const QImage& a, const QImage& b) {
    // Both go to one format first, so that equal pixels stored differently compare as equal.
    return a.size() != b.size() || a.convertToFormat(QImage::Format_ARGB32) != b.convertToFormat(QImage::Format_ARGB32);
}

QColor centre_colour(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Without DrawWindowBackground, places the widget leaves unpainted stay white.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(image.width() / 2, 2);
}

}  // namespace tessary::ui::test
