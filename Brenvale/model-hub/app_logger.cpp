/*
 * Sends log messages to up to three places in a fixed order: the system journal, standard error
 * for warnings and above, then an observer. The filter, the console switch and the observer are
 * process-wide and share one mutex, while the default subsystem has its own. A logger object holds
 * just its two names, so a settings change reaches existing loggers at their next message, but a
 * new default subsystem reaches only loggers constructed later.
 */
#include "Brenvale/model-hub/app_logger.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/log.hpp"

namespace tessary::brenvale {
namespace {

std::mutex g_configuration_mutex;  // guards g_configuration and g_observer
AppLogger::Configuration g_configuration;
AppLogger::Observer g_observer;
std::mutex g_subsystem_mutex;  // guards g_default_subsystem
std::string g_default_subsystem = "com.vandrel";

std::string_view console_text(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug: return "DEBUG";
    case AppLogger::Level::info: return "INFO";
    case AppLogger::Level::notice: return "NOTICE";
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
    }
    // Reached only by a Level cast from a number outside the enumerators; the switch has no
    // default label, so compilers can warn when a new level is left out.
    return "INFO";
}

// The journal's level: warnings and errors are both journal errors.
platform::LogLevel journal_level(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug: return platform::LogLevel::debug;
    case AppLogger::Level::info: return platform::LogLevel::info;
    case AppLogger::Level::notice: return platform::LogLevel::notice;
    case AppLogger::Level::warning:
    case AppLogger::Level::error: return platform::LogLevel::error;
    case AppLogger::Level::fault: return platform::LogLevel::fault;
    }
    return platform::LogLevel::info;
}

// Through the application's one journal writer, with the package's subsystem and category as fields.
void write_journal(AppLogger::Level level, const std::string& subsystem, const std::string& category,
                   std::string_view message) {
    platform::write_journal(journal_level(level), "Brenvale." + category, message,
                            {{"BRENVALE_SUBSYSTEM", subsystem}, {"BRENVALE_CATEGORY", category}});
}

}  // namespace

// The bounds repeat the enum's first and last values, so a level added after fault needs the 5
// raised too. For example 3 gives warning, while -1 and 6 give nothing.
std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Level>(raw);
}

// The default subsystem is copied here, once; a later setDefaultSubsystem leaves this logger as it
// is.
AppLogger::AppLogger(std::string category) : m_subsystem(defaultSubsystem()), m_category(std::move(category)) {}
AppLogger::AppLogger(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)) {}

// Takes the time as plain numbers and reads no clock, so the result depends on the arguments
// alone: warning, "X", "hi" and 9, 5, 7, 42 give "[09:05:07.042] [WARN] [Brenvale.X] hi" and a
// newline.
std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message, int hours,
                                   int minutes, int seconds, int milliseconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", hours, minutes, seconds, milliseconds);
    std::string line = "[";
    line += time;
    line += "] [";
    line += console_text(level);
    line += "] [Brenvale.";
    line += category;
    line += "] ";
    line += message;
    line += "\n";
    return line;
}

// Settings and observer are copied under the lock and used after it is released. An observer may
// therefore log or call the setters itself without deadlocking on the non-recursive mutex. The
// price is that a call already under way can still reach the old observer after setObserver has
// returned.
void AppLogger::log(Level level, std::string_view message) const {
    Configuration configuration;
    Observer observer;
    {
        std::scoped_lock lock(g_configuration_mutex);
        configuration = g_configuration;
        observer = g_observer;
    }
    if (level < configuration.minimumLevel) return;
    write_journal(level, m_subsystem, m_category, message);
    // The level filter has already run, so with a minimum of error a warning gets neither a
    // journal entry nor a console line.
    if (configuration.mirrorsToConsole && level >= Level::warning) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        // The remainder keeps only the part within the second: 1700000000123 ms since the epoch
        // gives 123. It comes from the same clock reading as the seconds, so the two parts agree.
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        const std::string line = consoleLine(level, m_category, message, local.tm_hour, local.tm_min, local.tm_sec,
                                             static_cast<int>(milliseconds));
        // The line goes out in one write call, newline included, rather than in pieces that other
        // threads' output could split.
        if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
            const std::string failure = std::string("Failed to write to stderr: ") + std::strerror(errno) + "\n";
            (void)!::write(STDOUT_FILENO, failure.data(), failure.size());
        }
    }
    if (observer) observer(level, m_category, message);
}

std::string AppLogger::defaultSubsystem() {
    std::scoped_lock lock(g_subsystem_mutex);
    return g_default_subsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::scoped_lock lock(g_subsystem_mutex);
    g_default_subsystem = std::move(subsystem);
}

AppLogger::Level AppLogger::minimumLevel() {
    std::scoped_lock lock(g_configuration_mutex);
    return g_configuration.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    std::scoped_lock lock(g_configuration_mutex);
    g_configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    std::scoped_lock lock(g_configuration_mutex);
    return g_configuration.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    std::scoped_lock lock(g_configuration_mutex);
    g_configuration.mirrorsToConsole = mirrors;
}

void AppLogger::setObserver(Observer observer) {
    std::scoped_lock lock(g_configuration_mutex);
    g_observer = std::move(observer);
}

// The function-local static is initialised once even when threads race to the first call. That
// call also fixes the logger's subsystem, so setDefaultSubsystem has to run before it to have an
// effect here.
const AppLogger& downloadLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

const AppLogger& listing_logger() {
    static const AppLogger logger("HFTreeLister");
    return logger;
}

const AppLogger& registry_logger() {
    static const AppLogger logger("ModelRegistry");
    return logger;
}

}  // namespace tessary::brenvale
