#include "platform/log.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/unique_fd.hpp"

namespace tessary::platform {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// syslog priorities.
int journal_priority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return 7;
    case LogLevel::info: return 6;
    case LogLevel::notice: return 5;
    case LogLevel::warning: return 4;
    case LogLevel::error: return 3;
    case LogLevel::fault: return 2;
    }
    return 6;
}

void append_field(std::string& datagram, std::string_view name, std::string_view value) {
    datagram += name;
    datagram += '\n';
    const std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) datagram += static_cast<char>((size >> (8 * i)) & 0xff);
    datagram += value;
    datagram += '\n';
}

// The log's state: one per process, made on first use and never destroyed, so a message written while static
// objects are torn down still finds it.
class Log {
public:
    static Log& instance() {
        static Log* log = new Log();  // never freed: see above
        return *log;
    }

    void writeJournal(LogLevel level, std::string_view category, std::string_view message, JournalFields extra) {
        if (m_journal.get() < 0) return;
        const std::string datagram = journal_datagram(level, category, message, extra);
        // The journal takes what it can; a full or absent journal loses the entry and nothing else.
        (void)::send(m_journal.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void write(LogLevel level, std::string_view category, std::string_view message) {
        writeJournal(level, category, message, {});
        // Held across the observer on purpose: observers are simple appenders written for one call at a time
        // and in order (they may not log themselves, so this cannot deadlock).
        std::scoped_lock lock(m_mutex);
        auto observer = m_observers.find(category);
        if (observer == m_observers.end()) observer = m_observers.find(std::string_view());
        if (observer != m_observers.end()) {
            observer->second(LogEntry{level, category, message});
            return;
        }
        if (level < m_mirrorLevel) return;
        std::string line = "[com.tessary.app ";
        line += category;
        line += "] ";
        line += message;
        line += '\n';
        (void)!::write(STDERR_FILENO, line.data(), line.size());  // nowhere left to report a failed write
    }

    LogObserver setObserver(std::string_view category, LogObserver observer) {
        std::scoped_lock lock(m_mutex);
        auto found = m_observers.find(category);
        LogObserver previous = found == m_observers.end() ? LogObserver() : std::move(found->second);
        if (found != m_observers.end()) m_observers.erase(found);
        if (observer) m_observers.emplace(std::string(category), std::move(observer));
        return previous;
    }

    void setMirrorLevel(LogLevel level) {
        std::scoped_lock lock(m_mutex);
        m_mirrorLevel = level;
    }

private:
    Log() : m_journal(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (m_journal.get() < 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, kJournalSocket);
        if (::connect(m_journal.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            m_journal = UniqueFd();  // no journal on this machine
    }

    UniqueFd m_journal;  // set once; datagrams need no lock
    std::mutex m_mutex;  // guards m_observers and m_mirrorLevel, and orders the lines
    std::map<std::string, LogObserver, std::less<>> m_observers;
    LogLevel m_mirrorLevel = LogLevel::info;
};

}  // namespace

std::string journal_datagram(LogLevel level, std::string_view category, std::string_view message, JournalFields extra) {
    std::string datagram;
    datagram.reserve(message.size() + category.size() + 96);
    append_field(datagram, "MESSAGE", message);
    append_field(datagram, "PRIORITY", std::to_string(journal_priority(level)));
    append_field(datagram, "SYSLOG_IDENTIFIER", "tessary");
    append_field(datagram, "TESSARY_CATEGORY", category);
    for (const auto& [name, value] : extra) append_field(datagram, name, value);
    return datagram;
}

void log_message(LogLevel level, std::string_view category, std::string_view message) {
    Log::instance().write(level, category, message);
}

void write_journal(LogLevel level, std::string_view category, std::string_view message, JournalFields extra) {
    Log::instance().writeJournal(level, category, message, extra);
}

void set_log_mirror_level(LogLevel level) { Log::instance().setMirrorLevel(level); }

LogObserver set_log_observer(std::string_view category, LogObserver observer) {
    return Log::instance().setObserver(category, std::move(observer));
}

}  // namespace tessary::platform
