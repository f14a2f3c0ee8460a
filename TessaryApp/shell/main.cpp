// The program entry: picks the settings store, decides whether window state is restored, creates the
// application delegate and runs the event loop.
#include <unistd.h>

#include <string>
#include <variant>

#include <QApplication>
#include <QTimer>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/app_defaults.hpp"
#include "TessaryApp/kit/panel_defaults_guard.hpp"
#include "TessaryApp/kit/qt_log_routing.hpp"
#include "TessaryApp/kit/settings_store.hpp"
#include "TessaryApp/kit/single_instance.hpp"
#include "TessaryApp/kit/termination_signals.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"

// The POSIX process environment: an array of "NAME=value" strings ended by a null pointer.
extern char** environ;

namespace {

using namespace tessary::app;

constexpr int kUsageExit = 64;

// Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c". An entry
// without '=' is skipped, and a null `environ` gives an empty result.
Environment read_environment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

// One write, so the line is never interleaved with another process's output.
[[noreturn]] void fail(const std::string& message) {
    const std::string line = "Tessary: " + message + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    // Ends the process at once, without running static destructors or exit handlers.
    std::_Exit(kUsageExit);
}

}  // namespace

int main(int argc, char* argv[]) {
    install_qt_log_routing();
    LaunchSettings settings;
    settings.arguments.assign(argv, argv + argc);
    settings.environment = read_environment();

    // There are three outcomes: an invalid suite ends the run with code 64, a named suite is
    // opened below, and otherwise `suite` stays null and `suiteName` unset.
    const AppDefaults::SuiteSelection selection = AppDefaults::suiteSelection(settings.arguments, settings.environment);
    if (const auto* invalid = std::get_if<AppDefaults::InvalidSuite>(&selection)) fail(invalid->message);
    std::unique_ptr<SettingsStore> suite;
    if (const auto* chosen = std::get_if<AppDefaults::Suite>(&selection)) {
        suite = SettingsStore::open(SettingsStore::suiteFile(QString::fromStdString(chosen->name)),
                                    SettingsStore::Access::writable);
        // A suite that was asked for but cannot be opened ends the run, so the launch never
        // carries on silently with the standard settings alone.
        if (!suite) fail("Could not open the defaults suite");
        settings.suiteName = chosen->name;
    }
    AppDefaults::install(SettingsStore::open(SettingsStore::standardFile(), SettingsStore::Access::any),
                         std::move(suite));
    settings.restorationEnabled =
        restoration_enabled(settings.suiteName.has_value(), settings.arguments, settings.environment);
    // Handed over only once the suite name and the restoration choice are filled in, and before
    // the delegate is constructed.
    set_launch_settings(settings);

    // `QApplication` may remove the options it recognises from `argv`, so the arguments were
    // copied into `settings` beforehand.
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tessary");
    QApplication::setApplicationVersion(TESSARY_VERSION);
    QApplication::setOrganizationName("Tessary");
    QApplication::setDesktopFileName("tessary");
    PanelDefaultsGuard::install();

    // A program already running for this user and suite takes this launch's files instead.
    std::vector<std::string> files = tessary::editor::file_arguments(settings.arguments);
    const auto project = std::ranges::find(settings.arguments, std::string("--project"));
    const bool smoke_test = has_argument(settings.arguments, "--smoke-test");
    // Declared outside the branches so that it lives until `main` returns, and with it through the
    // whole event loop. A smoke test neither hands off nor listens, so it runs independently of a
    // copy that is already open.
    SingleInstance instance;
    if (!smoke_test) {
        QStringList handed;
        for (const std::string& file : files) handed << QString::fromStdString(file);
        // The path is the argument after "--project". When the flag comes last there is no such
        // argument, and the second test keeps the end iterator from being dereferenced.
        if (project != settings.arguments.end() && std::next(project) != settings.arguments.end())
            handed << QString::fromStdString(*std::next(project));
        // Done before the delegate exists, so a launch that is taken over exits with 0 without
        // starting an editor of its own.
        if (SingleInstance::handOff(SingleInstance::socketPath(settings.suiteName), handed)) return 0;
    }

    TessaryDelegate delegate;
    delegate.openFiles(files);
    if (!smoke_test) {
        // Capturing the delegate by reference works because it is a local of `main` that outlives
        // `exec()`. `reopen()` runs even for an empty list, so a second launch without files still
        // reaches the delegate.
        instance.listen(SingleInstance::socketPath(settings.suiteName), [&delegate](const QStringList& paths) {
            std::vector<std::string> opened;
            for (const QString& path : paths) opened.push_back(path.toStdString());
            delegate.openFiles(opened);
            delegate.reopen();
        });
    }
    install_termination_signals([&delegate] { delegate.requestQuit(true); });
    // A log-out or shut-down: the system's quit, never cancelled and limited in time.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate] { delegate.requestQuit(true); });
    application.setQuitOnLastWindowClosed(false);  // the quit flow ends the run

    delegate.willFinishLaunching();
    // A zero timer fires once the event loop is running, so this second launch step follows
    // `willFinishLaunching()` and runs inside `exec()`. With the delegate as context, the call is
    // dropped if the delegate is destroyed first.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.didFinishLaunching(); });
    return QApplication::exec();
}
