#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The speech package's logger: a subsystem and a category. Messages go to the system journal through the
// application's one journal writer (platform/log.hpp), with the subsystem and category as fields; warnings and
// above are also mirrored as one line to standard error, "[HH:mm:ss.SSS] [WARN] [Brenvale.<category>] <message>".
class AppLogger {
public:
    enum class Level { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };
    // The level of an integer 0 to 5; nothing otherwise.
    [[nodiscard]] static std::optional<Level> levelFromRawValue(int raw);

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // A logger of the current default subsystem.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }
    void log(Level level, std::string_view message) const;

    [[nodiscard]] const std::string& subsystem() const { return m_subsystem; }
    [[nodiscard]] const std::string& category() const { return m_category; }

    // The subsystem of loggers made afterwards ("com.vandrel" at first); set it before threads make loggers.
    [[nodiscard]] static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);
    // Process-wide settings, for the next message of every logger.
    [[nodiscard]] static Level minimumLevel();
    static void setMinimumLevel(Level level);
    [[nodiscard]] static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);

    // Sees every message that passes the level filter, after it was written (tests, diagnostics); empty to stop.
    using Observer = std::function<void(Level level, std::string_view category, std::string_view message)>;
    static void setObserver(Observer observer);

    // The console line of a message at a local time given as hours, minutes, seconds and milliseconds.
    [[nodiscard]] static std::string consoleLine(Level level, std::string_view category, std::string_view message,
                                                 int hours, int minutes, int seconds, int milliseconds);

private:
    std::string m_subsystem;
    std::string m_category;
};

// One logger per category, made on first use and kept for the process.
[[nodiscard]] const AppLogger& downloadLogger();   // "DownloadUtils"
[[nodiscard]] const AppLogger& listing_logger();   // "HFTreeLister"
[[nodiscard]] const AppLogger& registry_logger();  // "ModelRegistry"

}  // namespace tessary::brenvale
