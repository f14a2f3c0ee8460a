/*
 * Prepares the process for shell tests and gives them two helpers. A namespace-scope initializer
 * registers a callback that points the app defaults at a settings file in a per-process temporary
 * folder and sets the launch arguments. The helpers then work on the running application: one
 * polls a condition while pumping events, the other derives a palette.
 */
#include "TessaryApp/test_support.hpp"

#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include "TessaryApp/app_settings.hpp"
#include "test-support/qt/test_application.hpp"

namespace tessary::app {
namespace {

// The settings stores every shell test runs with, installed once the application object exists.
[[maybe_unused]] const auto* const kShellEnvironment =
    test_support::add_application_environment("tessary_app_test", [] {
        const QString folder =
            QDir::tempPath() + "/tessary-app-test-" + QString::number(QCoreApplication::applicationPid());
        // Process ids can repeat, so a folder left by an earlier run is removed before the store
        // opens.
        QDir(folder).removeRecursively();
        AppDefaults::install(SettingsStore::open(folder + "/standard.json", SettingsStore::Access::writable), nullptr);
        LaunchSettings settings;
        settings.arguments = {"Tessary", "--fresh"};
        set_launch_settings(settings);
    });

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked only after done() fails, so even a zero limit tests the condition once.
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

QPalette dark_desktop_palette() {
    // Roles not set below keep the application's current colours.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

}  // namespace tessary::app
