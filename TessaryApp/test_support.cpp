#include "TessaryApp/test_support.hpp"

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
        QDir(folder).removeRecursively();
        AppDefaults::install(SettingsStore::open(folder + "/standard.json", SettingsStore::Access::writable), nullptr);
        LaunchSettings settings;
        settings.arguments = {"Tessary", "--fresh"};
        set_launch_settings(settings);
    });

}  // namespace
}  // namespace tessary::app
