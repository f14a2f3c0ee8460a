#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// The application's one log. Every message has a level and a category ("transcription", "qt.multimedia", ...)
// and goes to the system journal, when the machine runs one, with the category as a field. Messages at or above
// the mirror level are also written as one line to standard error, "[com.tessary.app <category>] <message>", so
// a run from a terminal shows what matters. An observer (tests, diagnostics) sees the messages of its category,
// or of every category; a message an observer sees is not mirrored, so a test's output stays its own.
// Thread-safe: observers are called one at a time, in the order of the messages, and must not write to the log.
namespace tessary::platform {

enum class LogLevel { debug, info, notice, warning, error, fault };

struct LogEntry {
    LogLevel level;
    std::string_view category;
    std::string_view message;
};

using LogObserver = std::function<void(const LogEntry& entry)>;

// Writes one message. A journal that is full or absent loses the entry and nothing else.
void log_message(LogLevel level, std::string_view category, std::string_view message);

// The lowest level mirrored to standard error (info at first: the services' few messages all show).
void set_log_mirror_level(LogLevel level);

// Sets the observer of one category (every category when `category` is empty; a category's own observer comes
// first); the previous one is given back (empty when none), so a scope can restore it. Empty to stop.
LogObserver set_log_observer(std::string_view category, LogObserver observer);

// An observer for the life of a scope (a test): the previous one comes back when it ends.
class ScopedLogObserver {
public:
    ScopedLogObserver(std::string category, LogObserver observer)
        : m_category(std::move(category)), m_previous(set_log_observer(m_category, std::move(observer))) {}
    ScopedLogObserver(const ScopedLogObserver&) = delete;
    ScopedLogObserver& operator=(const ScopedLogObserver&) = delete;
    ~ScopedLogObserver() { set_log_observer(m_category, std::move(m_previous)); }

private:
    std::string m_category;
    LogObserver m_previous;
};

// One category of the log, for the code that writes to it.
class LogCategory {
public:
    explicit LogCategory(std::string category) : m_category(std::move(category)) {}
    void debug(std::string_view message) const { log_message(LogLevel::debug, m_category, message); }
    void info(std::string_view message) const { log_message(LogLevel::info, m_category, message); }
    void warning(std::string_view message) const { log_message(LogLevel::warning, m_category, message); }
    void error(std::string_view message) const { log_message(LogLevel::error, m_category, message); }
    [[nodiscard]] const std::string& name() const { return m_category; }

private:
    std::string m_category;
};

// Extra fields of a journal entry, written after the usual ones: NAME (upper case) and value.
using JournalFields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Writes one entry to the journal only (no mirror, no observer): for a package that mirrors and observes its
// messages in a form of its own, so the process still has one journal writer.
void write_journal(LogLevel level, std::string_view category, std::string_view message, JournalFields extra = {});

// The datagram of one entry in the journal's native protocol: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER "tessary",
// TESSARY_CATEGORY and the extra fields, each as NAME, newline, 64-bit little-endian size, bytes, newline
// (binary safe).
[[nodiscard]] std::string journal_datagram(LogLevel level, std::string_view category, std::string_view message,
                                           JournalFields extra = {});

}  // namespace tessary::platform
