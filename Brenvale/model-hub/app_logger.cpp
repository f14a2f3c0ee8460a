#include "Brenvale/model-hub/app_logger.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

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
    return "INFO";
}

// syslog priorities: warnings and errors are both journal errors.
int journal_priority(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug: return 7;
    case AppLogger::Level::info: return 6;
    case AppLogger::Level::notice: return 5;
    case AppLogger::Level::warning:
    case AppLogger::Level::error: return 3;
    case AppLogger::Level::fault: return 2;
    }
    return 6;
}

// The journal's native datagram socket, opened once; -1 when the machine runs no journal.
int journal_socket() {
    static const int fd = [] {
        const int socket_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_fd);
            return -1;
        }
        return socket_fd;
    }();
    return fd;
}

// One field of the native protocol in its binary-safe form: NAME, newline, 64-bit little-endian size, bytes.
void append_field(std::string& datagram, std::string_view name, std::string_view value) {
    datagram += name;
    datagram += '\n';
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) datagram += static_cast<char>((size >> (8 * i)) & 0xff);
    datagram += value;
    datagram += '\n';
}

void write_journal(AppLogger::Level level, const std::string& subsystem, const std::string& category,
                   std::string_view message) {
    const int fd = journal_socket();
    if (fd < 0) return;
    std::string datagram;
    append_field(datagram, "MESSAGE", message);
    append_field(datagram, "PRIORITY", std::to_string(journal_priority(level)));
    append_field(datagram, "SYSLOG_IDENTIFIER", "brenvale");
    append_field(datagram, "BRENVALE_SUBSYSTEM", subsystem);
    append_field(datagram, "BRENVALE_CATEGORY", category);
    // The journal takes what it can; a full or absent journal loses the entry and nothing else.
    (void)::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Level>(raw);
}

AppLogger::AppLogger(std::string category) : m_subsystem(defaultSubsystem()), m_category(std::move(category)) {}
AppLogger::AppLogger(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)) {}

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
    if (configuration.mirrorsToConsole && level >= Level::warning) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        const std::string line = consoleLine(level, m_category, message, local.tm_hour, local.tm_min, local.tm_sec,
                                             static_cast<int>(milliseconds));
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
