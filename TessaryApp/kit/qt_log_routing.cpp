/*
 * Installs a process-wide Qt message handler that turns each message's type into a log level and
 * passes text and category to the application's log.
 */
#include "TessaryApp/kit/qt_log_routing.hpp"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.hpp"

namespace tessary::app {
namespace {

platform::LogLevel level_of(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return platform::LogLevel::debug;
    case QtInfoMsg: return platform::LogLevel::info;
    case QtWarningMsg: return platform::LogLevel::warning;
    case QtCriticalMsg: return platform::LogLevel::error;
    case QtFatalMsg: return platform::LogLevel::fault;
    }
    return platform::LogLevel::info;
}

void route(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* category = context.category;
    // The null test must come first, since strcmp cannot take a null pointer.
    const std::string_view name = category == nullptr || std::strcmp(category, "default") == 0 ? "qt" : category;
    // Logged before the abort below, so a fatal message is handed over first.
    platform::log_message(level_of(type), name, message.toStdString());
    // Qt ends the process after a fatal message only when the default handler runs; keep that promise.
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

void install_qt_log_routing() { qInstallMessageHandler(route); }

}  // namespace tessary::app
