/*
 * Keeps the app logger's messages in memory so that a test can search them. The logger has one
 * process-wide observer, so only one capture should live at a time.
 */
#pragma once

#include "Brenvale/model-hub/app_logger.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tessary::brenvale::testing {

// Collects every log message while it lives ("<category> <LEVEL> <message>"), with the console mirror off.
class LogCapture {
public:
    LogCapture() {
        AppLogger::setMirrorsToConsole(false);
        // The observer holds `this`, which is why copying is deleted and the destructor must take
        // it out again.
        AppLogger::setObserver([this](AppLogger::Level level, std::string_view category, std::string_view message) {
            // Indexed by the numeric value of Level, so the order must follow that enum.
            static constexpr const char* kLevels[] = {"debug", "info", "notice", "warning", "error", "fault"};
            std::scoped_lock lock(m_mutex);
            m_lines.push_back(std::string(category) + " " + kLevels[static_cast<int>(level)] + " " +
                              std::string(message));
        });
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        AppLogger::setObserver({});
        AppLogger::setMirrorsToConsole(true);
    }

    [[nodiscard]] std::vector<std::string> lines() const {
        std::scoped_lock lock(m_mutex);
        return m_lines;
    }
    // The lines that contain `text`.
    [[nodiscard]] std::vector<std::string> matching(std::string_view text) const {
        std::vector<std::string> found;
        // Searches a copy, so messages logged meanwhile neither wait nor disturb the loop.
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    mutable std::mutex m_mutex;  // guards m_lines
    std::vector<std::string> m_lines;
};

}  // namespace tessary::brenvale::testing
