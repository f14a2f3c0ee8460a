#include "TessaryApp/test_support.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>

#include "TessaryApp/app_settings.hpp"

namespace tessary::app {
namespace {

// The application object and settings stores every shell test runs with, made before the first test.
class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char program[] = "tessary_app_test";
        static char* argv[] = {program, nullptr};
        m_application = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle("Fusion");
        const QString folder =
            QDir::tempPath() + "/tessary-app-test-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        AppDefaults::install(SettingsStore::open(folder + "/standard.json", SettingsStore::Access::writable), nullptr);
        LaunchSettings settings;
        settings.arguments = {"Tessary", "--fresh"};
        set_launch_settings(settings);
    }
    void TearDown() override { m_application.reset(); }

private:
    std::unique_ptr<QApplication> m_application;
};

[[maybe_unused]] const auto* const kShellEnvironment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace

QImage keep_screenshot(QWidget& widget, const QString& name) {
    const QImage image = widget.grab().toImage();
    QDir().mkpath(TESSARY_SCREENSHOT_DIR);
    image.save(QString(TESSARY_SCREENSHOT_DIR) + "/tessary-" + name + ".png");
    return image;
}

int distinct_colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

}  // namespace tessary::app
